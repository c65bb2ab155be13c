package com.mojang.brigadier;

/** Stand-in of the command library's message, which the game's text extends. */
public interface Message {
    String getString();
}
