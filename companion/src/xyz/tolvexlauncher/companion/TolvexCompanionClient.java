package xyz.tolvexlauncher.companion;

import net.fabricmc.api.ClientModInitializer;
import net.fabricmc.fabric.api.client.event.lifecycle.v1.ClientTickEvents;
import net.fabricmc.fabric.api.client.keybinding.v1.KeyBindingHelper;
import net.fabricmc.fabric.api.client.rendering.v1.HudRenderCallback;
import net.minecraft.client.MinecraftClient;
import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.screen.GameMenuScreen;
import net.minecraft.client.gui.widget.ButtonWidget;
import net.minecraft.client.network.ClientPlayerEntity;
import net.minecraft.client.option.KeyBinding;
import net.minecraft.client.util.InputUtil;
import net.minecraft.text.Text;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfo;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfoReturnable;
import xyz.tolvexlauncher.companion.config.TolvexConfig;
import xyz.tolvexlauncher.companion.features.ZoomManager;
import xyz.tolvexlauncher.companion.gui.TolvexMenuScreen;

/**
 * The companion's client entry point: key bindings, the tick handler, the HUD pills, and the logic
 * behind the mixins (which stay thin and call in here, so the logic can be exercised without the
 * game). Everything runs on the client thread.
 */
public class TolvexCompanionClient implements ClientModInitializer {
    public static final String MOD_ID = "tolvex-companion";
    public static final int KEY_RIGHT_SHIFT = 344;
    public static final int KEY_C = 67;
    public static final int KEY_ESCAPE = 256;

    public static final int PILL_BACKGROUND = 0xCC0F0F0F;
    public static final int ACCENT = 0xFF5B9A3A;
    public static final int PILL_BORDER = 0x332A2A2A;
    public static final int WHITE = 0xFFFFFFFF;

    public static KeyBinding openMenuKey;
    public static KeyBinding zoomKey;

    @Override
    public void onInitializeClient() {
        // Key categories are translation keys on both games; the 1.21.1 build uses the key that later
        // games give the tolvex:main category, so the controls screen shows the same heading.
//#if V1_21_1
        String category = "key.category.tolvex.main";
//#else
        String category = "category.tolvex";
//#endif
        openMenuKey = KeyBindingHelper.registerKeyBinding(
                new KeyBinding("key.tolvex.open_menu", InputUtil.Type.KEYSYM, KEY_RIGHT_SHIFT, category));
        zoomKey = KeyBindingHelper.registerKeyBinding(new KeyBinding("key.tolvex.zoom", InputUtil.Type.KEYSYM, KEY_C, category));
        ClientTickEvents.END_CLIENT_TICK.register(TolvexCompanionClient::onEndTick);
//#if V1_21_1
        HudRenderCallback.EVENT.register((context, tickCounter) -> renderHud(context));
//#else
        HudRenderCallback.EVENT.register((context, tickDelta) -> renderHud(context));
//#endif
        System.out.println("[Tolvex Companion] Initialized successfully. Press RIGHT SHIFT in-game for menu!");
    }

    /** End of a client tick: the menu key's presses, then the zoom (one tick is 0.05 s). */
    public static void onEndTick(MinecraftClient client) {
        while (openMenuKey.wasPressed()) {
            if (client.currentScreen == null || client.currentScreen instanceof GameMenuScreen) {
                client.setScreen(new TolvexMenuScreen());
            }
        }
        TolvexConfig config = TolvexConfig.getInstance();
        if (client.player != null && config.zoom) {
            ZoomManager zoom = ZoomManager.getInstance();
            zoom.setZooming(zoomKey.isPressed());
            zoom.update(0.05f);
        }
    }

    /** The FPS and coordinates pills, every frame while the HUD is shown. */
    public static void renderHud(DrawContext context) {
        MinecraftClient client = MinecraftClient.getInstance();
        if (client.options.hudHidden || client.player == null) return;
        TolvexConfig config = TolvexConfig.getInstance();
        int sw = client.getWindow().getScaledWidth();
        int sh = client.getWindow().getScaledHeight();
        if (config.fpsHud) {
            String text = "\u00a7aFPS: \u00a7f" + client.getCurrentFps();
            drawPlacedPill(context, client, text, config.fpsAnchor, config.fpsX, config.fpsY, config.fpsScale,
                    config.fpsBackground, sw, sh);
        }
        if (config.coordsHud) {
            ClientPlayerEntity player = client.player;
            String text = "\u00a7aXYZ: \u00a7f" + (int) Math.floor(player.getX()) + ", " + (int) Math.floor(player.getY())
                    + ", " + (int) Math.floor(player.getZ());
            if (config.coordsDirection) text += " \u00a77(" + getFacingDirection(player.getYaw()) + ")";
            drawPlacedPill(context, client, text, config.coordsAnchor, config.coordsX, config.coordsY, config.coordsScale,
                    config.coordsBackground, sw, sh);
        }
    }

    private static void drawPlacedPill(DrawContext context, MinecraftClient client, String text, int anchor, int offsetX,
                                       int offsetY, float scale, boolean background, int sw, int sh) {
        int w = (int) ((client.textRenderer.getWidth(text) + 12) * scale);
        int h = (int) (16 * scale);
        int x = TolvexConfig.getScreenX(anchor, offsetX, w, sw);
        int y = TolvexConfig.getScreenY(anchor, offsetY, h, sh);
        renderHudPill(context, client, x, y, scale, text, background);
    }

    /** A pill 16 high and text + 12 wide at x, y, scaled around that corner. */
    public static void renderHudPill(DrawContext context, MinecraftClient client, int x, int y, float scale, String text,
                                     boolean background) {
        int width = client.textRenderer.getWidth(text) + 12;
        pushTransform(context);
        translate(context, x, y);
        scale(context, scale);
        if (background) drawPillBackground(context, width, 16);
        if (background) {
            context.drawTextWithShadow(client.textRenderer, text, 6, 3, WHITE);
        } else {
            context.drawTextWithShadow(client.textRenderer, text, 0, 0, WHITE);
        }
        popTransform(context);
    }

    /** The pill's fill, accent bar and border lines over (0, 0)–(width, height). */
    public static void drawPillBackground(DrawContext context, int width, int height) {
        context.fill(0, 0, width, height, PILL_BACKGROUND);
        context.fill(0, 0, 2, height, ACCENT);
        context.fill(2, 0, width, 1, PILL_BORDER);
        context.fill(2, height - 1, width, height, PILL_BORDER);
        context.fill(width - 1, 1, width, height - 1, PILL_BORDER);
    }

    /** The compass word for a yaw in degrees (the game's yaw 0 faces south). */
    public static String getFacingDirection(float yaw) {
        double a = ((yaw % 360.0) + 360.0) % 360.0;
        if (a >= 315 || a < 45) return "South";
        if (a < 135) return "West";
        if (a < 225) return "North";
        return "East";
    }

    /** The button the pause menu gets: it opens the companion menu. */
    public static ButtonWidget pauseMenuButton() {
        return ButtonWidget.builder(Text.literal("\u00a7a\u00a7l\u2726 Tolvex Settings"),
                        button -> MinecraftClient.getInstance().setScreen(new TolvexMenuScreen()))
                .dimensions(10, 10, 120, 20)
                .build();
    }

    /** The time of day the client's own world shows: the locked time while the lock is on. */
    public static void timeOfDay(Object world, CallbackInfoReturnable<Long> result) {
        if (world != MinecraftClient.getInstance().world) return;
        TolvexConfig config = TolvexConfig.getInstance();
        if (config.timeChanger) result.setReturnValue(config.clientTime);
    }

    /** Full brightness for every light level while fullbright is on. */
    public static void brightness(CallbackInfoReturnable<Float> result) {
        if (TolvexConfig.getInstance().fullbright) result.setReturnValue(1.0f);
    }

    /** Start of the scoreboard sidebar: hidden, or moved and scaled through the transform. */
    public static void sidebarHead(DrawContext context, CallbackInfo info) {
        TolvexConfig c = TolvexConfig.getInstance();
        int sw = context.getScaledWindowWidth();
        int sh = context.getScaledWindowHeight();
        moveElementHead(context, info, c.scoreboardEnabled, c.scoreboardCustomPosition, c.scoreboardAnchor, c.scoreboardX,
                c.scoreboardY, c.scoreboardScale, 120, 80, sw - 130, sh / 2.0f - 40);
    }

    public static void sidebarReturn(DrawContext context) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (c.scoreboardCustomPosition && c.scoreboardEnabled) popTransform(context);
    }

    /** Start of the boss bars: hidden, or moved and scaled through the transform. */
    public static void bossBarHead(DrawContext context, CallbackInfo info) {
        TolvexConfig c = TolvexConfig.getInstance();
        int sw = context.getScaledWindowWidth();
        moveElementHead(context, info, c.bossBarEnabled, c.bossBarCustomPosition, c.bossBarAnchor, c.bossBarX, c.bossBarY,
                c.bossBarScale, 182, 18, sw / 2.0f - 91, 12);
    }

    public static void bossBarReturn(DrawContext context) {
        TolvexConfig c = TolvexConfig.getInstance();
        if (c.bossBarCustomPosition && c.bossBarEnabled) popTransform(context);
    }

    private static void moveElementHead(DrawContext context, CallbackInfo info, boolean enabled, boolean custom, int anchor,
                                        int offsetX, int offsetY, float scale, int baseWidth, int baseHeight,
                                        float unmovedX, float unmovedY) {
        if (!enabled) {
            info.cancel();
            return;
        }
        if (!custom) return;
        int w = (int) (baseWidth * scale);
        int h = (int) (baseHeight * scale);
        int x = TolvexConfig.getScreenX(anchor, offsetX, w, context.getScaledWindowWidth());
        int y = TolvexConfig.getScreenY(anchor, offsetY, h, context.getScaledWindowHeight());
        pushTransform(context);
        translate(context, x, y);
        scale(context, scale);
        translate(context, -unmovedX, -unmovedY);
    }

    // The game's 3-D transform stack (1.20.1 and 1.21.1 alike), kept flat on the z axis.
    public static void pushTransform(DrawContext context) { context.getMatrices().push(); }

    public static void popTransform(DrawContext context) { context.getMatrices().pop(); }

    public static void translate(DrawContext context, float x, float y) { context.getMatrices().translate(x, y, 0); }

    public static void scale(DrawContext context, float s) { context.getMatrices().scale(s, s, 1); }
}
