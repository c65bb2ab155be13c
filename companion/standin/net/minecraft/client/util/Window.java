package net.minecraft.client.util;

/** Stand-in of the game window: its scaled size. */
public final class Window {
    private int scaledWidth = 427;
    private int scaledHeight = 240;

    public int getScaledWidth() { return scaledWidth; }

    public int getScaledHeight() { return scaledHeight; }

    public void setScaledSizeForTest(int width, int height) {
        scaledWidth = width;
        scaledHeight = height;
    }
}
