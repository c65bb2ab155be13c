package net.minecraft.text;

/** Stand-in of the game's text value: a literal string. */
public final class Text {
    private final String string;

    private Text(String string) { this.string = string; }

    public static Text literal(String string) { return new Text(string); }

    public String getString() { return string; }

    @Override
    public String toString() { return string; }
}
