package net.minecraft.text;

/** Stand-in of the game's mutable text: here just a literal string. */
public class MutableText implements Text {
    private final String string;

    MutableText(String string) { this.string = string; }

    @Override
    public String getString() { return string; }

    @Override
    public String toString() { return string; }
}
