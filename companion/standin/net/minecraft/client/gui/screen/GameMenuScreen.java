package net.minecraft.client.gui.screen;

import net.minecraft.text.Text;

/** Stand-in of the pause menu. */
public class GameMenuScreen extends Screen {
    public GameMenuScreen() { super(Text.literal("Game Menu")); }

    @Override
    protected void init() {}
}
