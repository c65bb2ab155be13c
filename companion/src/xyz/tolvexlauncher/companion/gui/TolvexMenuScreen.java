package xyz.tolvexlauncher.companion.gui;

import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.screen.Screen;
import net.minecraft.client.gui.widget.ButtonWidget;
import net.minecraft.text.Text;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;
import xyz.tolvexlauncher.companion.config.TolvexConfig;

/**
 * The companion's settings menu: a centred panel with the General and HUD tabs. Every click changes
 * the configuration at once and saves it; the game keeps running behind the menu.
 */
public class TolvexMenuScreen extends Screen {
    static final int DIM = 0x88000000;
    static final int PANEL = 0xF00F0F0F;
    static final int PANEL_BORDER = 0x442A2A2A;
    static final int ACCENT = TolvexCompanionClient.ACCENT;
    static final int DIVIDER = 0x22FFFFFF;
    static final int SECONDARY = 0xFF9A9A9A;
    static final int CARD = 0xFF171717;
    static final int CARD_BORDER = 0x332A2A2A;
    static final int SWITCH_OFF = 0xFF2A2A2A;
    static final int KNOB_OFF = 0xFF777777;
    static final int PILL = 0xFF1F1F1F;
    static final int WHITE = 0xFFFFFFFF;

    // Controls, in the order a click tests them.
    public static final int FULLBRIGHT_CARD = 0;
    public static final int ZOOM_SWITCH = 1;
    public static final int ZOOM_PILL = 2; // 2..5
    public static final int TIME_SWITCH = 6;
    public static final int TIME_PILL = 7; // 7..10
    public static final int FPS_SWITCH = 11;
    public static final int FPS_BOX = 12;
    public static final int COORDS_SWITCH = 13;
    public static final int COORDS_BOX = 14;
    public static final int COORDS_FACING = 15;
    public static final int SCOREBOARD_CARD = 16;
    public static final int BOSS_BAR_CARD = 17;

    private static final String[] ZOOM_LABELS = {"2.0x", "3.0x", "4.0x", "6.0x"};
    private static final double[] ZOOM_VALUES = {0.5, 0.33, 0.25, 0.16};
    private static final String[] TIME_LABELS = {"\u2600 Day", "\u263c Noon", "\u263d Dusk", "\u2605 Night"};
    private static final long[] TIME_VALUES = {1000, 6000, 12000, 18000};

    public int selectedTab = 0;
    public int scrollY = 0;
    public int px;
    public int py;
    public int pw;
    public int ph;
    public int cx0;
    public int cw;
    public int ct;
    public int cb;

    private ButtonWidget generalTab;
    private ButtonWidget hudTab;

    public TolvexMenuScreen() { super(Text.literal("Tolvex Client")); }

    /** Panel and content geometry for the current screen size. */
    public void layout() {
        pw = Math.min(380, width - 16);
        ph = Math.min(270, height - 16);
        px = width / 2 - pw / 2;
        py = height / 2 - ph / 2;
        cx0 = px + 10;
        cw = pw - 20;
        ct = py + 56;
        cb = py + ph - 26;
    }

    public int contentHeight() { return selectedTab == 0 ? 158 : 190; }

    public int maxScroll() { return Math.max(0, contentHeight() - (cb - ct)); }

    @Override
    protected void init() {
        layout();
        generalTab = addDrawableChild(ButtonWidget.builder(Text.literal(""), b -> selectTab(0)).dimensions(px + 10, py + 32, 82, 20).build());
        hudTab = addDrawableChild(ButtonWidget.builder(Text.literal(""), b -> selectTab(1)).dimensions(px + 96, py + 32, 82, 20).build());
        labelTabs();
        addDrawableChild(ButtonWidget.builder(Text.literal("\u00a7a\u270e Edit HUD"), b -> client.setScreen(new TolvexHudEditorScreen()))
                .dimensions(px + pw - 110, py + 32, 100, 20).build());
        addDrawableChild(ButtonWidget.builder(Text.literal("Close"), b -> close()).dimensions(width / 2 - 35, py + ph - 22, 70, 16).build());
    }

    private void selectTab(int tab) {
        selectedTab = tab;
        scrollY = 0;
        labelTabs();
    }

    private void labelTabs() {
        generalTab.setMessage(Text.literal(selectedTab == 0 ? "\u00a7a\u00a7l\u2726 General" : "\u00a77\u2726 General"));
        hudTab.setMessage(Text.literal(selectedTab == 1 ? "\u00a7a\u00a7l\u2756 HUD" : "\u00a77\u2756 HUD"));
    }

    // Card tops in content coordinates (the screen position when not scrolled).
    private int cardTop(int offset) { return ct + offset; }

    /** The control at a point of the content (content coordinates), or -1. Bounds are inclusive. */
    public int controlAt(double x, double y) {
        int[][] rects = controlRects();
        for (int[] r : rects) {
            if (x >= r[1] && x <= r[1] + r[3] && y >= r[2] && y <= r[2] + r[4]) return r[0];
        }
        return -1;
    }

    // {control, x, y, width, height} for the selected tab, in click order.
    private int[][] controlRects() {
        int switchX = cx0 + cw - 40;
        if (selectedTab == 0) {
            int zoomTop = cardTop(44);
            int timeTop = cardTop(104);
            int[][] rects = new int[11][];
            rects[0] = new int[] {FULLBRIGHT_CARD, cx0, cardTop(0), cw, 38};
            rects[1] = new int[] {ZOOM_SWITCH, switchX, zoomTop + 6, 34, 18};
            for (int i = 0; i < 4; ++i) rects[2 + i] = new int[] {ZOOM_PILL + i, cx0 + 8 + i * 42, zoomTop + 30, 38, 16};
            rects[6] = new int[] {TIME_SWITCH, switchX, timeTop + 6, 34, 18};
            for (int i = 0; i < 4; ++i) rects[7 + i] = new int[] {TIME_PILL + i, cx0 + 8 + i * 42, timeTop + 30, 38, 16};
            return rects;
        }
        int fpsTop = cardTop(0);
        int coordsTop = cardTop(54);
        return new int[][] {
            {FPS_SWITCH, switchX, fpsTop + 6, 34, 18},
            {FPS_BOX, cx0 + 8, fpsTop + 28, 54, 14},
            {COORDS_SWITCH, switchX, coordsTop + 6, 34, 18},
            {COORDS_BOX, cx0 + 8, coordsTop + 28, 54, 14},
            {COORDS_FACING, cx0 + 68, coordsTop + 28, 64, 14},
            {SCOREBOARD_CARD, cx0, cardTop(108), cw, 38},
            {BOSS_BAR_CARD, cx0, cardTop(152), cw, 38},
        };
    }

    /** Applies a control's change and saves. */
    public void apply(int control) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (control == FULLBRIGHT_CARD) c.fullbright = !c.fullbright;
        else if (control == ZOOM_SWITCH) c.zoom = !c.zoom;
        else if (control >= ZOOM_PILL && control < ZOOM_PILL + 4) c.zoomFovMultiplier = ZOOM_VALUES[control - ZOOM_PILL];
        else if (control == TIME_SWITCH) c.timeChanger = !c.timeChanger;
        else if (control >= TIME_PILL && control < TIME_PILL + 4) {
            c.clientTime = TIME_VALUES[control - TIME_PILL];
            c.timeChanger = true;
        } else if (control == FPS_SWITCH) c.fpsHud = !c.fpsHud;
        else if (control == FPS_BOX) c.fpsBackground = !c.fpsBackground;
        else if (control == COORDS_SWITCH) c.coordsHud = !c.coordsHud;
        else if (control == COORDS_BOX) c.coordsBackground = !c.coordsBackground;
        else if (control == COORDS_FACING) c.coordsDirection = !c.coordsDirection;
        else if (control == SCOREBOARD_CARD) c.scoreboardEnabled = !c.scoreboardEnabled;
        else if (control == BOSS_BAR_CARD) c.bossBarEnabled = !c.bossBarEnabled;
        else return;
        c.save();
    }

    /** Which zoom pill shows as selected for a multiplier, or -1. */
    public static int selectedZoomPill(double m) {
        if (m > 0.45 && m < 0.55) return 0;
        if (m > 0.3 && m < 0.36) return 1;
        if (m > 0.2 && m < 0.28) return 2;
        if (m < 0.19) return 3;
        return -1;
    }

    /** Which time pill shows as selected, or -1 while the lock is off. */
    public static int selectedTimePill(boolean lockOn, long time) {
        if (!lockOn) return -1;
        if (time <= 3000) return 0;
        if (time <= 9000) return 1;
        if (time <= 15000) return 2;
        return 3;
    }

    /** A left click that no button took: the control under it, if inside the content area. */
    public boolean clickContent(double mouseX, double mouseY, int button) {
        if (button != 0) return false;
        if (mouseX < cx0 || mouseX > cx0 + cw || mouseY < ct || mouseY > cb) return false;
        int control = controlAt(mouseX, mouseY + scrollY);
        if (control < 0) return false;
        apply(control);
        return true;
    }

    /** The wheel scrolls the content by 16 pixels a notch when there is something to scroll. */
    public boolean scroll(double amount) {
        int max = maxScroll();
        if (max <= 0) return false;
        scrollY = (int) Math.max(0, Math.min(max, scrollY - amount * 16));
        return true;
    }

    public boolean closesOnKey(int key) { return key == TolvexCompanionClient.KEY_ESCAPE || key == TolvexCompanionClient.KEY_RIGHT_SHIFT; }

    @Override
    public boolean mouseClicked(double mouseX, double mouseY, int button) {
        if (super.mouseClicked(mouseX, mouseY, button)) return true;
        return clickContent(mouseX, mouseY, button);
    }

//#if V1_21_1
    @Override
    public boolean mouseScrolled(double mouseX, double mouseY, double horizontalAmount, double verticalAmount) {
        if (scroll(verticalAmount)) return true;
        return super.mouseScrolled(mouseX, mouseY, horizontalAmount, verticalAmount);
    }
//#else
    @Override
    public boolean mouseScrolled(double mouseX, double mouseY, double amount) {
        if (scroll(amount)) return true;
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

    @Override
    public void close() {
        TolvexConfig.getInstance().save();
        super.close();
    }

//#if V1_21_1
    // The game's render draws its background (the blur of the world and the menu texture) first and
    // the buttons last, so the panel is drawn in place of that background: drawn inside render before
    // the game's, it would be blurred and covered. The game's blur is left out, so the menu looks as
    // in the 1.20.1 build: the world behind it stays sharp under the screen dim.
    @Override
    public void renderBackground(DrawContext context, int mouseX, int mouseY, float delta) {
        drawPanel(context);
    }

    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
        super.render(context, mouseX, mouseY, delta);
    }
//#else
    // The game's render draws only the buttons, so the panel goes first and the buttons over it.
    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
        drawPanel(context);
        super.render(context, mouseX, mouseY, delta);
    }
//#endif

    /** The dim, the panel with its logo and the cards of the selected tab, under the buttons. */
    private void drawPanel(DrawContext context) {
        TolvexConfig c = TolvexConfig.getInstance();
        context.fill(0, 0, width, height, DIM);
        context.fill(px, py, px + pw, py + ph, PANEL);
        outline(context, px, py, pw, ph, PANEL_BORDER);
        context.fill(px, py, px + pw, py + 2, ACCENT);

        context.fill(px + 10, py + 8, px + 24, py + 22, ACCENT);
        context.drawCenteredTextWithShadow(textRenderer, "\u00a7lT", px + 17, py + 11, WHITE);
        context.drawTextWithShadow(textRenderer, "\u00a7a\u00a7lTOLVEX \u00a7f\u00a7lCLIENT", px + 30, py + 9, WHITE);
        context.drawText(textRenderer, "\u00a77Companion \u2022 [R-SHIFT / ESC]", px + 30, py + 19, SECONDARY, false);
        context.fill(px + 10, py + 28, px + pw - 10, py + 29, DIVIDER);

        scrollY = Math.max(0, Math.min(maxScroll(), scrollY));
        context.enableScissor(px + 2, ct, px + pw - 2, cb);
        int base = ct - scrollY;
        if (selectedTab == 0) {
            card(context, base, 38, "Fullbright", "Boosts in-game cave & night gamma", c.fullbright, false);
            card(context, base + 44, 54, "Cinematic Zoom", "Smooth camera zoom with C key", c.zoom, true);
            int zoomSelected = selectedZoomPill(c.zoomFovMultiplier);
            for (int i = 0; i < 4; ++i) pill(context, cx0 + 8 + i * 42, base + 44 + 30, 38, 16, ZOOM_LABELS[i], zoomSelected == i);
            card(context, base + 104, 54, "Time Changer", "Client-side visible sun position lock", c.timeChanger, true);
            int timeSelected = selectedTimePill(c.timeChanger, c.clientTime);
            for (int i = 0; i < 4; ++i) pill(context, cx0 + 8 + i * 42, base + 104 + 30, 38, 16, TIME_LABELS[i], timeSelected == i);
        } else {
            card(context, base, 48, "FPS Counter", "Real-time frames per second HUD", c.fpsHud, true);
            pill(context, cx0 + 8, base + 28, 54, 14, c.fpsBackground ? "Box: ON" : "Box: OFF", c.fpsBackground);
            card(context, base + 54, 48, "Coordinates", "XYZ location & facing indicator", c.coordsHud, true);
            pill(context, cx0 + 8, base + 54 + 28, 54, 14, c.coordsBackground ? "Box: ON" : "Box: OFF", c.coordsBackground);
            pill(context, cx0 + 68, base + 54 + 28, 64, 14, c.coordsDirection ? "Facing: ON" : "Facing: OFF", c.coordsDirection);
            card(context, base + 108, 38, "Scoreboard Sidebar", "Server sidebar position & scale", c.scoreboardEnabled, false);
            card(context, base + 152, 38, "Boss Health Bar", "Wither/Dragon health bar HUD", c.bossBarEnabled, false);
        }
        context.disableScissor();

        int max = maxScroll();
        if (max > 0) {
            int v = cb - ct;
            int thumb = Math.max(16, (int) ((double) v / contentHeight() * v));
            int thumbY = ct + (int) ((double) scrollY / max * (v - thumb));
            context.fill(px + pw - 4, ct, px + pw - 2, cb, DIVIDER);
            context.fill(px + pw - 4, thumbY, px + pw - 2, thumbY + thumb, ACCENT);
        }
        context.fill(px + 10, cb, px + pw - 10, cb + 1, DIVIDER);
    }

    private void card(DrawContext context, int y, int height, String title, String description, boolean on, boolean hasSwitch) {
        context.fill(cx0, y, cx0 + cw, y + height, CARD);
        outline(context, cx0, y, cw, height, CARD_BORDER);
        context.drawTextWithShadow(textRenderer, (on ? "\u00a7a\u00a7l" : "\u00a77\u00a7l") + title, cx0 + 8, y + 6, WHITE);
        context.drawText(textRenderer, "\u00a77" + description, cx0 + 8, y + 17, SECONDARY, false);
        if (!hasSwitch) return;
        int sx = cx0 + cw - 40;
        int sy = y + 6;
        context.fill(sx, sy, sx + 32, sy + 16, on ? ACCENT : SWITCH_OFF);
        int knobX = on ? sx + 32 - 2 - 12 : sx + 2;
        context.fill(knobX, sy + 2, knobX + 12, sy + 14, on ? WHITE : KNOB_OFF);
    }

    private void pill(DrawContext context, int x, int y, int w, int h, String label, boolean selected) {
        context.fill(x, y, x + w, y + h, selected ? ACCENT : PILL);
        outline(context, x, y, w, h, CARD_BORDER);
        context.drawCenteredTextWithShadow(textRenderer, (selected ? "\u00a7f\u00a7l" : "\u00a77") + label, x + w / 2, y + (h - 8) / 2, WHITE);
    }

    /** A one-pixel frame just inside the box (x, y, w, h). */
    static void outline(DrawContext context, int x, int y, int w, int h, int color) {
        context.fill(x, y, x + w, y + 1, color);
        context.fill(x, y + h - 1, x + w, y + h, color);
        context.fill(x, y + 1, x + 1, y + h - 1, color);
        context.fill(x + w - 1, y + 1, x + w, y + h - 1, color);
    }
}
