package xyz.tolvexlauncher.companion.gui;

import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.screen.Screen;
import net.minecraft.client.gui.widget.ButtonWidget;
import net.minecraft.text.Text;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;
import xyz.tolvexlauncher.companion.config.TolvexConfig;

/**
 * The HUD editor: the four HUD elements dragged, resized by their corner handle or the wheel, and
 * switched between their two styles with the right button, snapping to each other and to the
 * screen. It edits the live configuration, so the game shows every change at once; the file is
 * written when a gesture ends and when the editor closes.
 */
public class TolvexHudEditorScreen extends Screen {
    static final int DIM = 0x55000000;
    static final int ACCENT = TolvexCompanionClient.ACCENT;
    static final int OUTLINE = 0x33FFFFFF;
    static final int INFO = 0xF00F0F0F;
    static final int INFO_ACTIVE = 0x990F0F0F;
    static final int LABEL = 0x880F0F0F;
    static final int LABEL_ACTIVE = 0xEE0F0F0F;
    static final int HANDLE_FRAME = 0xFF0F0F0F;
    static final int HANDLE_HOT = 0xFF6AB043;
    static final int WHITE = 0xFFFFFFFF;
    static final int SNAP = 8;
    static final int GAP = 2;

    /** The editable elements, in the order every loop visits them. */
    public enum ElementType {
        FPS(68, 16, "FPS Counter"),
        COORDINATES(140, 16, "Coordinates"),
        SCOREBOARD(120, 80, "Scoreboard"),
        BOSS_BAR(182, 18, "Boss Bar");

        public final int baseWidth;
        public final int baseHeight;
        public final String label;

        ElementType(int baseWidth, int baseHeight, String label) {
            this.baseWidth = baseWidth;
            this.baseHeight = baseHeight;
            this.label = label;
        }
    }

    public ElementType draggingElement;
    public double dragOffsetX;
    public double dragOffsetY;
    public ElementType resizingElement;
    public float initialScale;
    public int initialMouseX;
    public int initialMouseY;
    public ElementType hoveredElement;
    public Integer snapGuideX;
    public Integer snapGuideY;

    public TolvexHudEditorScreen() { super(Text.literal("Tolvex HUD Editor")); }

    @Override
    protected void init() {
        int cx = width / 2;
        int cy = height / 2;
        TolvexConfig c = TolvexConfig.getInstance();
        addDrawableChild(ButtonWidget.builder(snapLabel(c.hudSnapToGrid), b -> {
            TolvexConfig config = TolvexConfig.getInstance();
            config.hudSnapToGrid = !config.hudSnapToGrid;
            config.save();
            b.setMessage(snapLabel(config.hudSnapToGrid));
        }).dimensions(cx - 130, cy + 4, 78, 20).build());
        addDrawableChild(ButtonWidget.builder(Text.literal("Reset"), b -> {
            resetPositions();
            TolvexConfig.getInstance().save();
        }).dimensions(cx - 44, cy + 4, 78, 20).build());
        addDrawableChild(ButtonWidget.builder(Text.literal("\u00a7aSave & Exit"), b -> close()).dimensions(cx + 42, cy + 4, 88, 20).build());
    }

    private static Text snapLabel(boolean on) { return Text.literal("Snap: " + (on ? "\u00a7aON" : "\u00a77OFF")); }

    /** Every element back to its default place and scale; their on/off switches are kept. */
    public void resetPositions() {
        TolvexConfig c = TolvexConfig.getInstance();
        c.fpsAnchor = 0;
        c.fpsX = 2;
        c.fpsY = 2;
        c.fpsScale = 1.0f;
        c.fpsBackground = true;
        c.coordsAnchor = 0;
        c.coordsX = 2;
        c.coordsY = 20;
        c.coordsScale = 1.0f;
        c.coordsBackground = true;
        c.scoreboardAnchor = 5;
        c.scoreboardX = 0;
        c.scoreboardY = 0;
        c.scoreboardScale = 1.0f;
        c.scoreboardCustomPosition = false;
        c.bossBarAnchor = 4;
        c.bossBarX = 0;
        c.bossBarY = 4;
        c.bossBarScale = 1.0f;
        c.bossBarCustomPosition = false;
    }

    public int getElementBaseWidth(ElementType e) { return e.baseWidth; }

    public int getElementBaseHeight(ElementType e) { return e.baseHeight; }

    public float getElementScale(ElementType e) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) return c.fpsScale;
        if (e == ElementType.COORDINATES) return c.coordsScale;
        if (e == ElementType.SCOREBOARD) return c.scoreboardScale;
        return c.bossBarScale;
    }

    private int anchorOf(ElementType e) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) return c.fpsAnchor;
        if (e == ElementType.COORDINATES) return c.coordsAnchor;
        if (e == ElementType.SCOREBOARD) return c.scoreboardAnchor;
        return c.bossBarAnchor;
    }

    private int offsetXOf(ElementType e) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) return c.fpsX;
        if (e == ElementType.COORDINATES) return c.coordsX;
        if (e == ElementType.SCOREBOARD) return c.scoreboardX;
        return c.bossBarX;
    }

    private int offsetYOf(ElementType e) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) return c.fpsY;
        if (e == ElementType.COORDINATES) return c.coordsY;
        if (e == ElementType.SCOREBOARD) return c.scoreboardY;
        return c.bossBarY;
    }

    public int elementWidth(ElementType e) { return (int) (e.baseWidth * getElementScale(e)); }

    public int elementHeight(ElementType e) { return (int) (e.baseHeight * getElementScale(e)); }

    public int getElementX(ElementType e) { return TolvexConfig.getScreenX(anchorOf(e), offsetXOf(e), elementWidth(e), width); }

    public int getElementY(ElementType e) { return TolvexConfig.getScreenY(anchorOf(e), offsetYOf(e), elementHeight(e), height); }

    /** Stores a top-left corner as the nearest anchor and its offsets; moved HUD parts of the game get their custom place. */
    public void setElementPosition(ElementType e, int x, int y) {
        int w = elementWidth(e);
        int h = elementHeight(e);
        int anchor = TolvexConfig.calculateAnchor(x, y, w, h, width, height);
        int ox = TolvexConfig.calculateOffsetX(anchor, x, w, width);
        int oy = TolvexConfig.calculateOffsetY(anchor, y, h, height);
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) {
            c.fpsAnchor = anchor;
            c.fpsX = ox;
            c.fpsY = oy;
        } else if (e == ElementType.COORDINATES) {
            c.coordsAnchor = anchor;
            c.coordsX = ox;
            c.coordsY = oy;
        } else if (e == ElementType.SCOREBOARD) {
            c.scoreboardAnchor = anchor;
            c.scoreboardX = ox;
            c.scoreboardY = oy;
            c.scoreboardCustomPosition = true;
        } else {
            c.bossBarAnchor = anchor;
            c.bossBarX = ox;
            c.bossBarY = oy;
            c.bossBarCustomPosition = true;
        }
    }

    /** Stores a scale rounded to a multiple of 0.05 within 0.5..2.0. */
    public void setElementScale(ElementType e, float scale) {
        float s = Math.max(0.5f, Math.min(2.0f, Math.round(scale * 20.0f) / 20.0f));
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) c.fpsScale = s;
        else if (e == ElementType.COORDINATES) c.coordsScale = s;
        else if (e == ElementType.SCOREBOARD) c.scoreboardScale = s;
        else c.bossBarScale = s;
    }

    private void toggleStyle(ElementType e) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (e == ElementType.FPS) c.fpsBackground = !c.fpsBackground;
        else if (e == ElementType.COORDINATES) c.coordsBackground = !c.coordsBackground;
        else if (e == ElementType.SCOREBOARD) c.scoreboardEnabled = !c.scoreboardEnabled;
        else c.bossBarEnabled = !c.bossBarEnabled;
    }

    public boolean isMouseOverElement(ElementType e, double mouseX, double mouseY) {
        int x = getElementX(e);
        int y = getElementY(e);
        return mouseX >= x - 2 && mouseX <= x + elementWidth(e) + 2 && mouseY >= y - 2 && mouseY <= y + elementHeight(e) + 2;
    }

    public boolean isMouseOverResizeHandle(ElementType e, double mouseX, double mouseY) {
        int hx = getElementX(e) + elementWidth(e) - 4;
        int hy = getElementY(e) + elementHeight(e) - 4;
        return mouseX >= hx - 4 && mouseX <= hx + 12 && mouseY >= hy - 4 && mouseY <= hy + 12;
    }

    private ElementType elementUnder(double mouseX, double mouseY) {
        for (ElementType e : ElementType.values()) {
            if (isMouseOverElement(e, mouseX, mouseY)) return e;
        }
        return null;
    }

    /** A press that no button took: resize handle first, then an element's box. */
    public boolean press(double mouseX, double mouseY, int button) {
        if (button == 0) {
            for (ElementType e : ElementType.values()) {
                if (isMouseOverResizeHandle(e, mouseX, mouseY)) {
                    resizingElement = e;
                    initialScale = getElementScale(e);
                    initialMouseX = (int) mouseX;
                    initialMouseY = (int) mouseY;
                    return true;
                }
            }
        }
        ElementType e = elementUnder(mouseX, mouseY);
        if (e == null) return false;
        if (button == 0) {
            draggingElement = e;
            dragOffsetX = mouseX - getElementX(e);
            dragOffsetY = mouseY - getElementY(e);
            return true;
        }
        if (button == 1) {
            toggleStyle(e);
            TolvexConfig.getInstance().save();
            return true;
        }
        return false;
    }

    public boolean drag(double mouseX, double mouseY) {
        if (resizingElement != null) {
            double dx = mouseX - initialMouseX;
            double dy = mouseY - initialMouseY;
            double d = Math.abs(dx) > Math.abs(dy) ? dx : dy;
            setElementScale(resizingElement, (float) (initialScale + d / resizingElement.baseWidth));
            return true;
        }
        if (draggingElement == null) return false;
        moveDragged((int) (mouseX - dragOffsetX), (int) (mouseY - dragOffsetY));
        return true;
    }

    private void moveDragged(int x, int y) {
        ElementType dragged = draggingElement;
        int w = elementWidth(dragged);
        int h = elementHeight(dragged);
        snapGuideX = null;
        snapGuideY = null;
        if (TolvexConfig.getInstance().hudSnapToGrid) {
            for (ElementType e : ElementType.values()) {
                if (e == dragged) continue;
                int ex = getElementX(e);
                int ey = getElementY(e);
                int ew = elementWidth(e);
                int eh = elementHeight(e);
                int[] sx = snapAxis(x, w, ex, ew);
                if (sx != null) {
                    x = sx[0];
                    snapGuideX = sx[1];
                }
                int[] sy = snapAxis(y, h, ey, eh);
                if (sy != null) {
                    y = sy[0];
                    snapGuideY = sy[1];
                }
            }
            if (snapGuideX == null) {
                int[] s = snapToScreen(x, w, width);
                if (s != null) {
                    x = s[0];
                    snapGuideX = s[1];
                }
            }
            if (snapGuideY == null) {
                int[] s = snapToScreen(y, h, height);
                if (s != null) {
                    y = s[0];
                    snapGuideY = s[1];
                }
            }
        }
        x = Math.max(0, Math.min(width - w, x));
        y = Math.max(0, Math.min(height - h, y));
        setElementPosition(dragged, x, y);
    }

    // One axis against another element: {new position, guide line}, or null when nothing is near.
    private static int[] snapAxis(int p, int size, int ep, int esize) {
        if (Math.abs(p - ep) <= SNAP) return new int[] {ep, ep};
        if (Math.abs((p + size) - (ep + esize)) <= SNAP) return new int[] {ep + esize - size, ep + esize};
        if (Math.abs((p + size / 2) - (ep + esize / 2)) <= SNAP) return new int[] {ep + esize / 2 - size / 2, ep + esize / 2};
        if (Math.abs(p - (ep + esize + GAP)) <= SNAP) return new int[] {ep + esize + GAP, ep + esize + GAP};
        if (Math.abs((p + size) - (ep - GAP)) <= SNAP) return new int[] {ep - GAP - size, ep - GAP};
        return null;
    }

    private static int[] snapToScreen(int p, int size, int screen) {
        if (Math.abs(p) <= SNAP) return new int[] {0, 0};
        if (Math.abs(p + size - screen) <= SNAP) return new int[] {screen - size, screen};
        if (Math.abs(p + size / 2 - screen / 2) <= SNAP) return new int[] {screen / 2 - size / 2, screen / 2};
        return null;
    }

    public boolean release() {
        if (resizingElement != null) {
            resizingElement = null;
            TolvexConfig.getInstance().save();
            return true;
        }
        if (draggingElement != null) {
            draggingElement = null;
            snapGuideX = null;
            snapGuideY = null;
            TolvexConfig.getInstance().save();
            return true;
        }
        return false;
    }

    public boolean wheel(double mouseX, double mouseY, double amount) {
        ElementType e = elementUnder(mouseX, mouseY);
        if (e == null) return false;
        setElementScale(e, (float) (getElementScale(e) + amount * 0.05));
        TolvexConfig.getInstance().save();
        return true;
    }

    public boolean closesOnKey(int key) { return key == TolvexCompanionClient.KEY_ESCAPE || key == TolvexCompanionClient.KEY_RIGHT_SHIFT; }

    @Override
    public boolean mouseClicked(double mouseX, double mouseY, int button) {
        if (super.mouseClicked(mouseX, mouseY, button)) return true;
        return press(mouseX, mouseY, button);
    }

    @Override
    public boolean mouseDragged(double mouseX, double mouseY, int button, double deltaX, double deltaY) {
        if (drag(mouseX, mouseY)) return true;
        return super.mouseDragged(mouseX, mouseY, button, deltaX, deltaY);
    }

    @Override
    public boolean mouseReleased(double mouseX, double mouseY, int button) {
        if (release()) return true;
        return super.mouseReleased(mouseX, mouseY, button);
    }

//#if V1_21_1
    @Override
    public boolean mouseScrolled(double mouseX, double mouseY, double horizontalAmount, double verticalAmount) {
        if (wheel(mouseX, mouseY, verticalAmount)) return true;
        return super.mouseScrolled(mouseX, mouseY, horizontalAmount, verticalAmount);
    }
//#else
    @Override
    public boolean mouseScrolled(double mouseX, double mouseY, double amount) {
        if (wheel(mouseX, mouseY, amount)) return true;
        return super.mouseScrolled(mouseX, mouseY, amount);
    }
//#endif

    @Override
    public boolean keyPressed(int keyCode, int scanCode, int modifiers) {
        if (closesOnKey(keyCode)) {
            close();
            return true;
        }
        return super.keyPressed(keyCode, scanCode, modifiers);
    }

    @Override
    public boolean shouldPause() { return false; }

    /** Leaving saves and goes back to the menu, not to the game. */
    @Override
    public void close() {
        TolvexConfig.getInstance().save();
        client.setScreen(new TolvexMenuScreen());
    }

//#if V1_21_1
    // As in the menu: the game's render would blur and cover what is drawn before it, so the editor
    // draws in place of the game's background, and the buttons come over it.
    @Override
    public void renderBackground(DrawContext context, int mouseX, int mouseY, float delta) {
        drawEditor(context, mouseX, mouseY);
    }

    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
        super.render(context, mouseX, mouseY, delta);
    }
//#else
    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
        drawEditor(context, mouseX, mouseY);
        super.render(context, mouseX, mouseY, delta);
    }
//#endif

    /** The dim, the snap lines, the elements and the info box, under the buttons. */
    private void drawEditor(DrawContext context, int mouseX, int mouseY) {
        context.fill(0, 0, width, height, DIM);
        hoveredElement = elementUnder(mouseX, mouseY);
        if (snapGuideX != null) context.fill(snapGuideX, 0, snapGuideX + 1, height, ACCENT);
        if (snapGuideY != null) context.fill(0, snapGuideY, width, snapGuideY + 1, ACCENT);
        for (ElementType e : ElementType.values()) renderElement(context, e, mouseX, mouseY);

        boolean busy = draggingElement != null || resizingElement != null;
        int bx = width / 2 - 140;
        int by = height / 2 - 32;
        context.fill(bx, by, bx + 280, by + 64, busy ? INFO_ACTIVE : INFO);
        context.fill(bx, by, bx + 280, by + 2, ACCENT);
        TolvexMenuScreen.outline(context, bx, by, 280, 64, TolvexMenuScreen.PANEL_BORDER);
        context.drawCenteredTextWithShadow(textRenderer, "\u00a7a\u00a7lTOLVEX HUD EDITOR", width / 2, by + 8, WHITE);
        context.drawCenteredTextWithShadow(textRenderer, "\u00a77Drag corner to resize \u2022 Right-click: Style \u2022 Drag: Move",
                width / 2, by + 21, TolvexMenuScreen.SECONDARY);
    }

    /** One element: its preview under its transform, then its frame, handle and label on screen. */
    public void renderElement(DrawContext context, ElementType e, int mouseX, int mouseY) {
        TolvexConfig c = TolvexConfig.getInstance();
        boolean active = e == draggingElement || e == resizingElement;
        int x = getElementX(e);
        int y = getElementY(e);
        int w = elementWidth(e);
        int h = elementHeight(e);
        float scale = getElementScale(e);

        TolvexCompanionClient.pushTransform(context);
        TolvexCompanionClient.translate(context, x, y);
        TolvexCompanionClient.scale(context, scale);
        if (e == ElementType.FPS) {
            if (c.fpsBackground) TolvexCompanionClient.drawPillBackground(context, e.baseWidth, 16);
            context.drawTextWithShadow(textRenderer, "\u00a7aFPS: \u00a7f144", 6, 4, WHITE);
        } else if (e == ElementType.COORDINATES) {
            if (c.coordsBackground) TolvexCompanionClient.drawPillBackground(context, e.baseWidth, 16);
            context.drawTextWithShadow(textRenderer, "\u00a7aXYZ: \u00a7f120, 64, -250 \u00a77(N)", 6, 4, WHITE);
        } else if (e == ElementType.SCOREBOARD) {
            context.fill(0, 0, 120, 80, TolvexCompanionClient.PILL_BACKGROUND);
            context.fill(0, 0, 2, 80, ACCENT);
            context.drawCenteredTextWithShadow(textRenderer, "\u00a7a\u00a7lTOLVEX SERVER", 60, 4, WHITE);
            context.drawTextWithShadow(textRenderer, "\u00a77\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", 6, 15, 0xFF5A5A5A);
            context.drawTextWithShadow(textRenderer, "\u00a7fPlayer: \u00a7aUser", 6, 26, WHITE);
            context.drawTextWithShadow(textRenderer, "\u00a7fPing: \u00a7a24ms", 6, 38, WHITE);
            context.drawTextWithShadow(textRenderer, "\u00a7fFPS: \u00a7a144", 6, 50, WHITE);
            context.drawTextWithShadow(textRenderer, "\u00a7atolvex.app", 6, 66, 0xFFE0E0E0);
        } else {
            context.drawCenteredTextWithShadow(textRenderer, "\u00a7dEnder Dragon", 91, 0, WHITE);
            context.fill(0, 10, 182, 18, TolvexCompanionClient.PILL_BACKGROUND);
            context.fill(2, 12, 180, 16, 0xFF9333EA);
        }
        TolvexCompanionClient.popTransform(context);

        TolvexMenuScreen.outline(context, x - 2, y - 2, w + 4, h + 4, active ? ACCENT : OUTLINE);
        if (active) {
            context.fill(x - 2, y - 2, x + 2, y + 2, ACCENT);
            context.fill(x + w - 2, y - 2, x + w + 2, y + 2, ACCENT);
            context.fill(x - 2, y + h - 2, x + 2, y + h + 2, ACCENT);
        }

        int hx = x + w - 4;
        int hy = y + h - 4;
        boolean hot = e == resizingElement || isMouseOverResizeHandle(e, mouseX, mouseY);
        int handle = hot ? HANDLE_HOT : ACCENT;
        context.fill(hx - 1, hy - 1, hx + 9, hy + 9, HANDLE_FRAME);
        context.fill(hx, hy, hx + 8, hy + 8, handle);
        context.fill(hx + 2, hy + 2, hx + 6, hy + 6, WHITE);
        context.fill(hx + 3, hy + 3, hx + 5, hy + 5, handle);

        String label = e.label + (active ? " \u2022 " + Math.round(scale * 100) + "%" : "");
        String shown = (active ? "\u00a7a" : "\u00a77") + label;
        int textWidth = textRenderer.getWidth(shown);
        context.fill(x - 2, y - 13, x - 2 + textWidth + 6, y - 2, active ? LABEL_ACTIVE : LABEL);
        context.drawTextWithShadow(textRenderer, shown, x + 1, y - 11, WHITE);
    }
}
