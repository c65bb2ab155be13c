import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.lang.invoke.MethodType;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

/**
 * What the game would find missing when it links a packed companion jar, checked without the game:
 * every game class the jar names, every field and method it uses, and every game method it
 * overrides or implements with a lambda must exist, in intermediary names, in the game version's
 * list of members. A member reached through a subclass is looked for along the hierarchy of our
 * stand-ins (which mirror the game's for the classes the code touches) and of the jar's own classes.
 *
 * Members outside the game are left to their owners: the Java library's are looked up in the
 * running JDK, the loader's, Fabric API's and the mixin library's are not checked.
 */
final class LinkCheck {
    private static final Pattern GAME_CLASS = Pattern.compile("(?:net[/.]minecraft|com[/.]mojang[/.]blaze3d)[/.][A-Za-z0-9_/.$]+");

    private static final Pattern INTERMEDIARY_MEMBER = Pattern.compile("(?:method|field|comp)_[0-9]+");

    private LinkCheck() {}

    /** The class files of a jar, by entry name, in entry order. */
    static Map<String, ClassFile> classes(byte[] jar) throws IOException {
        Map<String, ClassFile> out = new LinkedHashMap<>();
        try (ZipInputStream zip = new ZipInputStream(new ByteArrayInputStream(jar))) {
            for (ZipEntry e; (e = zip.getNextEntry()) != null; ) {
                if (e.getName().endsWith(".class")) out.put(e.getName(), ClassFile.read(zip.readAllBytes()));
            }
        }
        return out;
    }

    /** The bytes of one entry of a jar, or null when the jar has no such entry. */
    static byte[] entry(byte[] jar, String name) throws IOException {
        try (ZipInputStream zip = new ZipInputStream(new ByteArrayInputStream(jar))) {
            for (ZipEntry e; (e = zip.getNextEntry()) != null; ) if (e.getName().equals(name)) return zip.readAllBytes();
        }
        return null;
    }

    /** The stand-ins' hierarchy (readable names) in intermediary names, with the jar's own classes added. */
    static Map<String, List<String>> hierarchy(GameMappings game, Map<String, List<String>> standins, Map<String, ClassFile> jar) {
        Map<String, List<String>> out = new HashMap<>();
        // Both namings, so that a jar packed without renaming is followed up its hierarchy too.
        out.putAll(standins);
        standins.forEach((c, up) -> out.put(game.intermediaryClass(c), up.stream().map(game::intermediaryClass).toList()));
        for (ClassFile c : jar.values()) Remapper.addTo(out, c);
        return out;
    }

    /**
     * The problems of a packed jar. `standins` gives the stand-ins' hierarchy and members (readable
     * names); a member of a library class the game extends is taken as there when its stand-in has it.
     */
    static List<String> check(byte[] jar, GameMappings game, Remapper standins) throws IOException {
        Map<String, ClassFile> classes = classes(jar);
        Map<String, ClassFile> own = new HashMap<>();
        for (ClassFile c : classes.values()) own.put(c.thisClass, c);
        Map<String, List<String>> hierarchy = hierarchy(game, standins.supertypes, classes);
        library = standins.declared;
        List<String> problems = new ArrayList<>();
        for (ClassFile c : classes.values()) {
            String where = c.thisClass + ": ";
            // Every game class named anywhere: in a class entry, a descriptor, a signature or a mixin's string.
            for (String text : c.texts()) {
                Matcher m = GAME_CLASS.matcher(text);
                while (m.find()) {
                    String name = m.group().replace('.', '/');
                    if (!game.gameClasses.contains(name)) problems.add(where + "names the class " + name + ", which the game does not have");
                }
            }
            for (int i = 1; i < c.pool.size(); ++i) {
                ClassFile.Entry e = c.pool.get(i);
                if (e == null) continue;
                if (e.tag == ClassFile.FIELD || e.tag == ClassFile.METHOD || e.tag == ClassFile.INTERFACE_METHOD) {
                    String owner = c.className(e.a);
                    ClassFile.Entry nat = c.pool.get(e.b);
                    String name = c.text(nat.a);
                    String descriptor = c.text(nat.b);
                    boolean field = e.tag == ClassFile.FIELD;
                    if (owner.startsWith("[") || !(GameMappings.isGameClass(owner) || own.containsKey(owner))) continue;
                    if (name.equals("<init>")) continue; // constructors are not listed; their types are checked above
                    String found = resolve(game, hierarchy, own, owner, name, descriptor, field);
                    if (found == null) {
                        problems.add(where + "uses " + (field ? "the field " : "the method ") + owner + "." + name + ":" + descriptor
                                + ", which the game does not have");
                    }
                } else if (e.tag == ClassFile.INVOKE_DYNAMIC) {
                    int[] bootstrap = c.bootstrapMethods.get(e.a);
                    ClassFile.Entry handle = c.pool.get(bootstrap[0]);
                    if (!c.className(c.pool.get(handle.a).a).equals("java/lang/invoke/LambdaMetafactory")) continue;
                    ClassFile.Entry nat = c.pool.get(e.b);
                    String indy = c.text(nat.b);
                    String type = indy.substring(indy.indexOf(')') + 2, indy.length() - 1);
                    String implemented = c.text(c.pool.get(bootstrap[1]).a);
                    if (GameMappings.isGameClass(type) && resolve(game, hierarchy, own, type, c.text(nat.a), implemented, false) == null) {
                        problems.add(where + "implements " + type + "." + c.text(nat.a) + ":" + implemented
                                + " with a lambda, which the game does not have");
                    }
                }
            }
            // A method meant to override a game method must carry its intermediary name and the game's
            // arguments, or the game never calls it.
            List<String> up = Remapper.ancestry(hierarchy, c.thisClass).stream().filter(GameMappings::isGameClass).toList();
            if (up.isEmpty()) continue;
            for (ClassFile.Use m : c.methods) {
                if ((m.access & (ClassFile.ACC_PRIVATE | ClassFile.ACC_STATIC)) != 0 || m.text.startsWith("<")) continue;
                if (INTERMEDIARY_MEMBER.matcher(m.text).matches()) {
                    if (resolve(game, hierarchy, Map.of(), c.superClass, m.text, m.descriptor, false) == null
                            && c.interfaces.stream().allMatch(i -> resolve(game, hierarchy, Map.of(), i, m.text, m.descriptor, false) == null)) {
                        problems.add(where + "declares " + m.text + m.descriptor + ", which overrides nothing in the game");
                    }
                    continue;
                }
                for (String g : up) {
                    for (Map.Entry<String, String> named : game.methodNames.getOrDefault(game.intermediaryClass(g), Map.of()).entrySet()) {
                        String key = named.getKey();
                        if (!key.startsWith(m.text + ":") || named.getValue().equals(m.text)) continue;
                        String how = key.equals(m.text + ":" + game.namedDescriptor(m.descriptor)) ? "" : " (with other arguments)";
                        problems.add(where + "declares " + m.text + m.descriptor + ", the readable name of " + game.intermediaryClass(g) + "." + named.getValue()
                                + how + ", so it overrides nothing in the game");
                    }
                }
            }
        }
        return problems.stream().distinct().toList();
    }

    /** The stand-ins' members of the check running now (library classes are looked up there). */
    private static Map<String, Map<String, Integer>> library = Map.of();

    /**
     * Where `owner.name:descriptor` is found: the class that has it, or null when it is nowhere
     * along the hierarchy. A library class the game builds on has it when its stand-in declares it.
     */
    static String resolve(GameMappings game, Map<String, List<String>> hierarchy, Map<String, ClassFile> own, String owner,
                          String name, String descriptor, boolean field) {
        for (String c : Remapper.ancestry(hierarchy, owner)) {
            String key = c + "." + name + ":" + descriptor;
            if (GameMappings.isGameClass(c)) {
                if ((field ? game.gameFields : game.gameMethods).contains(key)) return c;
                if (game.keptNames.getOrDefault(c, java.util.Set.of()).contains(name + ":" + descriptor)) return c;
            } else if (own.containsKey(c)) {
                for (ClassFile.Use m : field ? own.get(c).fields : own.get(c).methods) {
                    if (m.text.equals(name) && m.descriptor.equals(descriptor)) return c;
                }
            } else if (c.startsWith("java/")) {
                if (jdkHas(c, name, descriptor, field)) return c;
            } else if (library.getOrDefault(c, Map.of()).containsKey((field ? "f:" : "m:") + name + ":" + game.namedDescriptor(descriptor))) {
                return c;
            }
        }
        return null;
    }

    private static boolean jdkHas(String owner, String name, String descriptor, boolean field) {
        try {
            Class<?> type = Class.forName(owner.replace('/', '.'), false, LinkCheck.class.getClassLoader());
            if (field) {
                for (java.lang.reflect.Field f : type.getDeclaredFields()) {
                    if (f.getName().equals(name) && f.getType().descriptorString().equals(descriptor)) return true;
                }
            } else {
                for (java.lang.reflect.Method m : type.getDeclaredMethods()) {
                    String d = MethodType.methodType(m.getReturnType(), m.getParameterTypes()).toMethodDescriptorString();
                    if (m.getName().equals(name) && d.equals(descriptor)) return true;
                }
            }
        } catch (ClassNotFoundException e) {
            return false;
        }
        return false;
    }

    /**
     * Stand-in members that are not the game's: every field and method a game stand-in declares
     * (but the test aids `testAid` accepts) must exist in the game under the name the renaming gives
     * it, with its descriptor, or keep its name as a member the game inherits from Java or a library.
     * This keeps the stand-ins true to the game beyond what the jar happens to use today.
     */
    static List<String> standinProblems(List<ClassFile> standinClasses, GameMappings game, Remapper standins,
                                        Predicate<String> testAid) {
        library = standins.declared;
        Map<String, List<String>> hierarchy = hierarchy(game, standins.supertypes, Map.of());
        List<String> problems = new ArrayList<>();
        for (ClassFile c : standinClasses) {
            if (!GameMappings.isGameClass(c.thisClass)) continue;
            String owner = game.intermediaryClass(c.thisClass);
            if (!game.gameClasses.contains(owner)) {
                problems.add("stand-in " + c.thisClass + " is not a class of the game");
                continue;
            }
            boolean isEnum = "java/lang/Enum".equals(c.superClass);
            for (int pass = 0; pass < 2; ++pass) {
                boolean field = pass == 0;
                for (ClassFile.Use m : field ? c.fields : c.methods) {
                    String member = c.thisClass + "." + m.text + m.descriptor;
                    if ((m.access & (ClassFile.ACC_PRIVATE | 0x1000)) != 0 || m.text.startsWith("<") || testAid.test(member)) continue;
                    if (isEnum && (m.text.equals("values") || m.text.equals("valueOf"))) continue;
                    String name = field || (m.access & ClassFile.ACC_STATIC) != 0
                            ? declaredName(game, field, owner, m) : standins.mapMember(false, c.thisClass, m.text, m.descriptor);
                    String descriptor = game.intermediaryDescriptor(m.descriptor);
                    if (resolve(game, hierarchy, Map.of(), owner, name, descriptor, field) == null) {
                        problems.add("stand-in member " + member + " (" + owner + "." + name + descriptor + ") is not the game's");
                    }
                }
            }
        }
        return problems;
    }

    private static String declaredName(GameMappings game, boolean field, String owner, ClassFile.Use m) {
        Map<String, String> names = (field ? game.fieldNames : game.methodNames).get(owner);
        String mapped = names == null ? null : names.get(m.text + ":" + m.descriptor);
        return mapped == null ? m.text : mapped;
    }

    /** Every readable game name left in the jar's class files: class names anywhere, member names in references. */
    static List<String> readableNames(byte[] jar, GameMappings game) throws IOException {
        List<String> found = new ArrayList<>();
        for (ClassFile c : classes(jar).values()) {
            for (String text : c.texts()) {
                Matcher m = GAME_CLASS.matcher(text);
                while (m.find()) {
                    String name = m.group().replace('.', '/');
                    String inter = game.classToIntermediary.get(name);
                    if (inter != null && !inter.equals(name)) found.add(c.thisClass + ": " + name);
                }
            }
            for (int i = 1; i < c.pool.size(); ++i) {
                ClassFile.Entry e = c.pool.get(i);
                if (e == null || (e.tag != ClassFile.FIELD && e.tag != ClassFile.METHOD && e.tag != ClassFile.INTERFACE_METHOD)) continue;
                String owner = c.className(e.a);
                ClassFile.Entry nat = c.pool.get(e.b);
                String name = c.text(nat.a);
                Map<String, String> names = (e.tag == ClassFile.FIELD ? game.fieldNames : game.methodNames).get(owner);
                if (names == null) continue;
                String key = name + ":" + game.namedDescriptor(c.text(nat.b));
                if (names.containsKey(key) && !names.get(key).equals(name)) found.add(c.thisClass + ": " + owner + "." + name);
            }
        }
        return found;
    }

    /** One @Inject of a mixin in a packed jar. */
    record Injection(String mixin, String target, String selector, String handler, String descriptor, String signature,
                     boolean isStatic, Object require) {}

    static List<Injection> injections(byte[] jar) throws IOException {
        List<Injection> out = new ArrayList<>();
        for (ClassFile c : classes(jar).values()) {
            for (ClassFile.Use m : c.methods) {
                String key = m.text + ":" + m.descriptor;
                for (Map<String, Object> inject : c.injections.getOrDefault(key, List.of())) {
                    ClassFile.Use signature = c.methodSignatures.get(key);
                    Object selectors = inject.get("method");
                    for (Object selector : selectors instanceof List<?> list ? list : List.of(selectors)) {
                        out.add(new Injection(c.thisClass, c.mixinTargets.isEmpty() ? null : c.mixinTargets.get(0), String.valueOf(selector),
                                m.text, m.descriptor, signature == null ? null : signature.text,
                                (m.access & ClassFile.ACC_STATIC) != 0, inject.get("require")));
                    }
                }
            }
        }
        return out;
    }

    /**
     * Whether a handler fits the method it injects into (`targetDescriptor`): the target's arguments
     * (or none) and the callback, a returnable callback of the boxed result type for a method with a
     * result, and static exactly when the target is. Null when it fits, else why not.
     */
    static String handlerMismatch(Injection i, String targetDescriptor, boolean targetStatic) {
        String args = targetDescriptor.substring(1, targetDescriptor.indexOf(')'));
        String result = targetDescriptor.substring(targetDescriptor.indexOf(')') + 1);
        String callback = result.equals("V") ? "Lorg/spongepowered/asm/mixin/injection/callback/CallbackInfo;"
                                             : "Lorg/spongepowered/asm/mixin/injection/callback/CallbackInfoReturnable;";
        if (!i.descriptor().equals("(" + args + callback + ")V") && !i.descriptor().equals("(" + callback + ")V")) {
            return "handler " + i.handler() + i.descriptor() + " does not take the arguments of " + targetDescriptor + " and " + callback;
        }
        if (!result.equals("V")) {
            String boxed = switch (result) {
                case "Z" -> "Ljava/lang/Boolean;";
                case "I" -> "Ljava/lang/Integer;";
                case "J" -> "Ljava/lang/Long;";
                case "F" -> "Ljava/lang/Float;";
                case "D" -> "Ljava/lang/Double;";
                default -> result;
            };
            String expected = "CallbackInfoReturnable<" + boxed + ">";
            if (i.signature() == null || !i.signature().contains(expected)) {
                return "handler " + i.handler() + " takes " + i.signature() + ", not a " + expected;
            }
        }
        if (i.isStatic() != targetStatic) return "handler " + i.handler() + (i.isStatic() ? " is" : " is not") + " static";
        return null;
    }
}
