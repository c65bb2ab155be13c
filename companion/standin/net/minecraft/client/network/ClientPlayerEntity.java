package net.minecraft.client.network;

/** Stand-in of the local player: position and facing. */
public class ClientPlayerEntity {
    private double x;
    private double y;
    private double z;
    private float yaw;

    public double getX() { return x; }

    public double getY() { return y; }

    public double getZ() { return z; }

    public float getYaw() { return yaw; }

    public void setForTest(double x, double y, double z, float yaw) {
        this.x = x;
        this.y = y;
        this.z = z;
        this.yaw = yaw;
    }
}
