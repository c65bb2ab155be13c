package net.minecraft.entity.player;

import net.minecraft.entity.LivingEntity;

/** Stand-in of the game's player. */
public abstract class PlayerEntity extends LivingEntity {}
