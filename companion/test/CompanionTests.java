import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import net.fabricmc.fabric.api.client.event.lifecycle.v1.ClientTickEvents;
import net.fabricmc.fabric.api.client.keybinding.v1.KeyBindingHelper;
import net.fabricmc.fabric.api.client.rendering.v1.HudRenderCallback;
import net.fabricmc.loader.api.FabricLoader;
import net.minecraft.client.MinecraftClient;
import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.screen.GameMenuScreen;
import net.minecraft.client.gui.screen.Screen;
import net.minecraft.client.network.ClientPlayerEntity;
import net.minecraft.client.option.KeyBinding;
import net.minecraft.client.world.ClientWorld;
import net.minecraft.world.World;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfo;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfoReturnable;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;
import xyz.tolvexlauncher.companion.config.TolvexConfig;
import xyz.tolvexlauncher.companion.features.ZoomManager;
import xyz.tolvexlauncher.companion.gui.TolvexHudEditorScreen;
import xyz.tolvexlauncher.companion.gui.TolvexHudEditorScreen.ElementType;
import xyz.tolvexlauncher.companion.gui.TolvexMenuScreen;

/**
 * The companion's logic against the stand-in game: configuration files, the anchor model, the
 * zoom, the tick handler, the menu and the HUD editor, and the draw calls of the pills and the
 * moved sidebar. Runs once per build; prints each failure and exits 1 when any case failed.
 * Argument: a folder in which each run makes its own scratch folder for configuration files.
 */
public final class CompanionTests {
    private static Path scratch;
    private static int folder = 0;

    public static void main(String[] args) throws Exception {
        // A new folder per run, so files of an earlier run never stand in for the ones a case expects.
        Files.createDirectories(Path.of(args[0]));
        scratch = Files.createTempDirectory(Path.of(args[0]), "run-");
        configFiles();
        anchors();
        zoom();
        facing();
        tickHandler();
        menu();
        hudEditor();
        drawing();
        Checks.finish("companion tests");
    }

    static void check(boolean ok, String what) { Checks.check(ok, what); }

    static void equal(Object actual, Object expected, String what) { Checks.equal(actual, expected, what); }

    /** A fresh configuration folder with the instance reloaded from it. */
    static Path freshConfig(String content) throws Exception {
        Path dir = scratch.resolve("config-" + (++folder));
        Files.createDirectories(dir);
        if (content != null) Files.writeString(dir.resolve("tolvex-companion.json"), content, StandardCharsets.UTF_8);
        FabricLoader.setConfigDirForTest(dir);
        TolvexConfig.resetForTest();
        return dir;
    }

    static List<String> keysInOrder(String json) {
        List<String> keys = new ArrayList<>();
        Matcher m = Pattern.compile("^  \"(\\w+)\":", Pattern.MULTILINE).matcher(json);
        while (m.find()) keys.add(m.group(1));
        return keys;
    }

    static final List<String> FIELD_ORDER = List.of("fullbright", "zoom", "zoomFovMultiplier", "timeChanger", "clientTime",
            "fpsHud", "fpsX", "fpsY", "fpsAnchor", "fpsScale", "fpsBackground", "coordsHud", "coordsX", "coordsY",
            "coordsAnchor", "coordsScale", "coordsBackground", "coordsDirection", "scoreboardEnabled",
            "scoreboardCustomPosition", "scoreboardX", "scoreboardY", "scoreboardAnchor", "scoreboardScale",
            "bossBarEnabled", "bossBarCustomPosition", "bossBarX", "bossBarY", "bossBarAnchor", "bossBarScale",
            "hudSnapToGrid");

    static void configFiles() throws Exception {
        // Missing file: created at first use with all 31 fields, in order, at their defaults.
        Path dir = freshConfig(null);
        TolvexConfig c = TolvexConfig.getInstance();
        String written = Files.readString(dir.resolve("tolvex-companion.json"));
        equal(keysInOrder(written), FIELD_ORDER, "a missing file is created with every field in order");
        check(written.contains("\n  \"zoomFovMultiplier\": 0.25,\n") && written.contains("\n  \"clientTime\": 6000,\n")
                && written.contains("\n  \"fpsScale\": 1.0,\n") && written.startsWith("{\n  \"fullbright\": false,"),
                "defaults written with two-space indentation: " + written);
        check(c.zoom && !c.fullbright && c.coordsY == 20 && c.bossBarY == 4 && c.scoreboardAnchor == 5, "defaults in memory");

        // Partial file: other fields keep their defaults, and the next save writes every field.
        dir = freshConfig("{\"fullbright\": true, \"fpsX\": 40}");
        c = TolvexConfig.getInstance();
        check(c.fullbright && c.fpsX == 40 && c.zoom && c.coordsY == 20, "a partial file keeps the defaults of the other fields");
        c.save();
        equal(keysInOrder(Files.readString(dir.resolve("tolvex-companion.json"))), FIELD_ORDER, "a partial file is rewritten in full");

        // Empty file: defaults, saved.
        dir = freshConfig("");
        c = TolvexConfig.getInstance();
        check(c.zoom && c.fpsX == 2, "an empty file gives the defaults");
        equal(keysInOrder(Files.readString(dir.resolve("tolvex-companion.json"))), FIELD_ORDER, "an empty file is replaced by the defaults");

        // Malformed file and a value of the wrong type: the defaults, the player's file kept aside.
        for (String bad : new String[] {"{\"fullbright\": tru", "{\"fpsX\": \"left\"}", "[1, 2]"}) {
            dir = freshConfig(bad);
            c = TolvexConfig.getInstance();
            check(!c.fullbright && c.fpsX == 2, "malformed file " + bad + " gives the defaults");
            Path aside = dir.resolve("tolvex-companion.json.bad");
            check(Files.exists(aside) && Files.readString(aside).equals(bad), "malformed file " + bad + " is kept aside");
            equal(keysInOrder(Files.readString(dir.resolve("tolvex-companion.json"))), FIELD_ORDER, "defaults written after " + bad);
        }
        // A second and a third unreadable file go beside the first copy, which is kept.
        dir = freshConfig("{\"zoom\": ");
        TolvexConfig.getInstance();
        for (String bad : new String[] {"{\"fpsY\": [", "{\"coordsX\": {"}) {
            Files.writeString(dir.resolve("tolvex-companion.json"), bad, StandardCharsets.UTF_8);
            TolvexConfig.resetForTest();
            TolvexConfig.getInstance();
        }
        equal(Files.readString(dir.resolve("tolvex-companion.json.bad")), "{\"zoom\": ", "the first unreadable file is kept");
        equal(Files.readString(dir.resolve("tolvex-companion.json.bad.2")), "{\"fpsY\": [", "the second goes to .bad.2");
        equal(Files.readString(dir.resolve("tolvex-companion.json.bad.3")), "{\"coordsX\": {", "the third to .bad.3");

        // The scoreboard's place is reset unless its custom position is on; the boss bar's is not.
        freshConfig("{\"scoreboardCustomPosition\": false, \"scoreboardAnchor\": 2, \"scoreboardX\": 9, \"scoreboardY\": 7,"
                + " \"bossBarCustomPosition\": false, \"bossBarAnchor\": 3, \"bossBarX\": 11}");
        c = TolvexConfig.getInstance();
        check(c.scoreboardAnchor == 5 && c.scoreboardX == 0 && c.scoreboardY == 0, "scoreboard place reset without a custom position");
        check(c.bossBarAnchor == 3 && c.bossBarX == 11, "boss bar place kept without a custom position");
        freshConfig("{\"scoreboardCustomPosition\": true, \"scoreboardAnchor\": 2, \"scoreboardX\": 9}");
        c = TolvexConfig.getInstance();
        check(c.scoreboardAnchor == 2 && c.scoreboardX == 9, "scoreboard place kept with a custom position");

        // A folder that cannot be written: the settings stay in memory.
        Path blocker = scratch.resolve("not-a-folder");
        Files.writeString(blocker, "x");
        FabricLoader.setConfigDirForTest(blocker.resolve("config"));
        TolvexConfig.resetForTest();
        c = TolvexConfig.getInstance();
        c.fullbright = true;
        c.save();
        check(TolvexConfig.getInstance().fullbright, "a failed save keeps the settings in effect");
    }

    static void anchors() {
        int[][] screenX = { // anchor, offset, width, screen width, expected
            {0, 2, 50, 400, 2}, {0, -5, 50, 400, 0}, {1, 2, 50, 400, 348}, {1, 2, 500, 400, 0}, {3, 10, 50, 400, 340},
            {5, 0, 120, 400, 280}, {4, 0, 50, 400, 175}, {4, -300, 50, 400, -125}, {2, 7, 50, 400, 7}, {9, 7, 50, 400, 7},
        };
        for (int[] r : screenX) equal(TolvexConfig.getScreenX(r[0], r[1], r[2], r[3]), r[4], "getScreenX" + java.util.Arrays.toString(r));
        int[][] screenY = {
            {0, 4, 16, 300, 4}, {2, 4, 16, 300, 280}, {3, 400, 16, 300, 0}, {5, 0, 80, 300, 110}, {5, -20, 80, 300, 90},
            {1, 3, 16, 300, 3}, {4, 3, 16, 300, 3}, {7, -3, 16, 300, 0},
        };
        for (int[] r : screenY) equal(TolvexConfig.getScreenY(r[0], r[1], r[2], r[3]), r[4], "getScreenY" + java.util.Arrays.toString(r));
        int[][] anchor = { // x, y, w, h, sw, sh, expected
            {0, 0, 20, 10, 400, 300, 0}, {380, 0, 20, 10, 400, 300, 1}, {0, 290, 20, 10, 400, 300, 2},
            {380, 290, 20, 10, 400, 300, 3}, {229, 10, 20, 10, 400, 300, 4}, {230, 10, 20, 10, 400, 300, 1},
            {350, 140, 20, 10, 400, 300, 5}, {350, 210, 20, 10, 400, 300, 5}, {350, 220, 20, 10, 400, 300, 3},
            {150, 120, 20, 10, 400, 300, 0},
        };
        for (int[] r : anchor) equal(TolvexConfig.calculateAnchor(r[0], r[1], r[2], r[3], r[4], r[5]), r[6], "calculateAnchor" + java.util.Arrays.toString(r));
        // Round trip: every anchor gives the corner back for an element that fits.
        boolean roundTrip = true;
        for (int a = 0; a <= 6; ++a) {
            for (int x = 0; x <= 360; x += 17) {
                for (int y = 0; y <= 280; y += 13) {
                    int ox = TolvexConfig.calculateOffsetX(a, x, 40, 400);
                    int oy = TolvexConfig.calculateOffsetY(a, y, 20, 300);
                    if (TolvexConfig.getScreenX(a, ox, 40, 400) != x || TolvexConfig.getScreenY(a, oy, 20, 300) != y) {
                        roundTrip = false;
                        System.out.println("  round trip fails: anchor " + a + " at " + x + "," + y);
                    }
                }
            }
        }
        check(roundTrip, "offsets round-trip through every anchor");
    }

    static void zoom() throws Exception {
        freshConfig(null);
        ZoomManager z = new ZoomManager();
        z.setZooming(true);
        z.update(0.05f);
        z.update(0.05f);
        check(Math.abs(z.getFovMultiplier() - (0.25 * (1 - 0.0625) + 0.0625)) < 1e-6, "two ticks of zoom give about 0.297: " + z.getFovMultiplier());
        equal(z.adjustFov(70.0), 70.0 * z.getFovMultiplier(), "the field of view follows the factor while zooming");
        for (int i = 0; i < 20; ++i) z.update(0.05f);
        z.setZooming(false);
        z.update(0.05f);
        check(z.getFovMultiplier() < 0.99 && z.adjustFov(70.0) < 70.0, "releasing eases back, still scaled");
        for (int i = 0; i < 3; ++i) z.update(0.05f);
        check(z.getFovMultiplier() >= 0.99 && z.getFovMultiplier() < 1.0 && z.adjustFov(70.0) == 70.0,
                "the last percent snaps to the plain field of view: " + z.getFovMultiplier());

        // With zoom off in the settings the key does nothing.
        TolvexConfig.getInstance().zoom = false;
        ZoomManager off = new ZoomManager();
        off.setZooming(true);
        for (int i = 0; i < 5; ++i) off.update(0.05f);
        equal(off.getFovMultiplier(), 1.0, "zoom off leaves the factor at 1");
    }

    static void facing() {
        Object[][] rows = {{-90f, "East"}, {180f, "North"}, {45f, "West"}, {0f, "South"}, {314.9f, "East"}, {315f, "South"},
            {-180f, "North"}, {720f, "South"}, {134.9f, "West"}, {225f, "East"}};
        for (Object[] r : rows) equal(TolvexCompanionClient.getFacingDirection((Float) r[0]), r[1], "facing for yaw " + r[0]);
    }

    static void tickHandler() throws Exception {
        freshConfig(null);
        MinecraftClient client = MinecraftClient.getInstance();
        client.getWindow().setScaledSizeForTest(427, 240);
        new TolvexCompanionClient().onInitializeClient();
        List<KeyBinding> keys = KeyBindingHelper.registered();
        equal(keys.size(), 2, "two key bindings registered");
        equal(keys.get(0).getTranslationKey(), "key.tolvex.open_menu", "menu key name");
        equal(keys.get(0).codeForTest(), 344, "menu key is Right Shift");
        equal(keys.get(1).getTranslationKey(), "key.tolvex.zoom", "zoom key name");
        equal(keys.get(1).codeForTest(), 67, "zoom key is C");
//#if V1_21_1
        equal(keys.get(0).categoryKeyForTest(), "key.category.tolvex.main", "key category of the 1.21.1 build");
//#else
        equal(keys.get(0).categoryKeyForTest(), "category.tolvex", "key category of the 1.20.1 build");
//#endif
        equal(ClientTickEvents.END_CLIENT_TICK.listeners().size(), 1, "one tick handler");
        equal(HudRenderCallback.EVENT.listeners().size(), 1, "one HUD callback");

        Screen chat = new Screen(net.minecraft.text.Text.literal("Chat")) {};
        client.setScreen(chat);
        TolvexCompanionClient.openMenuKey.pressForTest();
        TolvexCompanionClient.onEndTick(client);
        check(client.currentScreen == chat, "Right Shift with another screen open does not open the menu");
        client.setScreen(new GameMenuScreen());
        TolvexCompanionClient.openMenuKey.pressForTest();
        TolvexCompanionClient.openMenuKey.pressForTest();
        TolvexCompanionClient.onEndTick(client);
        check(client.currentScreen instanceof TolvexMenuScreen, "Right Shift on the pause menu opens the companion menu");
        check(!TolvexCompanionClient.openMenuKey.wasPressed(), "every pending press is used up");
        client.setScreen(null);
        client.player = null;
        TolvexCompanionClient.zoomKey.holdForTest(true);
        TolvexCompanionClient.onEndTick(client);
        check(!ZoomManager.getInstance().isZooming(), "no zoom without a player");
        client.player = new ClientPlayerEntity();
        TolvexCompanionClient.onEndTick(client);
        check(ZoomManager.getInstance().isZooming() && ZoomManager.getInstance().getFovMultiplier() < 1.0, "holding C zooms");
        TolvexCompanionClient.zoomKey.holdForTest(false);
        for (int i = 0; i < 10; ++i) TolvexCompanionClient.onEndTick(client);

        // The time lock touches only the client's own world.
        client.world = new ClientWorld();
        TolvexConfig.getInstance().timeChanger = true;
        TolvexConfig.getInstance().clientTime = 18000;
        CallbackInfoReturnable<Long> own = new CallbackInfoReturnable<>(1234L);
        TolvexCompanionClient.timeOfDay(client.world, own);
        equal(own.getReturnValue(), 18000L, "the client's world shows the locked time");
        CallbackInfoReturnable<Long> server = new CallbackInfoReturnable<>(1234L);
        TolvexCompanionClient.timeOfDay(new World() {}, server);
        equal(server.getReturnValue(), 1234L, "the server's world keeps its time");
        CallbackInfoReturnable<Float> light = new CallbackInfoReturnable<>(0.2f);
        TolvexCompanionClient.brightness(light);
        equal(light.getReturnValue(), 0.2f, "no fullbright while it is off");
        TolvexConfig.getInstance().fullbright = true;
        TolvexCompanionClient.brightness(light);
        equal(light.getReturnValue(), 1.0f, "fullbright gives full brightness");
    }

    static boolean click(Screen s, double x, double y, int button) { return s.mouseClicked(x, y, button); }

    static boolean key(Screen s, int code) { return s.keyPressed(code, 0, 0); }

//#if V1_21_1
    static boolean wheel(Screen s, double x, double y, double amount) { return s.mouseScrolled(x, y, 0, amount); }
//#else
    static boolean wheel(Screen s, double x, double y, double amount) { return s.mouseScrolled(x, y, amount); }
//#endif

    static boolean dragTo(Screen s, double x, double y) { return s.mouseDragged(x, y, 0, 0, 0); }

    static boolean release(Screen s, double x, double y) { return s.mouseReleased(x, y, 0); }

    static TolvexMenuScreen openMenu(int w, int h) {
        MinecraftClient client = MinecraftClient.getInstance();
        client.getWindow().setScaledSizeForTest(w, h);
        TolvexMenuScreen menu = new TolvexMenuScreen();
        client.setScreen(menu);
        return menu;
    }

    static void menu() throws Exception {
        Path dir = freshConfig(null);
        TolvexMenuScreen m = openMenu(480, 320);
        equal(m.pw + "x" + m.ph, "380x270", "full-size panel");
        check(!m.shouldPause(), "the menu does not pause the game");
        TolvexMenuScreen small = openMenu(300, 200);
        equal(small.pw + "x" + small.ph + " at " + small.px + "," + small.py, "284x184 at 8,8", "a small screen shrinks the panel to 8 pixels from each edge");
        check(small.maxScroll() > 0 && small.scroll(-100) && small.scrollY == small.maxScroll(), "a small screen scrolls to the end");
        check(small.scroll(100) && small.scrollY == 0, "and back to the top");

        m = openMenu(480, 320);
        TolvexConfig c = TolvexConfig.getInstance();
        // The Fullbright card toggles on a click anywhere in it; the zoom card only by its switch.
        click(m, m.cx0 + 100, m.ct + 20, 0);
        check(c.fullbright, "a click on the Fullbright card's text toggles fullbright");
        check(Files.readString(dir.resolve("tolvex-companion.json")).contains("\"fullbright\": true"), "the change is saved at once");
        click(m, m.cx0 + 20, m.ct + 44 + 10, 0);
        check(c.zoom, "a click on the zoom card's text does not toggle zoom");
        click(m, m.cx0 + m.cw - 40 + 33, m.ct + 44 + 6 + 17, 0);
        check(!c.zoom, "a click on the zoom switch's enlarged hit area toggles zoom");
        click(m, m.cx0 + 8 + 42 + 5, m.ct + 44 + 30 + 5, 0);
        equal(c.zoomFovMultiplier, 0.33, "the 3.0x pill sets the strength");
        check(!c.zoom, "a zoom pill does not switch zoom on");
        // Dusk while the lock is off switches it on.
        c.timeChanger = false;
        click(m, m.cx0 + 8 + 2 * 42 + 1, m.ct + 104 + 30 + 1, 0);
        check(c.timeChanger && c.clientTime == 12000, "Dusk switches the lock on at 12000");
        equal(TolvexMenuScreen.selectedTimePill(c.timeChanger, c.clientTime), 2, "Dusk shows as selected");
        click(m, m.cx0 + 2, m.ct + 44 + 2, 1);
        check(c.zoom == false, "the right button does nothing");
        click(m, m.cx0 - 1, m.ct + 10, 0);
        check(c.fullbright, "a click left of the content does nothing");

        Object[][] pills = {{0.5, 0}, {0.33, 1}, {0.25, 2}, {0.16, 3}, {0.4, -1}, {0.19, -1}, {0.45, -1}, {0.1, 3}};
        for (Object[] r : pills) equal(TolvexMenuScreen.selectedZoomPill((Double) r[0]), r[1], "zoom pill for " + r[0]);

        // Tabs: the HUD button selects the tab, resets the scroll and relabels both buttons.
        small = openMenu(300, 200);
        small.scroll(-3);
        int before = small.scrollY;
        click(small, small.px + 96 + 5, small.py + 32 + 5, 0);
        check(before > 0 && small.selectedTab == 1 && small.scrollY == 0, "switching tabs resets the scroll");
        equal(small.buttonsForTest().get(1).getMessage().getString(), "\u00a7a\u00a7l\u2756 HUD", "selected tab label");
        equal(small.buttonsForTest().get(0).getMessage().getString(), "\u00a77\u2726 General", "other tab label");
        boolean bossBar = c.bossBarEnabled;
        small.scroll(-100);
        click(small, small.cx0 + 50, small.ct + 152 - small.scrollY + 10, 0);
        check(c.bossBarEnabled != bossBar, "a scrolled click reaches the boss bar card");

        // Right Shift closes (and saves), so the key toggles the menu.
        MinecraftClient client = MinecraftClient.getInstance();
        m = openMenu(480, 320);
        c.fpsHud = false;
        key(m, 344);
        check(client.currentScreen == null, "Right Shift closes the menu");
        check(Files.readString(dir.resolve("tolvex-companion.json")).contains("\"fpsHud\": false"), "closing saves");
        m = openMenu(480, 320);
        click(m, m.px + m.pw - 110 + 3, m.py + 32 + 3, 0);
        check(client.currentScreen instanceof TolvexHudEditorScreen, "Edit HUD opens the editor");
        key(client.currentScreen, 344);
        check(client.currentScreen instanceof TolvexMenuScreen, "Right Shift in the editor returns to the menu");
        client.setScreen(null);
    }

    static TolvexHudEditorScreen openEditor(int w, int h) {
        MinecraftClient client = MinecraftClient.getInstance();
        client.getWindow().setScaledSizeForTest(w, h);
        TolvexHudEditorScreen editor = new TolvexHudEditorScreen();
        client.setScreen(editor);
        return editor;
    }

    static void dragElement(TolvexHudEditorScreen e, ElementType t, int toX, int toY) {
        int x = e.getElementX(t) + 5;
        int y = e.getElementY(t) + 3;
        click(e, x, y, 0);
        dragTo(e, toX + 5, toY + 3);
    }

    static void hudEditor() throws Exception {
        Path dir = freshConfig(null);
        TolvexConfig c = TolvexConfig.getInstance();
        c.coordsHud = true;
        c.hudSnapToGrid = false;
        TolvexHudEditorScreen e = openEditor(400, 300);
        check(!e.shouldPause(), "the editor does not pause the game");
        dragElement(e, ElementType.FPS, 400, 0);
        release(e, 0, 0);
        check(c.fpsAnchor == 1 && c.fpsX == 0 && c.fpsY == 0, "FPS dragged to the top-right corner: anchor 1 at (0, 0), got "
                + c.fpsAnchor + " " + c.fpsX + " " + c.fpsY);
        check(Files.readString(dir.resolve("tolvex-companion.json")).contains("\"fpsAnchor\": 1"), "the release saves");
        dragElement(e, ElementType.FPS, 200 - 34 + 20, 10);
        release(e, 0, 0);
        check(c.fpsAnchor == 4 && c.fpsX == 20, "FPS near the top centre: anchor 4 with a signed offset, got " + c.fpsAnchor + " " + c.fpsX);
        dragElement(e, ElementType.FPS, 200 - 34 - 25, 10);
        release(e, 0, 0);
        check(c.fpsAnchor == 4 && c.fpsX == -25, "a negative offset left of the centre, got " + c.fpsX);

        // The scoreboard's custom place is switched on by a move and off by Reset.
        int sx = e.getElementX(ElementType.SCOREBOARD);
        int sy = e.getElementY(ElementType.SCOREBOARD);
        click(e, sx + 30, sy + 30, 0);
        dragTo(e, sx + 29, sy + 30);
        release(e, 0, 0);
        check(c.scoreboardCustomPosition, "moving the scoreboard a pixel switches its custom place on");
        click(e, 200 - 44 + 3, 150 + 4 + 3, 0);
        check(!c.scoreboardCustomPosition && c.scoreboardAnchor == 5 && c.fpsAnchor == 0 && c.fpsX == 2, "Reset restores the defaults");
        check(c.coordsHud, "Reset keeps the on/off switches");

        // Resizing by the handle: 34 pixels right on the FPS counter is +0.5; clamped to 0.5..2.0.
        int hx = e.getElementX(ElementType.FPS) + e.elementWidth(ElementType.FPS) - 4;
        int hy = e.getElementY(ElementType.FPS) + e.elementHeight(ElementType.FPS) - 4;
        click(e, hx + 2, hy + 2, 0);
        check(e.resizingElement == ElementType.FPS, "the handle starts a resize");
        dragTo(e, hx + 2 + 34, hy + 2 + 5);
        equal(c.fpsScale, 1.5f, "34 pixels right raise the scale by 0.5");
        dragTo(e, hx + 2 + 500, hy + 2);
        equal(c.fpsScale, 2.0f, "the scale stops at 2.0");
        dragTo(e, hx + 2, hy + 2 - 500);
        equal(c.fpsScale, 0.5f, "the scale stops at 0.5");
        dragTo(e, hx + 2 + 7, hy + 2);
        equal(c.fpsScale, 1.1f, "the scale lands on a multiple of 0.05");
        release(e, 0, 0);
        e.setElementScale(ElementType.FPS, 1.0f);
        int fx = e.getElementX(ElementType.FPS) + 10;
        int fy = e.getElementY(ElementType.FPS) + 5;
        wheel(e, fx, fy, 2);
        equal(c.fpsScale, 1.1f, "the wheel changes the scale by 0.05 a notch");

        // The right button switches the element's style and saves.
        boolean scoreboard = c.scoreboardEnabled;
        sx = e.getElementX(ElementType.SCOREBOARD);
        sy = e.getElementY(ElementType.SCOREBOARD);
        click(e, sx + 30, sy + 30, 1);
        check(c.scoreboardEnabled != scoreboard, "a right-click on the scoreboard switches it");
        click(e, sx + 30, sy + 30, 1);
        check(c.scoreboardEnabled == scoreboard, "and a second right-click switches it back");
        boolean pill = c.fpsBackground;
        click(e, e.getElementX(ElementType.FPS) + 10, e.getElementY(ElementType.FPS) + 5, 1);
        check(c.fpsBackground != pill, "a right-click on the FPS preview switches its pill");

        // Snapping: off, only clamped; on, aligned to the other element's left edge with a guide.
        c.fpsAnchor = 0; c.fpsX = 100; c.fpsY = 100; c.fpsScale = 1.0f;
        c.coordsAnchor = 0; c.coordsX = 108; c.coordsY = 160; c.coordsScale = 1.0f;
        c.bossBarAnchor = 3; c.bossBarX = 0; c.bossBarY = 0; // out of the way of both snaps
        c.hudSnapToGrid = false;
        dragElement(e, ElementType.FPS, 100, 100);
        check(e.snapGuideX == null && c.fpsX == 100, "without snapping nothing aligns");
        dragTo(e, -50 + 5, 100 + 3);
        check(c.fpsX == 0, "without snapping the element is still clamped to the screen");
        release(e, 0, 0);
        c.fpsX = 100;
        c.hudSnapToGrid = true;
        dragElement(e, ElementType.FPS, 100, 100);
        equal(e.snapGuideX, 108, "a vertical guide at the other element's left edge");
        equal(c.fpsX, 108, "the dragged element aligns to it");
        release(e, 0, 0);
        check(e.snapGuideX == null, "the release clears the guides");

        // The snap button toggles and relabels itself.
        click(e, 200 - 130 + 3, 150 + 4 + 3, 0);
        check(!c.hudSnapToGrid, "the snap button switches snapping");
        equal(e.buttonsForTest().get(0).getMessage().getString(), "Snap: \u00a77OFF", "snap button label");
        MinecraftClient.getInstance().setScreen(null);
    }

    /** The first (or last) line of the log that starts with `prefix`, or -1. */
    static int indexOf(List<String> log, String prefix, boolean last) {
        int found = -1;
        for (int i = 0; i < log.size(); ++i) {
            if (!log.get(i).startsWith(prefix)) continue;
            found = i;
            if (!last) break;
        }
        return found;
    }

    static int countLines(List<String> log, String prefix) {
        int n = 0;
        for (String line : log) if (line.startsWith(prefix)) ++n;
        return n;
    }

    static void drawing() throws Exception {
        freshConfig(null);
        MinecraftClient client = MinecraftClient.getInstance();
        client.getWindow().setScaledSizeForTest(400, 300);
        client.player = new ClientPlayerEntity();
        client.player.setForTest(-1.5, 64.9, 10.2, -90f);
        client.options.hudHidden = false;
        client.setCurrentFpsForTest(144);
        TolvexConfig c = TolvexConfig.getInstance();
        c.coordsHud = true;
        DrawContext ctx = new DrawContext(400, 300);
        TolvexCompanionClient.renderHud(ctx);
        String fps = "\u00a7aFPS: \u00a7f144";
        int fpsWidth = client.textRenderer.getWidth(fps) + 12;
        List<String> expected = List.of(
                "push", "translate 2.0 2.0 0.0", "scale 1.0 1.0 1.0",
                String.format("fill 0 0 %d 16 CC0F0F0F", fpsWidth),
                "fill 0 0 2 16 FF5B9A3A",
                String.format("fill 2 0 %d 1 332A2A2A", fpsWidth),
                String.format("fill 2 15 %d 16 332A2A2A", fpsWidth),
                String.format("fill %d 1 %d 15 332A2A2A", fpsWidth - 1, fpsWidth),
                "text 6 3 FFFFFFFF shadow " + fps,
                "pop");
        equal(ctx.log.subList(0, expected.size()), expected, "the FPS pill's draw calls");
        check(ctx.log.contains("text 6 3 FFFFFFFF shadow \u00a7aXYZ: \u00a7f-2, 64, 10 \u00a77(East)"), "coordinates rounded down with the facing: " + ctx.log);

        client.options.hudHidden = true;
        DrawContext hidden = new DrawContext(400, 300);
        TolvexCompanionClient.renderHud(hidden);
        check(hidden.log.isEmpty(), "no pill while the HUD is hidden");
        client.options.hudHidden = false;

        // The sidebar: hidden when off; moved and scaled through the transform with a custom place.
        c.scoreboardEnabled = false;
        CallbackInfo info = new CallbackInfo();
        DrawContext sidebar = new DrawContext(400, 300);
        TolvexCompanionClient.sidebarHead(sidebar, info);
        check(info.isCancelled() && sidebar.log.isEmpty(), "a disabled sidebar is not drawn");
        c.scoreboardEnabled = true;
        c.scoreboardCustomPosition = true;
        c.scoreboardAnchor = 0;
        c.scoreboardX = 10;
        c.scoreboardY = 20;
        c.scoreboardScale = 2.0f;
        info = new CallbackInfo();
        TolvexCompanionClient.sidebarHead(sidebar, info);
        TolvexCompanionClient.sidebarReturn(sidebar);
        equal(sidebar.log, List.of("push", "translate 10.0 20.0 0.0", "scale 2.0 2.0 1.0", "translate -270.0 -110.0 0.0", "pop"),
                "a moved sidebar at scale 2 with its corner at the anchor");
        check(!info.isCancelled(), "a moved sidebar is still drawn by the game");
        c.scoreboardCustomPosition = false;
        DrawContext plain = new DrawContext(400, 300);
        TolvexCompanionClient.sidebarHead(plain, new CallbackInfo());
        TolvexCompanionClient.sidebarReturn(plain);
        check(plain.log.isEmpty(), "without a custom place the game draws the sidebar as it is");
        DrawContext boss = new DrawContext(400, 300);
        c.bossBarCustomPosition = true;
        TolvexCompanionClient.bossBarHead(boss, new CallbackInfo());
        TolvexCompanionClient.bossBarReturn(boss);
        equal(boss.log, List.of("push", "translate 109.0 4.0 0.0", "scale 1.0 1.0 1.0", "translate -109.0 -12.0 0.0", "pop"),
                "the boss bar at its default anchor");

        // The menu and the editor draw balanced transforms and clipping.
        TolvexMenuScreen menu = openMenu(400, 300);
        DrawContext m = new DrawContext(400, 300);
        menu.render(m, 0, 0, 0);
        equal(countLines(m.log, "scissor off"), 1, "the menu ends its clipping");
        check(m.log.contains(String.format("fill 0 0 400 300 %08X", 0x88000000)), "the menu dims the screen");
        TolvexHudEditorScreen editor = openEditor(400, 300);
        DrawContext h = new DrawContext(400, 300);
        editor.render(h, 0, 0, 0);
        equal(countLines(h.log, "push"), 4, "one transform per element preview");
        equal(countLines(h.log, "push"), countLines(h.log, "pop"), "every transform is restored");
        check(h.log.contains("centered 200 126 FFFFFFFF \u00a7a\u00a7lTOLVEX HUD EDITOR"), "the info box title 8 pixels below its top");

        // The order the game draws a screen in: its background (1.21.1's blur and menu texture), if it
        // draws one, before anything of ours, and the buttons over our panels.
        for (List<String> log : List.of(m.log, h.log)) {
            int dim = indexOf(log, "fill 0 0 400 300 ", false);
            int background = log.indexOf("background blur and menu texture over the whole screen");
            check(dim >= 0 && background < dim, "nothing of the screen's own is drawn before the game's background: " + log);
            int lastFill = indexOf(log, "fill ", true);
            int firstButton = indexOf(log, "button ", false);
            check(firstButton > lastFill, "the buttons are drawn over the panels: " + log);
        }
        client.setScreen(null);
    }
}
