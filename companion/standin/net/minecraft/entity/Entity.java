package net.minecraft.entity;

/** Stand-in of the game's entity: position and facing, settable by tests. */
public abstract class Entity {
    private double x;
    private double y;
    private double z;
    private float yaw;

    public final double getX() { return x; }

    public final double getY() { return y; }

    public final double getZ() { return z; }

    public float getYaw() { return yaw; }

    public void setForTest(double x, double y, double z, float yaw) {
        this.x = x;
        this.y = y;
        this.z = z;
        this.yaw = yaw;
    }
}
