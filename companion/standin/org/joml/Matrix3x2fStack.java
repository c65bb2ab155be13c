package org.joml;

import java.util.List;

/** Stand-in of the 2-D transform stack; records its calls into the draw context's log. */
public class Matrix3x2fStack {
    private final List<String> log;

    public Matrix3x2fStack(List<String> log) { this.log = log; }

    public Matrix3x2fStack pushMatrix() {
        log.add("push");
        return this;
    }

    public Matrix3x2fStack popMatrix() {
        log.add("pop");
        return this;
    }

    public Matrix3x2fStack translate(float x, float y) {
        log.add("translate " + x + " " + y + " 0.0");
        return this;
    }

    public Matrix3x2fStack scale(float x, float y) {
        log.add("scale " + x + " " + y + " 1.0");
        return this;
    }
}
