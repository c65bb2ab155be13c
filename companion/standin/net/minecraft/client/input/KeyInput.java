package net.minecraft.client.input;

/** Stand-in of a key event record. */
public record KeyInput(int key, int scancode, int modifiers) {}
