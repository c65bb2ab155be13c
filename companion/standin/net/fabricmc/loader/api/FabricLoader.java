package net.fabricmc.loader.api;

import java.nio.file.Path;

/**
 * Stand-in of the loader: only the configuration folder, settable by tests. The real loader is an
 * interface with a static accessor, so calls compile to interface method references.
 */
public interface FabricLoader {
    static FabricLoader getInstance() { return Holder.INSTANCE; }

    Path getConfigDir();

    static void setConfigDirForTest(Path dir) { Holder.INSTANCE.configDir = dir; }

    /** The one instance the stand-in hands out; not part of the real loader. */
    final class Holder implements FabricLoader {
        private static final Holder INSTANCE = new Holder();
        private Path configDir = Path.of(System.getProperty("tolvex.standin.configDir", "config"));

        @Override
        public Path getConfigDir() { return configDir; }
    }
}
