package net.minecraft.client;

import net.minecraft.client.font.TextRenderer;
import net.minecraft.client.gui.screen.Screen;
import net.minecraft.client.network.ClientPlayerEntity;
import net.minecraft.client.option.GameOptions;
import net.minecraft.client.util.Window;
import net.minecraft.client.world.ClientWorld;

/** Stand-in of the game client: the fields and calls the companion reads, settable by tests. */
public class MinecraftClient {
    private static final MinecraftClient INSTANCE = new MinecraftClient();
    public ClientPlayerEntity player;
    public ClientWorld world;
    public Screen currentScreen;
    public final GameOptions options = new GameOptions();
    public final TextRenderer textRenderer = new TextRenderer();
    private final Window window = new Window();
    private int currentFps = 60;

    public static MinecraftClient getInstance() { return INSTANCE; }

    public Window getWindow() { return window; }

    public int getCurrentFps() { return currentFps; }

    public void setCurrentFpsForTest(int fps) { currentFps = fps; }

    public void setScreen(Screen screen) {
        currentScreen = screen;
        if (screen != null) screen.init(this, window.getScaledWidth(), window.getScaledHeight());
    }
}
