package net.minecraft.client.util;

/** Stand-in of the input helper: only the kinds of key. */
public class InputUtil {
    private InputUtil() {}

    public enum Type { KEYSYM, SCANCODE, MOUSE }
}
