package net.minecraft.client.world;

import net.minecraft.world.World;

/** Stand-in of the client's world. */
public class ClientWorld extends World {}
