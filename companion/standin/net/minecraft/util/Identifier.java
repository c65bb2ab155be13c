package net.minecraft.util;

/** Stand-in of a namespaced identifier. */
public record Identifier(String namespace, String path) {
    public static Identifier of(String namespace, String path) { return new Identifier(namespace, path); }

    @Override
    public String toString() { return namespace + ":" + path; }
}
