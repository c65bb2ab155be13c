/** The counting checks of the companion's test mains: every failure printed, exit status 1 when any failed. */
final class Checks {
    private static int failures = 0;
    private static int checks = 0;

    private Checks() {}

    static void check(boolean ok, String what) {
        ++checks;
        if (!ok) {
            ++failures;
            System.out.println("FAILED: " + what);
        }
    }

    static void equal(Object actual, Object expected, String what) {
        check(expected == null ? actual == null : expected.equals(actual), what + ": expected " + expected + ", got " + actual);
    }

    /** Prints the count and ends the run. */
    static void finish(String name) {
        System.out.println(name + ": " + checks + " checks, " + failures + " failures");
        System.exit(failures == 0 ? 0 : 1);
    }
}
