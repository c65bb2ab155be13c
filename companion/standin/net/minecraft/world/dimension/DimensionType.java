package net.minecraft.world.dimension;

/** Stand-in of a dimension type. */
public class DimensionType {}
