// Stands in for the game in launch tests: started by the real Java of the machine as the client's
// main class, it reports what it received and then behaves as its instructions say.
//
// Instructions come from the arguments "--standin-report <file>" (where the report goes) and
// "--standin-mode <mode>", or, when there is no mode argument, from the first line of
// "standin-control.txt" in the working folder. Modes:
//   exit:N          exit with code N
//   crash:N         write crash-reports/crash-<time>-client.txt and logs/latest.log, exit with N
//   log:N           write only logs/latest.log, exit with N
//   say:N           write two lines of an error to standard error (no log, no report), exit with N,
//                   as a game that fails before it opens its log
//   child           start a child process (another Java running this class in "wait" mode) and
//                   wait like "wait"; the report names the child's pid
//   wait            wait until the file "standin-release" appears in the working folder, then exit 0
//   after:MS:MODE   run for MS milliseconds first (after the report), then as MODE, for a game that
//                   passes the launcher's start check and ends (or crashes) afterwards
// The report (written to a temporary name, then renamed) holds lines "key=value": pid, cwd,
// maxHeap (bytes), child (when started), then one "arg=" line per argument with \\, \n, \r, \t
// and \f escaped. A benchmark that leaves "standin-main-request" in the working folder gets the time
// main() was entered, in milliseconds since the epoch, in "standin-main-at.txt".
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

public final class StandinGame {
    private static String escape(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray()) {
            switch (c) {
                case '\\': b.append("\\\\"); break;
                case '\n': b.append("\\n"); break;
                case '\r': b.append("\\r"); break;
                case '\t': b.append("\\t"); break;
                case '\f': b.append("\\f"); break;
                default: b.append(c);
            }
        }
        return b.toString();
    }

    private static void writeAtomically(Path target, String text) throws IOException {
        Path parent = target.toAbsolutePath().getParent();
        if (parent != null) Files.createDirectories(parent);
        Path tmp = target.resolveSibling(target.getFileName() + ".tmp");
        Files.write(tmp, text.getBytes(StandardCharsets.UTF_8));
        Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    // A test that ends without releasing the game (a failure, a removed temporary folder) must not
    // leave it running: it also ends when its working folder is gone or after ten minutes, counted
    // on the monotonic clock, so that a step of the system clock never ends a waiting game.
    private static final long LONGEST_WAIT_NS = 10L * 60 * 1000 * 1000 * 1000;

    private static void waitForRelease(Path cwd) throws InterruptedException {
        Path release = cwd.resolve("standin-release");
        long start = System.nanoTime();
        while (!Files.exists(release) && Files.isDirectory(cwd) && System.nanoTime() - start < LONGEST_WAIT_NS) Thread.sleep(20);
    }

    public static void main(String[] args) throws Exception {
        final long entered = System.currentTimeMillis();
        Path cwd = Paths.get("").toAbsolutePath();
        if (Files.exists(cwd.resolve("standin-main-request")))
            writeAtomically(cwd.resolve("standin-main-at.txt"), Long.toString(entered));
        String report = null;
        String mode = null;
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals("--standin-report")) report = args[i + 1];
            if (args[i].equals("--standin-mode")) mode = args[i + 1];
        }
        if (mode == null) {
            Path control = cwd.resolve("standin-control.txt");
            mode = Files.exists(control) ? Files.readAllLines(control, StandardCharsets.UTF_8).get(0).trim() : "exit:0";
        }

        Process child = null;
        if (mode.equals("child")) {
            String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
            String cp = System.getProperty("java.class.path");
            child = new ProcessBuilder(java, "-cp", cp, "StandinGame", "--standin-mode", "wait")
                        .directory(cwd.toFile()).inheritIO().start();
        }

        if (report != null) {
            StringBuilder b = new StringBuilder();
            b.append("pid=").append(ProcessHandle.current().pid()).append('\n');
            b.append("cwd=").append(escape(cwd.toString())).append('\n');
            b.append("maxHeap=").append(Runtime.getRuntime().maxMemory()).append('\n');
            if (child != null) b.append("child=").append(child.pid()).append('\n');
            for (String a : args) b.append("arg=").append(escape(a)).append('\n');
            writeAtomically(Paths.get(report), b.toString());
        }

        while (mode.startsWith("after:")) {
            int at = mode.indexOf(':', 6);
            Thread.sleep(Long.parseLong(mode.substring(6, at)));
            mode = mode.substring(at + 1);
        }
        int colon = mode.indexOf(':');
        String kind = colon < 0 ? mode : mode.substring(0, colon);
        int code = colon < 0 ? 0 : Integer.parseInt(mode.substring(colon + 1));
        switch (kind) {
            case "crash":
                writeAtomically(cwd.resolve("crash-reports").resolve("crash-" + System.nanoTime() + "-client.txt"),
                                "---- Minecraft Crash Report ----\nDescription: Stand-in crash\n");
                writeAtomically(cwd.resolve("logs").resolve("latest.log"), "[main/INFO]: stand-in log before crash\n");
                System.exit(code);
                break;
            case "log":
                writeAtomically(cwd.resolve("logs").resolve("latest.log"), "[main/ERROR]: stand-in log tail\n");
                System.exit(code);
                break;
            case "say":
                System.err.println("Exception in thread \"main\" java.lang.IllegalStateException: Stand-in failed to start");
                System.err.println("\tat StandinGame.main(StandinGame.java)");
                System.exit(code);
                break;
            case "child":
            case "wait":
                waitForRelease(cwd);
                System.exit(0);
                break;
            default:
                System.exit(code);
        }
    }
}
