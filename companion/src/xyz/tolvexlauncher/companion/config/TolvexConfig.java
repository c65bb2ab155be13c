package xyz.tolvexlauncher.companion.config;

import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import net.fabricmc.loader.api.FabricLoader;

/**
 * The companion's settings, one instance for the game, saved as tolvex-companion.json in the
 * loader's configuration folder. Every feature reads the fields live, so a change made in the menu
 * or the HUD editor shows on the next frame. Only the client thread touches it, so there is no lock.
 *
 * A HUD element's place is an anchor (a screen corner, the top centre or the right middle) and two
 * offsets from it, so elements keep their place relative to an edge when the window is resized.
 */
public class TolvexConfig {
    public static final String FILE_NAME = "tolvex-companion.json";
    private static final Gson GSON = new GsonBuilder().setPrettyPrinting().create();
    private static TolvexConfig instance;

    // The order of the fields is the order of the keys in the file.
    public boolean fullbright = false;
    public boolean zoom = true;
    public double zoomFovMultiplier = 0.25;
    public boolean timeChanger = false;
    public long clientTime = 6000;
    public boolean fpsHud = true;
    public int fpsX = 2;
    public int fpsY = 2;
    public int fpsAnchor = 0;
    public float fpsScale = 1.0f;
    public boolean fpsBackground = true;
    public boolean coordsHud = false;
    public int coordsX = 2;
    public int coordsY = 20;
    public int coordsAnchor = 0;
    public float coordsScale = 1.0f;
    public boolean coordsBackground = true;
    public boolean coordsDirection = true;
    public boolean scoreboardEnabled = true;
    public boolean scoreboardCustomPosition = false;
    public int scoreboardX = 0;
    public int scoreboardY = 0;
    public int scoreboardAnchor = 5;
    public float scoreboardScale = 1.0f;
    public boolean bossBarEnabled = true;
    public boolean bossBarCustomPosition = false;
    public int bossBarX = 0;
    public int bossBarY = 4;
    public int bossBarAnchor = 4;
    public float bossBarScale = 1.0f;
    public boolean hudSnapToGrid = true;

    /** The settings, read from the file on first use. */
    public static TolvexConfig getInstance() {
        if (instance == null) instance = load();
        return instance;
    }

    /** Drops the loaded instance so the next use reads the file again (tests only). */
    public static void resetForTest() { instance = null; }

    public static Path path() { return FabricLoader.getInstance().getConfigDir().resolve(FILE_NAME); }

    /**
     * Reads the file, or creates it with the defaults when it is missing or empty. A file that
     * cannot be read is moved aside as tolvex-companion.json.bad, or .bad.2, .bad.3, … when that is
     * taken (so neither the player's values nor an earlier copy are lost to the defaults written in
     * its place), and the defaults are used.
     */
    public static TolvexConfig load() {
        Path file = path();
        if (!Files.exists(file)) return saveDefaults();
        TolvexConfig config;
        try {
            config = GSON.fromJson(Files.readString(file, StandardCharsets.UTF_8), TolvexConfig.class);
        } catch (IOException | RuntimeException e) {
            System.err.println("[Tolvex Companion] Failed to load config: " + e.getMessage());
            try {
                moveAside(file);
            } catch (IOException moveFailure) {
                System.err.println("[Tolvex Companion] Failed to save config: " + moveFailure.getMessage());
                // Writing the defaults now would overwrite the only copy of the player's values.
                return new TolvexConfig();
            }
            return saveDefaults();
        }
        if (config == null) return saveDefaults();
        if (!config.scoreboardCustomPosition) {
            config.scoreboardAnchor = 5;
            config.scoreboardX = 0;
            config.scoreboardY = 0;
        }
        return config;
    }

    /** Moves an unreadable file to the first free name of tolvex-companion.json.bad, .bad.2, .bad.3, … */
    private static void moveAside(Path file) throws IOException {
        for (int n = 1; ; ++n) {
            Path aside = file.resolveSibling(FILE_NAME + ".bad" + (n == 1 ? "" : "." + n));
            try {
                Files.move(file, aside);
                return;
            } catch (java.nio.file.FileAlreadyExistsException taken) {
                if (n >= 1000) throw taken;
            }
        }
    }

    private static TolvexConfig saveDefaults() {
        TolvexConfig config = new TolvexConfig();
        config.save();
        return config;
    }

    /** Writes the whole file anew: to a temporary file beside it, then renamed over it. */
    public void save() {
        Path file = path();
        try {
            Files.createDirectories(file.getParent());
            Path temp = file.resolveSibling(FILE_NAME + ".tmp");
            Files.writeString(temp, GSON.toJson(this), StandardCharsets.UTF_8);
            try {
                Files.move(temp, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (IOException atomicFailure) {
                Files.move(temp, file, StandardCopyOption.REPLACE_EXISTING);
            }
        } catch (IOException | RuntimeException e) {
            System.err.println("[Tolvex Companion] Failed to save config: " + e.getMessage());
        }
    }

    /** The left edge on screen of an element `width` wide placed by `anchor` and `offsetX`. */
    public static int getScreenX(int anchor, int offsetX, int width, int screenWidth) {
        if (anchor == 1 || anchor == 3 || anchor == 5) return Math.max(0, screenWidth - width - offsetX);
        if (anchor == 4) return screenWidth / 2 - width / 2 + offsetX;
        return Math.max(0, offsetX);
    }

    /** The top edge on screen of an element `height` high placed by `anchor` and `offsetY`. */
    public static int getScreenY(int anchor, int offsetY, int height, int screenHeight) {
        if (anchor == 2 || anchor == 3) return Math.max(0, screenHeight - height - offsetY);
        if (anchor == 5) return screenHeight / 2 - height / 2 + offsetY;
        return Math.max(0, offsetY);
    }

    /** The anchor nearest to an element whose top-left corner is at x, y. */
    public static int calculateAnchor(int x, int y, int width, int height, int screenWidth, int screenHeight) {
        int cx = x + width / 2;
        int cy = y + height / 2;
        if (Math.abs(cx - screenWidth / 2) < 40 && cy < screenHeight / 3) return 4;
        boolean right = cx >= screenWidth / 2;
        if (right && Math.abs(cy - screenHeight / 2) < screenHeight * 0.25) return 5;
        boolean bottom = cy >= screenHeight / 2;
        if (!right && !bottom) return 0;
        if (right && !bottom) return 1;
        if (!right) return 2;
        return 3;
    }

    /** The stored horizontal offset for a left edge at x under `anchor`. */
    public static int calculateOffsetX(int anchor, int x, int width, int screenWidth) {
        if (anchor == 1 || anchor == 3 || anchor == 5) return Math.max(0, screenWidth - width - x);
        if (anchor == 4) return x - (screenWidth / 2 - width / 2);
        return Math.max(0, x);
    }

    /** The stored vertical offset for a top edge at y under `anchor`. */
    public static int calculateOffsetY(int anchor, int y, int height, int screenHeight) {
        if (anchor == 2 || anchor == 3) return Math.max(0, screenHeight - height - y);
        if (anchor == 5) return y - (screenHeight / 2 - height / 2);
        return Math.max(0, y);
    }
}
