package net.minecraft.util;

/** Stand-in of a namespaced identifier, a final class as in the game. */
public final class Identifier {
    private final String namespace;
    private final String path;

    private Identifier(String namespace, String path) {
        this.namespace = namespace;
        this.path = path;
    }

    public static Identifier of(String namespace, String path) { return new Identifier(namespace, path); }

    public String getNamespace() { return namespace; }

    public String getPath() { return path; }

    @Override
    public String toString() { return namespace + ":" + path; }
}
