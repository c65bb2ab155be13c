package net.minecraft.client.render;

/** Stand-in of the render tick counter. */
public interface RenderTickCounter {
    float getTickProgress(boolean ignoreFreeze);
}
