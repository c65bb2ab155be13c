package net.minecraft.client.gui;

/** Stand-in of the game's base class of elements with children, which every screen extends. */
public abstract class AbstractParentElement implements ParentElement {}
