package net.minecraft.client.font;

/**
 * Stand-in of the font renderer: 6 pixels a character, formatting codes (a section sign and the
 * character after it) taking no room, 9 pixels high.
 */
public class TextRenderer {
    public final int fontHeight = 9;

    public int getWidth(String text) {
        int width = 0;
        for (int i = 0; i < text.length(); ++i) {
            if (text.charAt(i) == '\u00a7') {
                ++i;
                continue;
            }
            width += 6;
        }
        return width;
    }
}
