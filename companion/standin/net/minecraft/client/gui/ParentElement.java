package net.minecraft.client.gui;

/** Stand-in of the game's element with children. */
public interface ParentElement extends Element {}
