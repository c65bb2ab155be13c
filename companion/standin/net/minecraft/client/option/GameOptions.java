package net.minecraft.client.option;

/** Stand-in of the game options: whether the HUD is hidden (F1). */
public class GameOptions {
    public boolean hudHidden;
}
