import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The game's names for one game version, read from companion/mappings/VERSION:
 *
 *   named-intermediary.tiny     readable (named) and intermediary names of classes, fields and methods
 *   intermediary-members.txt    every class, field and method the game has, in intermediary names
 *   extra-names.txt             members the readable table leaves out (enum constants), added by hand
 *
 * The readable table lists a member only under the class that first declares it, so a lookup for a
 * member reached through a subclass walks the class hierarchy (see {@link Hierarchy}).
 */
final class GameMappings {
    /** Readable class name to intermediary name, and back. */
    final Map<String, String> classToIntermediary = new HashMap<>();
    final Map<String, String> classToNamed = new HashMap<>();
    /** Per intermediary class: "name:descriptor" in readable names to the intermediary member name. */
    final Map<String, Map<String, String>> fieldNames = new HashMap<>();
    final Map<String, Map<String, String>> methodNames = new HashMap<>();
    /** Per intermediary class: the intermediary "name:descriptor" of members that keep their own name. */
    final Map<String, Set<String>> keptNames = new HashMap<>();
    /** The game's own classes and "owner.name:descriptor" of its fields and methods, intermediary. */
    final Set<String> gameClasses = new HashSet<>();
    final Set<String> gameFields = new HashSet<>();
    final Set<String> gameMethods = new HashSet<>();

    static GameMappings load(Path dir) throws IOException {
        GameMappings m = new GameMappings();
        List<String> tiny = Files.readAllLines(dir.resolve("named-intermediary.tiny"), StandardCharsets.UTF_8);
        if (tiny.isEmpty() || !tiny.get(0).equals("tiny\t2\t0\tintermediary\tnamed")) {
            throw new IOException(dir + ": named-intermediary.tiny is not a tiny v2 table from intermediary to named");
        }
        // Classes first: member descriptors are written in intermediary names and are translated below.
        for (String line : tiny) {
            String[] f = line.split("\t", -1);
            if (f.length == 3 && f[0].equals("c")) {
                m.classToIntermediary.put(f[2], f[1]);
                m.classToNamed.put(f[1], f[2]);
            }
        }
        String owner = null;
        for (String line : tiny.subList(1, tiny.size())) {
            String[] f = line.split("\t", -1);
            if (f[0].equals("c")) {
                owner = f[1];
            } else if (f.length == 5 && f[0].isEmpty() && owner != null) {
                String named = f[4] + ":" + m.namedDescriptor(f[2]);
                if (f[3].equals(f[4])) m.keptNames.computeIfAbsent(owner, k -> new HashSet<>()).add(f[3] + ":" + f[2]);
                if (f[1].equals("f")) m.fieldNames.computeIfAbsent(owner, k -> new HashMap<>()).put(named, f[3]);
                else if (f[1].equals("m")) m.methodNames.computeIfAbsent(owner, k -> new HashMap<>()).put(named, f[3]);
            }
        }
        for (String line : Files.readAllLines(dir.resolve("intermediary-members.txt"), StandardCharsets.UTF_8)) {
            String[] f = line.split("\t", -1);
            if (f[0].equals("c") && f.length == 2) m.gameClasses.add(f[1]);
            else if (f[0].equals("f") && f.length == 4) m.gameFields.add(f[1] + "." + f[2] + ":" + f[3]);
            else if (f[0].equals("m") && f.length == 4) m.gameMethods.add(f[1] + "." + f[2] + ":" + f[3]);
            else throw new IOException(dir + ": unreadable line in intermediary-members.txt: " + line);
        }
        for (String line : Files.readAllLines(dir.resolve("extra-names.txt"), StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            // f <readable owner> <readable name> <readable descriptor> <intermediary name>
            String[] f = line.split("\t", -1);
            String inter = m.classToIntermediary.get(f.length == 5 ? f[1] : "");
            if (!f[0].equals("f") || inter == null) throw new IOException(dir + ": unreadable line in extra-names.txt: " + line);
            m.fieldNames.computeIfAbsent(inter, k -> new HashMap<>()).put(f[2] + ":" + f[3], f[4]);
        }
        return m;
    }

    /** True for a class of the game, in either naming. */
    static boolean isGameClass(String internalName) {
        return internalName.startsWith("net/minecraft/") || internalName.startsWith("com/mojang/blaze3d/");
    }

    String intermediaryClass(String named) {
        return classToIntermediary.getOrDefault(named, named);
    }

    String namedClass(String intermediary) {
        return classToNamed.getOrDefault(intermediary, intermediary);
    }

    /**
     * A descriptor or a generic signature with every class name passed through `map`. Signatures are
     * parsed (not scanned for 'L'), so a type variable or type parameter named like a class is left alone.
     */
    static String mapTypes(String signature, java.util.function.UnaryOperator<String> map) {
        StringBuilder out = new StringBuilder(signature.length());
        int i = 0;
        if (signature.startsWith("<")) {
            out.append('<');
            i = 1;
            while (signature.charAt(i) != '>') {
                int colon = signature.indexOf(':', i);
                out.append(signature, i, colon);
                i = colon;
                while (i < signature.length() && signature.charAt(i) == ':') {
                    out.append(':');
                    ++i;
                    if ("LT[".indexOf(signature.charAt(i)) >= 0) i = mapType(signature, i, map, out);
                }
            }
            out.append('>');
            ++i;
        }
        while (i < signature.length()) {
            char c = signature.charAt(i);
            if (c == '(' || c == ')' || c == '^') {
                out.append(c);
                ++i;
            } else {
                i = mapType(signature, i, map, out);
            }
        }
        return out.toString();
    }

    /** One type of a signature from `i`; returns the index after it. */
    private static int mapType(String s, int i, java.util.function.UnaryOperator<String> map, StringBuilder out) {
        char c = s.charAt(i);
        if (c == '[') {
            out.append(c);
            return mapType(s, i + 1, map, out);
        }
        if (c == 'T') {
            int end = s.indexOf(';', i);
            out.append(s, i, end + 1);
            return end + 1;
        }
        if (c != 'L') {
            out.append(c);
            return i + 1;
        }
        int end = i + 1;
        while (";<.".indexOf(s.charAt(end)) < 0) ++end;
        String name = s.substring(i + 1, end);
        String mapped = map.apply(name);
        out.append('L').append(mapped);
        i = end;
        while (true) {
            c = s.charAt(i);
            if (c == ';') {
                out.append(';');
                return i + 1;
            } else if (c == '<') {
                out.append('<');
                ++i;
                while (s.charAt(i) != '>') {
                    char w = s.charAt(i);
                    if (w == '*') {
                        out.append(w);
                        ++i;
                    } else {
                        if (w == '+' || w == '-') {
                            out.append(w);
                            ++i;
                        }
                        i = mapType(s, i, map, out);
                    }
                }
                out.append('>');
                ++i;
            } else { // '.': an inner class of a parameterised outer class
                end = i + 1;
                while (";<.".indexOf(s.charAt(end)) < 0) ++end;
                String inner = s.substring(i + 1, end);
                String mappedInner = map.apply(name + "$" + inner);
                if (!mappedInner.startsWith(mapped + "$")) throw new IllegalArgumentException("cannot map " + name + "." + inner);
                out.append('.').append(mappedInner.substring(mapped.length() + 1));
                name = name + "$" + inner;
                mapped = mappedInner;
                i = end;
            }
        }
    }

    String namedDescriptor(String intermediaryDescriptor) {
        return mapTypes(intermediaryDescriptor, this::namedClass);
    }

    String intermediaryDescriptor(String namedDescriptor) {
        return mapTypes(namedDescriptor, this::intermediaryClass);
    }
}
