package net.minecraft.world;

/** Stand-in of a world (abstract, as the game's). */
public abstract class World {
    public long getTimeOfDay() { return 0; }
}
