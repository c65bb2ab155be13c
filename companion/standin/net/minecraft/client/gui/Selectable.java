package net.minecraft.client.gui;

/** Stand-in of the game's selectable (a child the narrator and keyboard navigation can reach). */
public interface Selectable {}
