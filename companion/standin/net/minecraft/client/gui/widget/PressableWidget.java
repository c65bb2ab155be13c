package net.minecraft.client.gui.widget;

import net.minecraft.text.Text;

/** Stand-in of the game's widget that does something when pressed. */
public abstract class PressableWidget extends ClickableWidget {
    protected PressableWidget(int x, int y, int width, int height, Text message) { super(x, y, width, height, message); }

    public abstract void onPress();
}
