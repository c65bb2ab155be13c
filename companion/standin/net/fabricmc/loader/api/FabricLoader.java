package net.fabricmc.loader.api;

import java.nio.file.Path;

/** Stand-in of the loader: only the configuration folder, settable by tests. */
public final class FabricLoader {
    private static final FabricLoader INSTANCE = new FabricLoader();
    private Path configDir = Path.of(System.getProperty("tolvex.standin.configDir", "config"));

    public static FabricLoader getInstance() { return INSTANCE; }

    public Path getConfigDir() { return configDir; }

    public void setConfigDirForTest(Path dir) { configDir = dir; }
}
