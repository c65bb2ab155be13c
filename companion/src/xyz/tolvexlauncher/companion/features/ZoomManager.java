package xyz.tolvexlauncher.companion.features;

import xyz.tolvexlauncher.companion.config.TolvexConfig;

/**
 * The smooth zoom: the field-of-view factor eases toward its target, closing three quarters of the
 * remaining distance on each client tick.
 */
public class ZoomManager {
    private static final ZoomManager INSTANCE = new ZoomManager();
    private boolean zooming = false;
    private double currentFovFactor = 1.0;
    private double targetFovFactor = 1.0;

    public static ZoomManager getInstance() { return INSTANCE; }

    public void setZooming(boolean zooming) {
        this.zooming = zooming;
        TolvexConfig config = TolvexConfig.getInstance();
        targetFovFactor = zooming && config.zoom ? config.zoomFovMultiplier : 1.0;
    }

    public boolean isZooming() { return zooming; }

    /** Moves the factor toward its target for `seconds` of game time. */
    public void update(float seconds) {
        double k = Math.min(1.0, 15.0 * seconds);
        currentFovFactor += (targetFovFactor - currentFovFactor) * k;
    }

    public double getFovMultiplier() { return currentFovFactor; }

    /**
     * The field of view the game should use: scaled while zooming or easing back, unchanged once
     * the factor is within a percent of 1 (the last step back is a jump to the plain value).
     */
    public double adjustFov(double fov) {
        if (isZooming() || getFovMultiplier() < 0.99) return fov * getFovMultiplier();
        return fov;
    }
}
