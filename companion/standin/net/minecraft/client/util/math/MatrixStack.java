package net.minecraft.client.util.math;

import java.util.List;

/** Stand-in of the 3-D transform stack; records its calls into the draw context's log. */
public class MatrixStack {
    private final List<String> log;

    public MatrixStack(List<String> log) { this.log = log; }

    public void push() { log.add("push"); }

    public void pop() { log.add("pop"); }

    public void translate(double x, double y, double z) { log.add("translate " + (float) x + " " + (float) y + " " + (float) z); }

    public void scale(float x, float y, float z) { log.add("scale " + x + " " + y + " " + z); }
}
