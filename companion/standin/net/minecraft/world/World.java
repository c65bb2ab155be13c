package net.minecraft.world;

/** Stand-in of a world. */
public class World {
    public long getTimeOfDay() { return 0; }
}
