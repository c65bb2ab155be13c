import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;

/**
 * Renames the companion's compiled classes from the game's readable names, which its sources and
 * our stand-ins of the game use, to the intermediary names the mod loader runs the game under.
 *
 * A member is looked up along the class hierarchy: the readable table lists a member only under the
 * class that declares it first, while the code names it through the class it was reached by
 * (`player.getX()` is a call on the client player, declared by the entity). The hierarchy comes
 * from the stand-ins, which therefore have to mirror the game's for every class the code touches,
 * and from the companion's own classes (a screen's override of a game method is renamed too).
 */
final class Remapper {
    final GameMappings mappings;
    /** Readable class name to its superclass and interfaces, from the stand-ins and our own classes. */
    final Map<String, List<String>> supertypes;

    /** Per class of the stand-ins and our own: "f:name:descriptor" or "m:name:descriptor" of its members, with their access flags. */
    final Map<String, Map<String, Integer>> declared = new HashMap<>();

    Remapper(GameMappings mappings, Map<String, List<String>> supertypes) {
        this.mappings = mappings;
        this.supertypes = supertypes;
    }

    /** The renaming with the hierarchy and members of every class file under the given folders. */
    static Remapper of(GameMappings mappings, Path... dirs) throws IOException {
        Remapper r = new Remapper(mappings, new HashMap<>());
        for (ClassFile c : read(dirs)) {
            addTo(r.supertypes, c);
            Map<String, Integer> members = r.declared.computeIfAbsent(c.thisClass, k -> new HashMap<>());
            for (ClassFile.Use f : c.fields) members.put("f:" + f.text + ":" + f.descriptor, f.access);
            for (ClassFile.Use m : c.methods) members.put("m:" + m.text + ":" + m.descriptor, m.access);
        }
        return r;
    }

    static List<ClassFile> read(Path... dirs) throws IOException {
        List<ClassFile> out = new ArrayList<>();
        for (Path dir : dirs) {
            List<Path> files;
            try (Stream<Path> walk = Files.walk(dir)) {
                files = walk.filter(p -> p.toString().endsWith(".class")).sorted().toList();
            }
            for (Path file : files) out.add(ClassFile.read(Files.readAllBytes(file)));
        }
        return out;
    }

    /** The supertypes of every class file under the given folders. */
    static Map<String, List<String>> hierarchy(Path... dirs) throws IOException {
        Map<String, List<String>> out = new HashMap<>();
        for (ClassFile c : read(dirs)) addTo(out, c);
        return out;
    }

    static void addTo(Map<String, List<String>> hierarchy, ClassFile c) {
        List<String> up = new ArrayList<>();
        if (c.superClass != null) up.add(c.superClass);
        up.addAll(c.interfaces);
        hierarchy.put(c.thisClass, up);
    }

    /** `start` and every supertype of it, nearest first, each once. */
    static List<String> ancestry(Map<String, List<String>> hierarchy, String start) {
        List<String> order = new ArrayList<>();
        Set<String> seen = new HashSet<>();
        ArrayDeque<String> queue = new ArrayDeque<>(List.of(start));
        while (!queue.isEmpty()) {
            String c = queue.poll();
            if (!seen.add(c)) continue;
            order.add(c);
            queue.addAll(hierarchy.getOrDefault(c, List.of()));
        }
        return order;
    }

    String mapClass(String named) {
        return mappings.intermediaryClass(named);
    }

    String mapDescriptor(String named) {
        return mappings.intermediaryDescriptor(named);
    }

    /** The intermediary name of a field or method reached through `owner`; its own name if not a game member. */
    String mapMember(boolean field, String owner, String name, String descriptor) {
        if (name.startsWith("<")) return name;
        for (String c : ancestry(supertypes, owner)) {
            Map<String, String> names = (field ? mappings.fieldNames : mappings.methodNames).get(mappings.intermediaryClass(c));
            String mapped = names == null ? null : names.get(name + ":" + descriptor);
            if (mapped != null) return mapped;
            // A private or static member of our own is found before any game member of the same name further up.
            Integer access = declared.getOrDefault(c, Map.of()).get((field ? "f:" : "m:") + name + ":" + descriptor);
            if (access != null && (field || (access & (ClassFile.ACC_PRIVATE | ClassFile.ACC_STATIC)) != 0)) return name;
        }
        return name;
    }

    /**
     * A mixin's method selector ("name", or "name(descriptor)") in the class it applies to. Selectors
     * already written in intermediary names come back unchanged.
     */
    String mapSelector(String targetClass, String selector) {
        int paren = selector.indexOf('(');
        String name = paren < 0 ? selector : selector.substring(0, paren);
        String namedTarget = mappings.namedClass(mapClass(targetClass));
        if (paren >= 0) {
            String descriptor = mappings.namedDescriptor(mapDescriptor(selector.substring(paren)));
            return mapMember(false, namedTarget, name, descriptor) + mapDescriptor(descriptor);
        }
        String found = null;
        for (String c : ancestry(supertypes, namedTarget)) {
            Map<String, String> names = mappings.methodNames.get(mappings.intermediaryClass(c));
            if (names == null) continue;
            for (Map.Entry<String, String> e : names.entrySet()) {
                if (!e.getKey().startsWith(name + ":")) continue;
                if (found != null && !found.equals(e.getValue())) {
                    throw new IllegalArgumentException("mixin selector " + selector + " is ambiguous in " + targetClass);
                }
                found = e.getValue();
            }
            if (found != null) return found;
        }
        return name;
    }

    private String mapDeclared(boolean field, String owner, ClassFile.Use member) {
        if (field || (member.access & (ClassFile.ACC_PRIVATE | ClassFile.ACC_STATIC)) != 0) {
            Map<String, String> names = (field ? mappings.fieldNames : mappings.methodNames).get(mappings.intermediaryClass(owner));
            String mapped = names == null ? null : names.get(member.text + ":" + member.descriptor);
            return mapped == null ? member.text : mapped;
        }
        return mapMember(false, owner, member.text, member.descriptor);
    }

    /** The class file with every game name it uses in intermediary names. */
    byte[] remap(byte[] bytes) throws IOException {
        ClassFile c = ClassFile.read(bytes);
        String mixinTarget = c.mixinTargets.size() == 1 ? c.mixinTargets.get(0).replace('.', '/') : null;
        if (mixinTarget != null && mixinTarget.startsWith("L")) mixinTarget = mixinTarget.substring(1, mixinTarget.length() - 1);
        for (ClassFile.Use u : c.uses) {
            switch (u.kind) {
                case SAME -> { }
                // A declared member takes the game's name when it is (or overrides) a game member: the
                // stand-ins' own members, and our classes' overrides. Static and private members can
                // only be the declaring class's own.
                case FIELD_NAME -> u.text = mapDeclared(true, c.thisClass, u);
                case CLASS_NAME -> u.text = u.text.startsWith("[") ? mapDescriptor(u.text) : mapClass(u.text);
                case DESCRIPTOR -> u.text = mapDescriptor(u.text);
                case SIGNATURE -> u.text = GameMappings.mapTypes(u.text, this::mapClass);
                case METHOD_NAME -> u.text = mapDeclared(false, c.thisClass, u);
                case INNER_NAME -> {
                    String mapped = mapClass(u.context);
                    if (!mapped.equals(u.context)) u.text = mapped.substring(mapped.lastIndexOf('$') + 1);
                }
                case ANNOTATION_STRING -> {
                    if (u.context.equals("Lorg/spongepowered/asm/mixin/Mixin;targets")) {
                        u.text = mapClass(u.text.replace('.', '/')).replace('/', '.');
                    } else if (u.context.equals("Lorg/spongepowered/asm/mixin/injection/Inject;method")) {
                        if (mixinTarget == null) throw new IOException(c.thisClass + ": an injection needs exactly one mixin target");
                        u.text = mapSelector(mixinTarget, u.text);
                    } else if (u.context.equals("Lorg/spongepowered/asm/mixin/injection/At;target")) {
                        throw new IOException(c.thisClass + ": injection point targets are not renamed yet: " + u.text);
                    }
                }
                case MEMBER -> {
                    boolean field = c.pool.get(u.entry).tag == ClassFile.FIELD;
                    u.name = mapMember(field, u.context, u.name, u.descriptor);
                    u.descriptor = mapDescriptor(u.descriptor);
                }
                case INVOKE_DYNAMIC -> {
                    // A lambda's name is the method of the interface it implements, which may be the game's.
                    int[] bootstrap = c.bootstrapMethods.get(c.pool.get(u.entry).a);
                    ClassFile.Entry handle = c.pool.get(bootstrap[0]);
                    String factory = c.className(c.pool.get(handle.a).a);
                    if (factory.equals("java/lang/invoke/LambdaMetafactory")) {
                        String type = u.descriptor.substring(u.descriptor.indexOf(')') + 2, u.descriptor.length() - 1);
                        String implemented = c.text(c.pool.get(bootstrap[1]).a);
                        u.name = mapMember(false, type, u.name, implemented);
                    }
                    u.descriptor = mapDescriptor(u.descriptor);
                }
                case DYNAMIC -> u.descriptor = mapDescriptor(u.descriptor);
                case ENCLOSING_METHOD -> {
                    u.name = mapMember(false, u.context, u.name, u.descriptor);
                    u.descriptor = mapDescriptor(u.descriptor);
                }
            }
        }
        return c.write();
    }
}
