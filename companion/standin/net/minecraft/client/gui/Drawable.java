package net.minecraft.client.gui;

/** Stand-in of the game's drawable: what a screen and a widget draw each frame. */
public interface Drawable {
    void render(DrawContext context, int mouseX, int mouseY, float delta);
}
