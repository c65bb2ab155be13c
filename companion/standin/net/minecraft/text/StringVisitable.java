package net.minecraft.text;

/** Stand-in of the game's visitable string, which its text extends. */
public interface StringVisitable {
    String getString();
}
