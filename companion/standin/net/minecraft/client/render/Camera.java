package net.minecraft.client.render;

/** Stand-in of the camera. */
public class Camera {}
