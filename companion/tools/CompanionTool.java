import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.Deflater;
import java.util.zip.DeflaterOutputStream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * Build steps of the companion mod, run by CMake with the JDK's own java:
 *
 *   preprocess FLAG SRC OUT   copies the .java files of SRC to OUT, keeping the lines between
 *                             "//#if FLAG" and "//#else"/"//#endif" and dropping the other branch
 *                             (dropped lines become empty, so compiler line numbers still match)
 *   icon OUT                  writes the 64 x 64 RGBA mod icon
 *   jar OUT CLASSES RES MC JAVA COMPAT MAPPINGS STANDIN
 *                             packs one build: a fixed list of entries in a fixed order, every one
 *                             Deflate-compressed and dated 1980-01-01 00:00, so the same sources
 *                             always give the same bytes; class files get major version 44 + JAVA,
 *                             and every game name in them is renamed from the readable names of
 *                             the stand-ins (compiled in STANDIN) to the intermediary names the mod
 *                             loader uses, with the game version's tables in MAPPINGS
 *   remap MAPPINGS OUT IN...  renames every class file under the IN folders (the stand-ins, our
 *                             classes and their tests) into one tree OUT, so the tests can run
 *                             the renamed classes linked against renamed stand-ins
 *   trim FULL STANDIN_SRC MOD_SRC OUT
 *                             writes the game-version tables of OUT (companion/mappings/VERSION)
 *                             from the complete tables in FULL, keeping the classes that have a
 *                             stand-in or that a mixin of MOD_SRC names (run by hand when a
 *                             stand-in class is added)
 *   check JAR MAPPINGS STANDIN
 *                             prints every reference of the packed JAR that the game version does
 *                             not have (see LinkCheck); exit 1 when there is one
 *
 * It fails (exit 1) when the compiled classes are not exactly the expected twelve, so an extra
 * class (an anonymous class, a switch map) cannot slip into the archive unnoticed.
 */
public final class CompanionTool {
    private static final String PKG = "xyz/tolvexlauncher/companion/";
    private static final String[] CLASSES = {
        PKG + "TolvexCompanionClient.class",
        PKG + "config/TolvexConfig.class",
        PKG + "features/ZoomManager.class",
        PKG + "gui/TolvexHudEditorScreen$ElementType.class",
        PKG + "gui/TolvexHudEditorScreen.class",
        PKG + "gui/TolvexMenuScreen.class",
        PKG + "mixin/BossBarHudMixin.class",
        PKG + "mixin/GameMenuScreenMixin.class",
        PKG + "mixin/GameRendererMixin.class",
        PKG + "mixin/InGameHudMixin.class",
        PKG + "mixin/LightmapTextureManagerMixin.class",
        PKG + "mixin/WorldMixin.class",
    };
    private static final String[] LANGS = {"en_us", "cs_cz", "sk_sk"};

    public static void main(String[] args) throws IOException {
        if (args.length == 4 && args[0].equals("preprocess")) {
            preprocess(args[1], Path.of(args[2]), Path.of(args[3]));
        } else if (args.length == 2 && args[0].equals("icon")) {
            Files.write(Path.of(args[1]), icon());
        } else if (args.length == 9 && args[0].equals("jar")) {
            Remapper remapper = remapper(Path.of(args[7]), Path.of(args[8]), Path.of(args[2]));
            byte[] jar = jar(Path.of(args[2]), Path.of(args[3]), args[4], Integer.parseInt(args[5]), args[6], remapper);
            Path out = Path.of(args[1]);
            Files.createDirectories(out.toAbsolutePath().getParent());
            Path temp = out.resolveSibling(out.getFileName() + ".tmp");
            Files.write(temp, jar);
            Files.move(temp, out, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        } else if (args.length >= 4 && args[0].equals("remap")) {
            List<Path> in = java.util.Arrays.stream(args, 3, args.length).map(Path::of).toList();
            remapTree(GameMappings.load(Path.of(args[1])), Path.of(args[2]), in);
        } else if (args.length == 5 && args[0].equals("trim")) {
            trim(Path.of(args[1]), Path.of(args[2]), Path.of(args[3]), Path.of(args[4]));
        } else if (args.length == 4 && args[0].equals("check")) {
            GameMappings game = GameMappings.load(Path.of(args[2]));
            List<String> problems = LinkCheck.check(Files.readAllBytes(Path.of(args[1])), game, Remapper.of(game, Path.of(args[3])));
            problems.forEach(System.out::println);
            if (!problems.isEmpty()) System.exit(1);
        } else {
            System.err.println("usage: preprocess FLAG SRC OUT | icon OUT | jar OUT CLASSES RES MC JAVA COMPAT MAPPINGS STANDIN"
                    + " | remap MAPPINGS OUT IN... | trim FULL STANDIN_SRC MOD_SRC OUT | check JAR MAPPINGS STANDIN");
            System.exit(2);
        }
    }

    static void preprocess(String flag, Path src, Path out) throws IOException {
        List<Path> files;
        try (Stream<Path> walk = Files.walk(src)) {
            files = walk.filter(p -> p.toString().endsWith(".java")).sorted().toList();
        }
        for (Path file : files) {
            StringBuilder text = new StringBuilder();
            boolean inIf = false;
            boolean keep = true;
            int lineNo = 0;
            for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
                ++lineNo;
                String t = line.trim();
                if (t.startsWith("//#if ")) {
                    if (inIf) fail(file + ":" + lineNo + ": nested //#if");
                    inIf = true;
                    keep = t.substring(6).trim().equals(flag);
                    text.append('\n');
                } else if (t.equals("//#else")) {
                    if (!inIf) fail(file + ":" + lineNo + ": //#else without //#if");
                    keep = !keep;
                    text.append('\n');
                } else if (t.equals("//#endif")) {
                    if (!inIf) fail(file + ":" + lineNo + ": //#endif without //#if");
                    inIf = false;
                    keep = true;
                    text.append('\n');
                } else {
                    text.append(keep ? line : "").append('\n');
                }
            }
            if (inIf) fail(file + ": //#if without //#endif");
            Path target = out.resolve(src.relativize(file).toString());
            Files.createDirectories(target.getParent());
            byte[] bytes = text.toString().getBytes(StandardCharsets.UTF_8);
            // Leave an unchanged file alone, so the build tool sees nothing to recompile.
            if (!Files.exists(target) || !java.util.Arrays.equals(Files.readAllBytes(target), bytes)) Files.write(target, bytes);
        }
    }

    /** The renaming for one game version: its tables, and the hierarchy of the stand-ins and our classes. */
    static Remapper remapper(Path mappings, Path standin, Path classes) throws IOException {
        return Remapper.of(GameMappings.load(mappings), standin, classes);
    }

    /**
     * The jar of one build, in memory. `remapper` renames the game's names; null packs them as
     * compiled (only the tests do that, to show what the checks find in an unrenamed jar).
     */
    static byte[] jar(Path classes, Path resources, String mcVersion, int javaMajor, String compatibility, Remapper remapper)
            throws IOException {
        TreeSet<String> found = new TreeSet<>();
        try (Stream<Path> walk = Files.walk(classes)) {
            walk.filter(p -> p.toString().endsWith(".class") && p.toString().contains("xyz"))
                .forEach(p -> found.add(classes.relativize(p).toString().replace('\\', '/')));
        }
        TreeSet<String> expected = new TreeSet<>(List.of(CLASSES));
        if (!found.equals(expected)) fail("compiled classes " + found + " are not the expected " + expected);

        String manifest = String.join("\r\n",
                "Manifest-Version: 1.0",
                "Fabric-Jar-Type: classes",
                "Tolvex-Jar-Builder-Version: 1.0",
                // The class files are marked for the build's Java version, and the manifest says the same.
                "Build-Jdk-Spec: " + javaMajor,
                "Fabric-Minecraft-Version: " + mcVersion,
                "Fabric-Loader-Version: 0.16.10",
                "Fabric-Mixin-Version: 0.15.4+mixin.0.8.7",
                "Fabric-Mixin-Group: net.fabricmc",
                "Fabric-Mapping-Namespace: intermediary") + "\r\n\r\n";
        String mixins = Files.readString(resources.resolve("tolvex.mixins.json.in"), StandardCharsets.UTF_8)
                .replace("@COMPATIBILITY@", compatibility);
        if (remapper != null) {
            // The configuration names only our own classes today; a game class named there is renamed too.
            mixins = java.util.regex.Pattern.compile("net\\.minecraft\\.[A-Za-z0-9_.$]+").matcher(mixins)
                    .replaceAll(m -> java.util.regex.Matcher.quoteReplacement(
                            remapper.mapClass(m.group().replace('.', '/')).replace('/', '.')));
        }

        List<Object[]> entries = new ArrayList<>();
        entries.add(new Object[] {"META-INF/", null});
        entries.add(new Object[] {"META-INF/MANIFEST.MF", manifest.getBytes(StandardCharsets.UTF_8)});
        entries.add(new Object[] {"fabric.mod.json", Files.readAllBytes(resources.resolve("fabric.mod.json"))});
        entries.add(new Object[] {"tolvex.mixins.json", mixins.getBytes(StandardCharsets.UTF_8)});
        entries.add(new Object[] {"assets/", null});
        entries.add(new Object[] {"assets/tolvex/", null});
        entries.add(new Object[] {"assets/tolvex/icon.png", icon()});
        for (String namespace : new String[] {"tolvex", "tolvex-companion"}) {
            if (!namespace.equals("tolvex")) entries.add(new Object[] {"assets/" + namespace + "/", null});
            entries.add(new Object[] {"assets/" + namespace + "/lang/", null});
            for (String lang : LANGS) {
                entries.add(new Object[] {"assets/" + namespace + "/lang/" + lang + ".json",
                        Files.readAllBytes(resources.resolve("lang").resolve(lang + ".json"))});
            }
        }
        String lastDir = "";
        for (String dir : new String[] {"xyz/", "xyz/tolvexlauncher/"}) entries.add(new Object[] {dir, null});
        for (String name : CLASSES) {
            String dir = name.substring(0, name.lastIndexOf('/') + 1);
            if (!dir.equals(lastDir)) {
                entries.add(new Object[] {dir, null});
                lastDir = dir;
            }
            byte[] bytes = Files.readAllBytes(classes.resolve(name));
            if (remapper != null) bytes = remapper.remap(bytes);
            bytes[6] = 0;
            bytes[7] = (byte) (44 + javaMajor);
            entries.add(new Object[] {name, bytes});
        }

        ByteArrayOutputStream buffer = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(buffer)) {
            zip.setMethod(ZipOutputStream.DEFLATED);
            zip.setLevel(Deflater.BEST_COMPRESSION);
            for (Object[] e : entries) {
                ZipEntry entry = new ZipEntry((String) e[0]);
                entry.setTimeLocal(LocalDateTime.of(1980, 1, 1, 0, 0));
                entry.setMethod(ZipEntry.DEFLATED);
                zip.putNextEntry(entry);
                if (e[1] != null) zip.write((byte[]) e[1]);
                zip.closeEntry();
            }
        }
        return buffer.toByteArray();
    }

    static void remapTree(GameMappings mappings, Path out, List<Path> in) throws IOException {
        Remapper remapper = Remapper.of(mappings, in.toArray(Path[]::new));
        for (Path dir : in) {
            List<Path> files;
            try (Stream<Path> walk = Files.walk(dir)) {
                files = walk.filter(p -> p.toString().endsWith(".class")).sorted().toList();
            }
            for (Path file : files) {
                ClassFile c = ClassFile.read(Files.readAllBytes(file));
                Path target = out.resolve(remapper.mapClass(c.thisClass) + ".class");
                Files.createDirectories(target.getParent());
                Files.write(target, remapper.remap(Files.readAllBytes(file)));
            }
        }
    }

    /**
     * Cuts the complete game tables (about 10 MB a version) down to the classes the companion can
     * reach: those with a stand-in, their nested classes, and the classes its mixins name.
     */
    static void trim(Path full, Path standinSources, Path modSources, Path out) throws IOException {
        java.util.Set<String> named = new java.util.TreeSet<>();
        try (Stream<Path> walk = Files.walk(standinSources)) {
            walk.filter(p -> p.toString().endsWith(".java"))
                .map(p -> standinSources.relativize(p).toString().replace('\\', '/').replaceAll("\\.java$", ""))
                .filter(GameMappings::isGameClass)
                .forEach(named::add);
        }
        java.util.Set<String> keep = new java.util.TreeSet<>();
        try (Stream<Path> walk = Files.walk(modSources)) {
            for (Path p : walk.filter(p -> p.toString().endsWith(".java")).sorted().toList()) {
                java.util.regex.Matcher m = java.util.regex.Pattern.compile("net\\.minecraft\\.class_[0-9]+")
                        .matcher(Files.readString(p, StandardCharsets.UTF_8));
                while (m.find()) keep.add(m.group().replace('.', '/'));
            }
        }
        List<String> tiny = Files.readAllLines(full.resolve("named-intermediary.tiny"), StandardCharsets.UTF_8);
        for (String line : tiny) {
            String[] f = line.split("\t", -1);
            if (f.length != 3 || !f[0].equals("c")) continue;
            for (String n : named) if (f[2].equals(n) || f[2].startsWith(n + "$")) keep.add(f[1]);
        }
        StringBuilder trimmed = new StringBuilder(tiny.get(0)).append('\n');
        boolean in = false;
        for (String line : tiny.subList(1, tiny.size())) {
            if (line.startsWith("c\t")) in = keep.contains(line.split("\t", -1)[1]);
            if (in) trimmed.append(line).append('\n');
        }
        StringBuilder members = new StringBuilder();
        for (String line : Files.readAllLines(full.resolve("intermediary-members.txt"), StandardCharsets.UTF_8)) {
            if (keep.contains(line.split("\t", -1)[1])) members.append(line).append('\n');
        }
        Files.createDirectories(out);
        Files.writeString(out.resolve("named-intermediary.tiny"), trimmed, StandardCharsets.UTF_8);
        Files.writeString(out.resolve("intermediary-members.txt"), members, StandardCharsets.UTF_8);
    }

    /**
     * The mod icon: a dark rounded tile with a green "T" and a lighter top-left edge, 64 x 64,
     * 8-bit RGBA, written as a PNG by hand (fixed filter and compression, so the bytes repeat).
     */
    static byte[] icon() throws IOException {
        int size = 64;
        ByteArrayOutputStream raw = new ByteArrayOutputStream();
        for (int y = 0; y < size; ++y) {
            raw.write(0); // filter: none
            for (int x = 0; x < size; ++x) {
                int[] rgba = pixel(x, y, size);
                for (int c : rgba) raw.write(c);
            }
        }
        ByteArrayOutputStream idat = new ByteArrayOutputStream();
        Deflater deflater = new Deflater(Deflater.BEST_COMPRESSION);
        try (DeflaterOutputStream z = new DeflaterOutputStream(idat, deflater)) {
            z.write(raw.toByteArray());
        }
        deflater.end();
        ByteArrayOutputStream png = new ByteArrayOutputStream();
        png.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
        ByteArrayOutputStream ihdr = new ByteArrayOutputStream();
        writeInt(ihdr, size);
        writeInt(ihdr, size);
        ihdr.write(new byte[] {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, adaptive filters, no interlace
        chunk(png, "IHDR", ihdr.toByteArray());
        chunk(png, "IDAT", idat.toByteArray());
        chunk(png, "IEND", new byte[0]);
        return png.toByteArray();
    }

    private static int[] pixel(int x, int y, int size) {
        int r = 10; // corner radius
        int cx = Math.min(Math.max(x, r), size - 1 - r);
        int cy = Math.min(Math.max(y, r), size - 1 - r);
        double d = Math.hypot(x - cx, y - cy);
        if (d > r) return new int[] {0, 0, 0, 0};
        int alpha = d > r - 1 ? (int) Math.round(255 * (r - d)) : 255;
        boolean bar = y >= 14 && y < 24 && x >= 14 && x < 50;
        boolean stem = y >= 24 && y < 52 && x >= 27 && x < 37;
        if (bar || stem) return new int[] {0x5B, 0x9A, 0x3A, alpha};
        int shade = (x + y) < 24 ? 0x24 : 0x14;
        return new int[] {shade, shade, shade, alpha};
    }

    private static void chunk(OutputStream out, String type, byte[] data) throws IOException {
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        body.write(type.getBytes(StandardCharsets.US_ASCII));
        body.write(data);
        CRC32 crc = new CRC32();
        crc.update(body.toByteArray());
        ByteArrayOutputStream len = new ByteArrayOutputStream();
        writeInt(len, data.length);
        out.write(len.toByteArray());
        out.write(body.toByteArray());
        ByteArrayOutputStream sum = new ByteArrayOutputStream();
        writeInt(sum, (int) crc.getValue());
        out.write(sum.toByteArray());
    }

    private static void writeInt(OutputStream out, int v) throws IOException {
        out.write(new byte[] {(byte) (v >>> 24), (byte) (v >>> 16), (byte) (v >>> 8), (byte) v});
    }

    private static void fail(String message) {
        System.err.println("CompanionTool: " + message);
        System.exit(1);
    }
}
