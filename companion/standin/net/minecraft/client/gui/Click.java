package net.minecraft.client.gui;

/** Stand-in of a mouse click record. */
public record Click(double x, double y, int button) {}
