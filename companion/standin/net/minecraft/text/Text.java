package net.minecraft.text;

import com.mojang.brigadier.Message;

/** Stand-in of the game's text, an interface as in the game; its literals are mutable texts. */
public interface Text extends Message, StringVisitable {
    static MutableText literal(String string) { return new MutableText(string); }

    @Override
    String getString();
}
