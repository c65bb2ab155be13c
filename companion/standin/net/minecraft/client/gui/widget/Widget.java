package net.minecraft.client.gui.widget;

/** Stand-in of the game's widget: a box on the screen. */
public interface Widget {
    int getX();

    int getY();

    int getWidth();

    int getHeight();
}
