package net.minecraft.client.gui;

import java.util.ArrayList;
import java.util.List;
import net.minecraft.client.font.TextRenderer;
import net.minecraft.client.util.math.MatrixStack;

/** Stand-in of the draw context: records every call as a line of text, in order, for tests. */
public class DrawContext {
    public final List<String> log = new ArrayList<>();
    private final int width;
    private final int height;
    private final MatrixStack matrices = new MatrixStack(log);

    public DrawContext(int width, int height) {
        this.width = width;
        this.height = height;
    }

    public int getScaledWindowWidth() { return width; }

    public int getScaledWindowHeight() { return height; }

    public MatrixStack getMatrices() { return matrices; }

    public void fill(int x1, int y1, int x2, int y2, int color) {
        log.add(String.format("fill %d %d %d %d %08X", x1, y1, x2, y2, color));
    }

    public void enableScissor(int x1, int y1, int x2, int y2) { log.add(String.format("scissor %d %d %d %d", x1, y1, x2, y2)); }

    public void disableScissor() { log.add("scissor off"); }

    public int drawTextWithShadow(TextRenderer renderer, String text, int x, int y, int color) {
        log.add(String.format("text %d %d %08X shadow %s", x, y, color, text));
        return x + renderer.getWidth(text);
    }

    public int drawText(TextRenderer renderer, String text, int x, int y, int color, boolean shadow) {
        log.add(String.format("text %d %d %08X %s %s", x, y, color, shadow ? "shadow" : "flat", text));
        return x + renderer.getWidth(text);
    }

    public void drawCenteredTextWithShadow(TextRenderer renderer, String text, int centerX, int y, int color) {
        log.add(String.format("centered %d %d %08X %s", centerX, y, color, text));
    }
}
