package net.minecraft.entity;

/** Stand-in of the game's living entity. */
public abstract class LivingEntity extends Entity {}
