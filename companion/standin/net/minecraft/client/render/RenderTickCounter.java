package net.minecraft.client.render;

//#if V1_21_1
/** Stand-in of the render tick counter, an interface since game 1.21. */
public interface RenderTickCounter {
    float getTickDelta(boolean ignoreFreeze);
}
//#else
/** Stand-in of the render tick counter, a class before game 1.21. */
public class RenderTickCounter {
    public float tickDelta;
}
//#endif
