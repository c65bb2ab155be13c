package net.minecraft.text;

/**
 * Stand-in of the game's visitable string, which its text extends. Its string getter keeps its
 * name in the game (the command library's message declares it too), so only that stand-in has it.
 */
public interface StringVisitable {}
