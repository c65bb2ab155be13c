package net.minecraft.world.dimension;

/** Stand-in of a dimension type: a record, as the game's (its components are not needed here). */
public record DimensionType() {}
