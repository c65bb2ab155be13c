// The stand-in Forge installer. A test builds an installer jar from these classes, an
// install_profile.json and the entries below (support/standin_forge.hpp), and the stand-in takes
// the form its profile has, refusing what the real installer of that form refuses:
//
// - The old form (a profile with `install` and `versionInfo`: Forge for 1.6 to 1.12.2 before
//   14.23.5) offers no client install into a folder that a launcher names. Its options are
//   --installServer [folder], --extract [folder] and --help; any other option, --installClient
//   among them, is refused with a usage text and exit status 1. Without options it would open its
//   window, which it cannot here (exit 1). The server install and the extraction are not stood in
//   for (exit 2).
// - The later form (`spec`, `processors`, `data`) takes --installClient <game folder>. It refuses a
//   game folder without launcher_profiles.json (exit 1), as the real one does. Otherwise it prints
//   a line to each stream, copies every entry under "payload/" of its jar into the game folder (the
//   version folder and the libraries it makes), and ends with the exit status that the entry
//   "standin/exit-code" holds (0 without it). With the entry "standin/hang" it waits two minutes
//   before it writes anything.
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public class StandinForgeInstaller {
    public static void main(String[] args) throws Exception {
        Path jar = Paths.get(StandinForgeInstaller.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        try (ZipFile zip = new ZipFile(jar.toFile())) {
            ZipEntry profileEntry = zip.getEntry("install_profile.json");
            if (profileEntry == null) {
                System.err.println("Corrupt installer: no install_profile.json");
                System.exit(1);
            }
            String profile = new String(read(zip, profileEntry), StandardCharsets.UTF_8);
            if (profile.contains("\"versionInfo\"") && profile.contains("\"install\""))
                System.exit(legacy(args));
            System.exit(modern(args, zip, jar));
        }
    }

    static byte[] read(ZipFile zip, ZipEntry entry) throws Exception {
        try (InputStream in = zip.getInputStream(entry)) {
            return in.readAllBytes();
        }
    }

    static void legacyUsage(PrintStream out) {
        out.println("Option                  Description");
        out.println("------                  -----------");
        out.println("--extract [File]        Extract the contained jar file");
        out.println("--help                  Help");
        out.println("--installServer [File]  Install a server to the current directory");
    }

    static int legacy(String[] args) {
        if (args.length == 0) {
            System.err.println("java.awt.HeadlessException: the installer's window cannot be shown");
            return 1;
        }
        String option = args[0];
        if (option.equals("--help")) {
            legacyUsage(System.out);
            return 0;
        }
        if (option.equals("--installServer") || option.equals("--extract")) {
            System.err.println("The stand-in installer does not install servers or extract its jar");
            return 2;
        }
        String name = option.replaceFirst("^--?", "");
        System.err.println("Exception in thread \"main\" joptsimple.UnrecognizedOptionException: '" + name
                           + "' is not a recognized option");
        legacyUsage(System.err);
        return 1;
    }

    static int modern(String[] args, ZipFile zip, Path jar) throws Exception {
        if (args.length != 2 || !args[0].equals("--installClient")) {
            System.err.println("Usage: --installClient <folder> | --installServer <folder> | --extract <folder>");
            return 1;
        }
        Path game = Paths.get(args[1]);
        if (!Files.exists(game.resolve("launcher_profiles.json"))) {
            System.err.println("There is no minecraft launcher profile in " + game
                               + ", you need to run the launcher first!");
            return 1;
        }
        String file = jar.getFileName().toString();
        String release = file.replaceFirst("^forge-", "").replaceFirst("-installer\\.jar$", "");
        System.out.println("Installing Forge " + release + " in " + Paths.get("").toAbsolutePath());
        System.err.println("installer warning \u00e9");
        if (zip.getEntry("standin/hang") != null) Thread.sleep(120000);
        for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
            ZipEntry entry = e.nextElement();
            if (!entry.getName().startsWith("payload/") || entry.isDirectory()) continue;
            Path target = game.resolve(entry.getName().substring("payload/".length()));
            Files.createDirectories(target.getParent());
            try (InputStream in = zip.getInputStream(entry)) {
                Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
            }
        }
        ZipEntry code = zip.getEntry("standin/exit-code");
        return code == null ? 0 : Integer.parseInt(new String(read(zip, code), StandardCharsets.UTF_8).trim());
    }
}
