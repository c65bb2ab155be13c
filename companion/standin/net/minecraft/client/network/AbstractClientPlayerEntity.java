package net.minecraft.client.network;

import net.minecraft.entity.player.PlayerEntity;

/** Stand-in of the game's player as the client sees it. */
public abstract class AbstractClientPlayerEntity extends PlayerEntity {}
