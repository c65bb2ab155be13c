import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * What a name alone cannot tell about a packed jar, checked against the recorded shapes of the
 * types and members it uses outside the JDK (the game, the loader, Fabric API, the mixin library,
 * Gson): a class is linked as a class and an interface as an interface (Methodref or
 * InterfaceMethodref, invokevirtual or invokeinterface), static members with the static
 * instructions and instance members with the others, annotations sit in the attribute their library
 * reads, a lambda implements its interface's single abstract method, a method carrying a game
 * method's name overrides one, and a mixin handler is static where its target is. Of the mod's
 * descriptor and mixin configuration: each entry point is a class the loader can make and call
 * through its key's interface, and the compatibility level is one the mixin library knows that
 * admits the class files.
 *
 * The shapes are the tab-separated facts under `companion/shapes/<game version>/`: subject,
 * property, value, and the repository, file:line and commit the fact was read from. A reference the
 * facts do not cover is reported as well, so that a new use cannot pass unchecked.
 */
final class ApiShapes {
    private static final String[] JDK = {"java/", "javax/", "jdk/", "sun/"};
    private static final Pattern INTERMEDIARY = Pattern.compile("(?:method|field|comp)_[0-9]+");
    private static final Pattern CLASS_IN_DESCRIPTOR = Pattern.compile("L([^;<>]+);");
    private static final Pattern JAVA_LEVEL = Pattern.compile("JAVA_([0-9]+)");
    private static final String DESCRIPTOR = "fabric.mod.json";
    private static final String MIXIN = "Lorg/spongepowered/asm/mixin/Mixin;";
    private static final String INJECT = "Lorg/spongepowered/asm/mixin/injection/Inject;";
    private static final String CALLBACK_INFO = "Lorg/spongepowered/asm/mixin/injection/callback/CallbackInfo;";
    private static final String CALLBACK_INFO_RETURNABLE = "Lorg/spongepowered/asm/mixin/injection/callback/CallbackInfoReturnable;";
    private static final Map<Integer, String> MEMBER_OPS = Map.of(0xB2, "getstatic", 0xB3, "putstatic", 0xB4, "getfield", 0xB5, "putfield",
            0xB6, "invokevirtual", 0xB7, "invokespecial", 0xB8, "invokestatic", 0xB9, "invokeinterface");
    private static final String[] HANDLE_OPS = {null, "getfield", "getstatic", "putfield", "putstatic", "invokevirtual", "invokestatic",
            "invokespecial", "invokespecial", "invokeinterface"};

    private ApiShapes() {}

    /** The facts of one target: subject, then property, then value and origin. */
    static final class Facts {
        final Map<String, Map<String, String[]>> by = new LinkedHashMap<>();

        /** Reads fact files (seven tab-separated columns; `#` lines are comments); later files add to earlier ones. */
        static Facts read(Path... files) throws IOException {
            Facts f = new Facts();
            for (Path file : files) {
                int n = 0;
                for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
                    ++n;
                    if (line.startsWith("#") || line.isBlank()) continue;
                    String[] p = line.split("\t", -1);
                    if (p.length != 7) throw new IOException(file + ":" + n + ": " + p.length + " columns, 7 expected");
                    f.put(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
                }
            }
            return f;
        }

        void put(String subject, String property, String value, String repository, String path, String commit, String note) {
            by.computeIfAbsent(subject, k -> new LinkedHashMap<>()).put(property, new String[] {value, repository, path, commit, note});
        }

        /** A copy with one fact's value changed (its origin kept), for showing that a fault is caught. */
        Facts with(String subject, String property, String value) {
            Facts f = new Facts();
            by.forEach((s, props) -> props.forEach((p, row) -> f.put(s, p, row[0], row[1], row[2], row[3], row[4])));
            String[] old = f.by.get(subject).get(property);
            if (value == null) f.by.get(subject).remove(property);
            else old[0] = value;
            return f;
        }

        String get(String subject, String property) {
            String[] row = by.getOrDefault(subject, Map.of()).get(property);
            return row == null ? null : row[0];
        }

        String origin(String subject, String property) {
            String[] row = by.getOrDefault(subject, Map.of()).get(property);
            return row == null ? "no fact" : row[1] + " " + row[2] + " @" + row[3].substring(0, Math.min(12, row[3].length()));
        }

        List<String> methodsNamed(String owner, String name) {
            String prefix = owner + "." + name + "(";
            return by.keySet().stream().filter(s -> s.startsWith(prefix) && !s.endsWith("(*)")).toList();
        }
    }

    /** One finding: a reference that does not fit the facts (a fault), or one the facts do not cover. */
    record Finding(boolean fault, String where, String what, List<String> origins) {
        @Override
        public String toString() {
            return (fault ? "FAULT " : "NOFACT ") + where + ": " + what + (origins.isEmpty() ? "" : " [" + String.join("; ", origins) + "]");
        }
    }

    /**
     * Every finding for a packed jar against one target's facts: its classes, and what the loader
     * needs of the mod's descriptor and of the mixin configurations it lists.
     */
    static List<Finding> check(byte[] jar, Facts facts) throws IOException {
        Checker k = new Checker(LinkCheck.classes(jar), facts);
        k.run();
        k.mod(jar);
        return List.copyOf(new LinkedHashSet<>(k.findings));
    }

    private static boolean jdk(String name) {
        for (String p : JDK) if (name.startsWith(p)) return true;
        return false;
    }

    /** The argument descriptors and the result of a method descriptor. */
    static List<String> arguments(String descriptor) {
        List<String> out = new ArrayList<>();
        int i = 1;
        while (descriptor.charAt(i) != ')') {
            int j = i;
            while (descriptor.charAt(j) == '[') ++j;
            j = descriptor.charAt(j) == 'L' ? descriptor.indexOf(';', j) + 1 : j + 1;
            out.add(descriptor.substring(i, j));
            i = j;
        }
        return out;
    }

    static String result(String descriptor) {
        return descriptor.substring(descriptor.indexOf(')') + 1);
    }

    /** The classes a mixin applies to, as internal names. */
    static List<String> mixinTargets(ClassFile c) {
        return c.mixinTargets.stream().map(t -> (t.startsWith("L") && t.endsWith(";") ? t.substring(1, t.length() - 1) : t).replace('.', '/')).toList();
    }

    private static final class Checker {
        final Map<String, ClassFile> classes = new LinkedHashMap<>();
        final Facts f;
        final List<Finding> findings = new ArrayList<>();

        Checker(Map<String, ClassFile> jarClasses, Facts facts) {
            for (ClassFile c : jarClasses.values()) classes.put(c.thisClass, c);
            f = facts;
        }

        void fault(String where, String what, String... origins) {
            findings.add(new Finding(true, where, what, List.of(origins).stream().filter(o -> o != null).toList()));
        }

        void missing(String where, String subject) {
            findings.add(new Finding(false, where, "no fact for " + subject, List.of()));
        }

        boolean outside(String name) {
            name = name.replaceFirst("^\\[+", "");
            if (name.startsWith("L") && name.endsWith(";")) name = name.substring(1, name.length() - 1);
            return name.length() > 1 && !jdk(name) && !classes.containsKey(name);
        }

        boolean isMixin(ClassFile c) {
            return !mixinTargets(c).isEmpty();
        }

        String superOf(String t) {
            if (classes.containsKey(t)) return classes.get(t).superClass;
            String s = f.get(t, "super");
            return s == null || s.equals("-") ? null : s;
        }

        List<String> interfacesOf(String t) {
            if (classes.containsKey(t)) return classes.get(t).interfaces;
            String s = f.get(t, "interfaces");
            return s == null || s.equals("-") ? List.of() : List.of(s.split(","));
        }

        List<String> superclasses(String t) {
            List<String> out = new ArrayList<>();
            while (t != null && !out.contains(t)) {
                out.add(t);
                t = superOf(t);
            }
            return out;
        }

        Set<String> allSupertypes(String t) {
            Set<String> out = new LinkedHashSet<>();
            List<String> todo = new ArrayList<>(List.of(t));
            while (!todo.isEmpty()) {
                String x = todo.remove(todo.size() - 1);
                if (!out.add(x)) continue;
                String s = superOf(x);
                if (s != null) todo.add(s);
                todo.addAll(interfacesOf(x));
            }
            return out;
        }

        String kind(String t) {
            if (classes.containsKey(t)) return kindOf(classes.get(t).access);
            return f.get(t, "kind");
        }

        /**
         * Where resolution of a member named through one of the jar's classes leaves the jar: the
         * first outside class (or a mixin's target) as [outside, null], or [null, declaring class].
         */
        String[] firstOutside(String owner, String name, String descriptor, boolean field) {
            Set<String> seen = new java.util.HashSet<>();
            String cur = owner;
            while (cur != null && classes.containsKey(cur) && seen.add(cur)) {
                ClassFile c = classes.get(cur);
                for (ClassFile.Use m : field ? c.fields : c.methods) {
                    if (m.text.equals(name) && m.descriptor.equals(descriptor)) return new String[] {null, cur};
                }
                if (isMixin(c)) return new String[] {mixinTargets(c).get(0), null};
                cur = c.superClass;
            }
            if (cur != null && outside(cur)) return new String[] {cur, null};
            for (String c = owner; c != null && classes.containsKey(c); c = classes.get(c).superClass) {
                for (String i : classes.get(c).interfaces) if (outside(i)) return new String[] {i, null};
            }
            return new String[] {null, null};
        }

        void run() {
            types();
            for (ClassFile c : classes.values()) checkClass(c);
            for (ClassFile c : classes.values()) if (isMixin(c)) checkMixin(c);
        }

        /** Every outside type the jar names must exist. */
        void types() {
            Map<String, String> named = new LinkedHashMap<>();
            for (ClassFile c : classes.values()) {
                List<String> texts = new ArrayList<>();
                for (int i = 1; i < c.pool.size(); ++i) {
                    ClassFile.Entry e = c.pool.get(i);
                    if (e == null) continue;
                    if (e.tag == ClassFile.CLASS) {
                        String n = c.text(e.a);
                        texts.add(n.startsWith("[") ? n : "L" + n + ";");
                    } else if (e.tag == ClassFile.NAME_AND_TYPE) {
                        texts.add(c.text(e.b));
                    } else if (e.tag == ClassFile.METHOD_TYPE) {
                        texts.add(c.text(e.a));
                    }
                }
                for (ClassFile.Use m : c.fields) texts.add(m.descriptor);
                for (ClassFile.Use m : c.methods) texts.add(m.descriptor);
                for (ClassFile.Annotation a : c.annotations) texts.add(a.type());
                for (String t : mixinTargets(c)) texts.add("L" + t + ";");
                for (String text : texts) {
                    Matcher m = CLASS_IN_DESCRIPTOR.matcher(text);
                    while (m.find()) if (outside(m.group(1))) named.putIfAbsent(m.group(1), c.thisClass);
                }
            }
            named.forEach((type, where) -> {
                String k = f.get(type, "kind");
                if (k == null) missing(where, type);
                else if (k.equals("none")) fault(where, "names " + type + ", which does not exist here (NoClassDefFoundError)", f.origin(type, "kind"));
            });
        }

        void checkClass(ClassFile c) {
            String javaMajor = f.get("runtime", "java-major");
            if (javaMajor != null && c.major - 44 > Integer.parseInt(javaMajor)) {
                fault(c.thisClass, "class file version " + c.major + " (Java " + (c.major - 44) + ") is newer than the game's Java " + javaMajor
                        + " (UnsupportedClassVersionError)", f.origin("runtime", "java-major"));
            }
            if (c.superClass != null && outside(c.superClass)) {
                String k = f.get(c.superClass, "kind");
                if (k != null && !k.equals("class") && !k.equals("none")) {
                    fault(c.thisClass, "extends " + c.superClass + ", which is " + article(k) + " " + k + ", not a class (IncompatibleClassChangeError)",
                            f.origin(c.superClass, "kind"));
                }
                if ("yes".equals(f.get(c.superClass, "final"))) {
                    fault(c.thisClass, "extends " + c.superClass + ", which is final (VerifyError)", f.origin(c.superClass, "final"));
                }
            }
            for (String i : c.interfaces) {
                String k = outside(i) ? f.get(i, "kind") : null;
                if (k != null && !k.equals("interface") && !k.equals("annotation") && !k.equals("none")) {
                    fault(c.thisClass, "implements " + i + ", which is " + article(k) + " " + k + ", not an interface (IncompatibleClassChangeError)",
                            f.origin(i, "kind"));
                }
            }
            if ((c.access & (ClassFile.ACC_ABSTRACT | ClassFile.ACC_INTERFACE)) == 0 && !isMixin(c)) implemented(c);
            for (ClassFile.Use m : c.methods) {
                String key = m.text + ":" + m.descriptor;
                String where = c.thisClass + "." + m.text + m.descriptor;
                override(c, m, where);
                for (ClassFile.Instruction insn : c.instructions(key)) {
                    String op = MEMBER_OPS.get(insn.opcode());
                    if (op != null) {
                        ClassFile.Entry ref = c.pool.get(insn.constant());
                        ClassFile.Entry nat = c.pool.get(ref.b);
                        member(c, where, op, ref.tag, c.className(ref.a), c.text(nat.a), c.text(nat.b));
                    } else if (insn.opcode() == 0xBA) {
                        lambda(c, where, c.pool.get(insn.constant()));
                    }
                }
            }
            for (ClassFile.Annotation a : c.annotations) {
                annotation(a.holder() == null ? c.thisClass : c.thisClass + "." + a.holder().replace(":", ""), a);
            }
        }

        /** What the loader needs of the descriptor `fabric.mod.json` and of the mixin configurations it lists. */
        void mod(byte[] jar) throws IOException {
            Map<String, Object> descriptor = jsonEntry(jar, DESCRIPTOR, "the jar");
            if (descriptor == null) return;
            entrypoints(descriptor);
            Object listed = descriptor.get("mixins");
            for (Object e : listed instanceof List<?> list ? list : List.of()) {
                Object name = e instanceof Map<?, ?> m ? m.get("config") : e;
                if (name instanceof String config) mixinConfig(jar, config);
                else fault(DESCRIPTOR, "a mixins entry names no configuration: " + e);
            }
        }

        /** A JSON object entry of the jar, or null once it is reported missing or unreadable. */
        @SuppressWarnings("unchecked")
        Map<String, Object> jsonEntry(byte[] jar, String name, String listedBy) throws IOException {
            byte[] bytes = LinkCheck.entry(jar, name);
            if (bytes == null) {
                fault(listedBy, name + " is not in the jar, so the loader stops");
                return null;
            }
            try {
                if (Json.parse(new String(bytes, StandardCharsets.UTF_8)) instanceof Map<?, ?> object) return (Map<String, Object>) object;
                fault(name, "is not a JSON object, so the loader stops");
            } catch (IOException e) {
                fault(name, "is not JSON (" + e.getMessage() + "), so the loader stops");
            }
            return null;
        }

        /**
         * Each entry point as the loader's default language adapter makes it: it loads the class,
         * requires it to implement the interface its key is called through, and calls
         * getDeclaredConstructor().newInstance(), which needs a public class that is not abstract
         * with a public constructor without arguments. Anything else stops the game at start-up.
         */
        void entrypoints(Map<String, Object> descriptor) {
            if (!(descriptor.get("entrypoints") instanceof Map<?, ?> keys)) return; // a mod may have none
            for (Map.Entry<?, ?> key : keys.entrySet()) {
                String fact = "entrypoint:" + key.getKey();
                String iface = f.get(fact, "interface");
                for (Object e : key.getValue() instanceof List<?> list ? list : List.of(key.getValue())) {
                    Object value = e instanceof Map<?, ?> m ? m.get("value") : e;
                    Object adapter = e instanceof Map<?, ?> m ? m.get("adapter") : null;
                    String what = "entrypoint " + key.getKey() + " " + value + ": ";
                    if (iface == null) {
                        missing(DESCRIPTOR, fact);
                        continue;
                    }
                    if (!(value instanceof String name) || name.contains("::") || (adapter != null && !"default".equals(adapter))) {
                        missing(DESCRIPTOR, what + "an entry point other than a class made by the default adapter");
                        continue;
                    }
                    String type = name.replace('.', '/');
                    ClassFile c = classes.get(type);
                    if (c == null) {
                        fault(DESCRIPTOR, what + "the class is not in the jar (ClassNotFoundException at start-up)");
                        continue;
                    }
                    if (!allSupertypes(type).contains(iface)) {
                        fault(DESCRIPTOR, what + type + " does not implement " + iface + ", the interface the loader calls " + key.getKey()
                                + " entry points through (the loader stops at start-up)", f.origin(fact, "interface"));
                    }
                    if ((c.access & (ClassFile.ACC_INTERFACE | ClassFile.ACC_ABSTRACT)) != 0) {
                        fault(DESCRIPTOR, what + type + " is abstract, so the loader cannot make one (InstantiationException at start-up)");
                    }
                    if ((c.access & ClassFile.ACC_PUBLIC) == 0) {
                        fault(DESCRIPTOR, what + type + " is not public, so the loader may not make one (IllegalAccessException at start-up)");
                    }
                    ClassFile.Use constructor = c.methods.stream().filter(m -> m.text.equals("<init>") && m.descriptor.equals("()V")).findFirst().orElse(null);
                    if (constructor == null) {
                        fault(DESCRIPTOR, what + type + " has no constructor without arguments (NoSuchMethodException at start-up)");
                    } else if ((constructor.access & ClassFile.ACC_PUBLIC) == 0) {
                        fault(DESCRIPTOR, what + "the constructor without arguments of " + type + " is not public (IllegalAccessException at start-up)");
                    }
                }
            }
        }

        /**
         * One mixin configuration: in the jar, with a compatibility level this mixin library knows,
         * that admits the jar's class files. A level JAVA_N admits class files up to Java N (major
         * version 44 + N), and the library refuses a mixin class newer than its level. The packer
         * marks every class file of a build alike, so all of them are held to the level, and one the
         * configuration does not list cannot slip past.
         */
        void mixinConfig(byte[] jar, String config) throws IOException {
            Map<String, Object> cfg = jsonEntry(jar, config, DESCRIPTOR);
            if (cfg == null) return;
            String fact = "mixin:compatibilityLevel";
            if (!(cfg.get("compatibilityLevel") instanceof String level)) {
                int newest = classes.values().stream().mapToInt(c -> c.major).max().orElse(44) - 44;
                fault(config, "names no compatibilityLevel; the jar's Java " + newest + " class files need JAVA_" + newest + " or later");
                return;
            }
            if (f.get(fact, level) == null) {
                if (f.by.containsKey(fact)) {
                    fault(config, "compatibilityLevel " + level + " is not a level of this mixin library (the configuration is refused)",
                            f.origin("runtime", "mixin-version"));
                } else {
                    missing(config, fact);
                }
                return;
            }
            Matcher m = JAVA_LEVEL.matcher(level);
            if (!m.matches()) {
                missing(config, fact + " " + level + " class version");
                return;
            }
            int java = Integer.parseInt(m.group(1));
            for (ClassFile c : classes.values()) {
                if (c.major - 44 > java) {
                    fault(c.thisClass, "class file version " + c.major + " (Java " + (c.major - 44) + ") is newer than the compatibilityLevel " + level + " of "
                            + config + " admits (Java " + java + "); the mixin library refuses such a mixin class", f.origin(fact, level));
                }
            }
        }

        /** A concrete class must implement every abstract method of its outside supertypes. */
        void implemented(ClassFile c) {
            Set<String> own = new java.util.HashSet<>();
            List<ClassFile> chain = new ArrayList<>();
            for (String n = c.thisClass; n != null && classes.containsKey(n) && chain.size() < 64; n = classes.get(n).superClass) {
                chain.add(classes.get(n));
            }
            for (ClassFile k : chain) {
                for (ClassFile.Use m : k.methods) {
                    if ((m.access & (ClassFile.ACC_ABSTRACT | ClassFile.ACC_STATIC)) == 0) own.add(m.text + m.descriptor);
                }
            }
            for (ClassFile k : chain) {
                List<String> supers = new ArrayList<>(k.interfaces);
                if (k.superClass != null) supers.add(0, k.superClass);
                for (String s : supers) {
                    if (!outside(s)) continue;
                    String todo = f.get(s, "unimplemented");
                    if (todo == null) {
                        missing(c.thisClass, s + " unimplemented");
                        continue;
                    }
                    if (todo.equals("-")) continue;
                    for (String sig : todo.split(",")) {
                        if (!own.contains(sig)) {
                            fault(c.thisClass, "does not implement " + sig + ", abstract in " + s + " (AbstractMethodError when called)",
                                    f.origin(s, "unimplemented"));
                        }
                    }
                }
            }
        }

        /** One field or method instruction: the constant's kind, the instruction, the member's static-ness and access. */
        void member(ClassFile c, String where, String op, int tag, String owner, String name, String descriptor) {
            boolean field = tag == ClassFile.FIELD;
            if (owner.startsWith("[") || (!outside(owner) && !classes.containsKey(owner))) return; // the JDK's
            String realOwner = owner;
            if (!outside(owner)) {
                String[] found = firstOutside(owner, name, descriptor, field);
                if (found[0] == null) return; // declared in the jar
                realOwner = found[0];
            }
            String subject = realOwner + "." + name + (field ? ":" : "") + descriptor;
            if (outside(owner)) {
                String k = f.get(owner, "kind");
                List<String> wrong = new ArrayList<>();
                boolean isInterface = "interface".equals(k) || "annotation".equals(k);
                boolean isClass = "class".equals(k) || "enum".equals(k) || "record".equals(k);
                if (k == null) {
                    missing(where, owner);
                } else if (tag == ClassFile.METHOD && isInterface) {
                    wrong.add("a Methodref, but " + owner + " is an interface; it needs an InterfaceMethodref"
                            + (op.equals("invokevirtual") ? " and invokeinterface" : ""));
                } else if (tag == ClassFile.INTERFACE_METHOD && isClass) {
                    wrong.add("an InterfaceMethodref, but " + owner + " is " + article(k) + " " + k + "; it needs a Methodref"
                            + (op.equals("invokeinterface") ? " and invokevirtual" : ""));
                } else if (op.equals("invokeinterface") && isClass) {
                    wrong.add(owner + " is " + article(k) + " " + k + "; it needs invokevirtual");
                }
                if (op.equals("invokeinterface") && tag != ClassFile.INTERFACE_METHOD && wrong.isEmpty()) {
                    wrong.add("invokeinterface needs an InterfaceMethodref");
                }
                if (!wrong.isEmpty()) {
                    fault(where, op + " " + owner + "." + name + descriptor + ": " + String.join("; ", wrong) + " (IncompatibleClassChangeError)",
                            f.origin(owner, "kind"));
                }
            }
            String declared = f.get(subject, "declared-in");
            if (declared == null) {
                missing(where, subject);
                return;
            }
            String what = field ? "field" : "method";
            if (declared.equals("none")) {
                fault(where, op + " " + subject + ": no such " + what + " in " + realOwner + " or its supertypes ("
                        + (field ? "NoSuchFieldError" : "NoSuchMethodError") + ")", f.origin(subject, "declared-in"));
                return;
            }
            String isStatic = f.get(subject, "static");
            boolean staticOp = op.equals("invokestatic") || op.equals("getstatic") || op.equals("putstatic");
            if (isStatic == null) {
                missing(where, subject + " static");
            } else if (staticOp && isStatic.equals("no")) {
                fault(where, op + " " + subject + ": the " + what + " is not static (IncompatibleClassChangeError)", f.origin(subject, "static"));
            } else if (!staticOp && isStatic.equals("yes")) {
                fault(where, op + " " + subject + ": the " + what + " is static (IncompatibleClassChangeError)", f.origin(subject, "static"));
            }
            if (op.equals("invokespecial") && name.equals("<init>") && !declared.equals(realOwner)) {
                fault(where, "invokespecial " + subject + ": the constructor is declared in " + declared + " (NoSuchMethodError)",
                        f.origin(subject, "declared-in"));
            }
            if (op.startsWith("put") && "yes".equals(f.get(subject, "final"))) {
                fault(where, op + " " + subject + ": the field is final (IllegalAccessError)", f.origin(subject, "final"));
            }
            String access = f.get(subject, "access");
            String caller = isMixin(c) ? mixinTargets(c).get(0) : c.thisClass; // a mixin's code runs inside its target
            if ("private".equals(access) && !declared.equals(caller)) {
                fault(where, op + " " + subject + ": the member is private in " + declared + " (IllegalAccessError)", f.origin(subject, "access"));
            } else if ("package".equals(access) && !pkg(declared).equals(pkg(caller))) {
                fault(where, op + " " + subject + ": the member is package-private in " + declared + " (IllegalAccessError)", f.origin(subject, "access"));
            } else if ("protected".equals(access) && !pkg(declared).equals(pkg(caller)) && !allSupertypes(caller).contains(declared)) {
                fault(where, op + " " + subject + ": the member is protected in " + declared + ", and " + caller + " is not a subclass (IllegalAccessError)",
                        f.origin(subject, "access"));
            }
        }

        /** An invokedynamic: member handles among its arguments, and a lambda's interface method. */
        void lambda(ClassFile c, String where, ClassFile.Entry indy) {
            int[] bootstrap = c.bootstrapMethods.get(indy.a);
            ClassFile.Entry nat = c.pool.get(indy.b);
            String name = c.text(nat.a);
            String descriptor = c.text(nat.b);
            List<ClassFile.Entry> args = new ArrayList<>();
            for (int j = 1; bootstrap[j] >= 0; ++j) args.add(c.pool.get(bootstrap[j]));
            for (ClassFile.Entry a : args) {
                if (a.tag != ClassFile.HANDLE) continue;
                ClassFile.Entry ref = c.pool.get(a.a);
                String owner = c.className(ref.a);
                if (!outside(owner)) continue;
                ClassFile.Entry refNat = c.pool.get(ref.b);
                member(c, where, HANDLE_OPS[a.raw[0]], ref.tag, owner, c.text(refNat.a), c.text(refNat.b));
            }
            ClassFile.Entry handle = c.pool.get(bootstrap[0]);
            ClassFile.Entry bsm = c.pool.get(handle.a);
            String bsmName = c.text(c.pool.get(bsm.b).a);
            if (!"java/lang/invoke/LambdaMetafactory".equals(c.className(bsm.a)) || !(bsmName.equals("metafactory") || bsmName.equals("altMetafactory"))) return;
            String result = result(descriptor);
            String iface = result.substring(1, result.length() - 1);
            if (!outside(iface)) return;
            String k = f.get(iface, "kind");
            if (k != null && !k.equals("interface")) {
                fault(where, "lambda for " + iface + ", which is " + article(k) + " " + k + ", not an interface (LambdaConversionException)", f.origin(iface, "kind"));
            }
            String sam = f.get(iface, "sam");
            if (sam == null) {
                missing(where, iface + " sam");
                return;
            }
            if (sam.equals("none")) {
                fault(where, "lambda for " + iface + ", which has no single abstract method", f.origin(iface, "sam"));
                return;
            }
            String instantiated = !args.isEmpty() && args.get(0).tag == ClassFile.METHOD_TYPE ? c.text(args.get(0).a) : null;
            if (!(name + instantiated).equals(sam)) {
                fault(where, "lambda for " + iface + " implements " + name + instantiated + ", but its single abstract method is " + sam
                        + " (AbstractMethodError when called)", f.origin(iface, "sam"));
            }
        }

        /** A method with a game method's name, neither static nor private, must override a method of a direct outside supertype. */
        void override(ClassFile c, ClassFile.Use m, String where) {
            if (!INTERMEDIARY.matcher(m.text).matches() || (m.access & (ClassFile.ACC_STATIC | ClassFile.ACC_PRIVATE)) != 0) return;
            List<String> supers = new ArrayList<>();
            if (c.superClass != null && outside(c.superClass)) supers.add(c.superClass);
            for (String i : c.interfaces) if (outside(i)) supers.add(i);
            if (supers.isEmpty()) return;
            List<String> found = new ArrayList<>();
            List<String> unknown = new ArrayList<>();
            for (String s : supers) {
                String subject = s + "." + m.text + m.descriptor;
                String declared = f.get(subject, "declared-in");
                if (declared == null) unknown.add(subject);
                else if (!declared.equals("none")) found.add(subject);
            }
            if (found.isEmpty()) {
                if (!unknown.isEmpty()) {
                    for (String u : unknown) missing(where, u);
                } else {
                    fault(where, "overrides nothing: no supertype (" + String.join(", ", supers) + ") declares " + m.text + m.descriptor
                            + ", so the game never calls it", supers.stream().map(s -> f.origin(s + "." + m.text + m.descriptor, "declared-in")).toArray(String[]::new));
                }
                return;
            }
            for (String subject : found) {
                if ("yes".equals(f.get(subject, "static"))) fault(where, "overrides " + subject + ", which is static", f.origin(subject, "static"));
                if ("yes".equals(f.get(subject, "final"))) fault(where, "overrides " + subject + ", which is final (VerifyError)", f.origin(subject, "final"));
                if ("private".equals(f.get(subject, "access"))) fault(where, "does not override " + subject + ", which is private", f.origin(subject, "access"));
            }
        }

        /** An annotation must be in the attribute its library reads (or that its retention gives), with elements its type declares. */
        void annotation(String where, ClassFile.Annotation a) {
            String t = a.type().substring(1, a.type().length() - 1);
            if (!outside(t)) return;
            String read = f.get(t, "read");
            String retention = f.get(t, "retention");
            String short_ = t.substring(t.lastIndexOf('/') + 1);
            String attribute = a.visible() ? "RuntimeVisibleAnnotations" : "RuntimeInvisibleAnnotations";
            if (read == null && retention == null) missing(where, t + " retention");
            if (read != null && !read.equals(a.visible() ? "visible" : "invisible")) {
                fault(where, "@" + short_ + " is " + attribute + ", but the library reads it only from Runtime" + (read.equals("visible") ? "Visible" : "Invisible")
                        + "Annotations (retention " + (retention == null ? "?" : retention) + "), so it is ignored", f.origin(t, "read"), f.origin(t, "retention"));
            } else if (read == null && retention != null && !retention.equals("SOURCE") && retention.equals("RUNTIME") != a.visible()) {
                fault(where, "@" + short_ + " is " + attribute + ", but its retention is " + retention, f.origin(t, "retention"));
            }
            for (String element : a.values().keySet()) {
                if (!f.methodsNamed(t, element).isEmpty()) continue;
                String any = t + "." + element + "(*)";
                if ("none".equals(f.get(any, "declared-in"))) fault(where, "@" + short_ + " has no element " + element, f.origin(any, "declared-in"));
                else missing(where, any);
            }
        }

        /** A mixin's superclass and its injectors: each selector a method the target itself declares, with a handler that fits it. */
        void checkMixin(ClassFile c) {
            for (String target : mixinTargets(c)) {
                List<String> chain = superclasses(target);
                if (c.superClass != null && !c.superClass.equals("java/lang/Object") && !chain.subList(1, chain.size()).contains(c.superClass)) {
                    if (jdk(chain.get(chain.size() - 1))) {
                        fault(c.thisClass, "extends " + c.superClass + ", which is not a superclass of the target " + target + " (InvalidMixinException)",
                                f.origin("mixin:superclass", "rule"), f.origin(target, "super"));
                    } else {
                        missing(c.thisClass, chain.get(chain.size() - 1) + " super");
                    }
                }
            }
            for (ClassFile.Use m : c.methods) {
                String key = m.text + ":" + m.descriptor;
                for (ClassFile.Annotation a : c.annotations) {
                    if (!key.equals(a.holder()) || !a.type().equals(INJECT)) continue;
                    Object selectors = a.values().get("method");
                    for (String target : mixinTargets(c)) {
                        for (Object s : selectors instanceof List<?> list ? list : List.of(String.valueOf(selectors))) {
                            injector(c, m, target, String.valueOf(s));
                        }
                    }
                }
            }
        }

        void injector(ClassFile c, ClassFile.Use m, String target, String selector) {
            String where = c.thisClass + "." + m.text + m.descriptor;
            String sel = selector.strip();
            int paren = sel.indexOf('(');
            String head = paren < 0 ? sel : sel.substring(0, paren);
            if (head.contains(";")) sel = sel.substring(sel.indexOf(';') + 1); // an owner prefix
            paren = sel.indexOf('(');
            String name = paren < 0 ? sel : sel.substring(0, paren);
            List<String> subjects;
            if (paren >= 0) {
                subjects = List.of(target + "." + name + sel.substring(paren));
                if (f.get(subjects.get(0), "declared-in") == null) {
                    missing(where, subjects.get(0));
                    return;
                }
            } else {
                subjects = f.methodsNamed(target, name);
                if (subjects.isEmpty()) {
                    String any = target + "." + name + "(*)";
                    if ("none".equals(f.get(any, "declared-in"))) {
                        fault(where, "@Inject " + selector + ": " + target + " declares no method " + name + ", so nothing is injected", f.origin(any, "declared-in"));
                    } else {
                        missing(where, any);
                    }
                    return;
                }
            }
            boolean handlerStatic = (m.access & ClassFile.ACC_STATIC) != 0;
            for (String s : subjects) {
                String declared = f.get(s, "declared-in");
                if (!target.equals(declared)) {
                    fault(where, "@Inject " + selector + ": " + target + " does not declare it itself (" + (declared.equals("none") ? "no such method" : "declared in " + declared)
                            + "), and Mixin injects only into the target class's own methods, so nothing is injected", f.origin(s, "declared-in"));
                    continue;
                }
                if ("yes".equals(f.get(s, "static")) && !handlerStatic) {
                    fault(where, "@Inject " + selector + ": the handler is not static but the target " + s + " is static (InvalidInjectionException)",
                            f.origin(s, "static"), f.origin("mixin:@Inject", "handler-static"));
                }
                String descriptor = s.substring(s.indexOf('('));
                String callback = result(descriptor).equals("V") ? CALLBACK_INFO : CALLBACK_INFO_RETURNABLE;
                String full = "(" + String.join("", arguments(descriptor)) + callback + ")V";
                String bare = "(" + callback + ")V";
                if (!m.descriptor.equals(full) && !m.descriptor.equals(bare)) {
                    fault(where, "@Inject " + selector + ": handler descriptor " + m.descriptor + " does not fit the target " + s + "; expected " + full + " or " + bare
                            + " (InvalidInjectionException)", f.origin("mixin:@Inject", "handler-descriptor"));
                }
            }
        }
    }

    static String kindOf(int access) {
        if ((access & ClassFile.ACC_ANNOTATION) != 0) return "annotation";
        if ((access & ClassFile.ACC_INTERFACE) != 0) return "interface";
        if ((access & ClassFile.ACC_ENUM) != 0) return "enum";
        return "class";
    }

    private static String article(String kind) {
        return "aeiou".indexOf(kind.charAt(0)) >= 0 ? "an" : "a";
    }

    private static String pkg(String type) {
        int slash = type.lastIndexOf('/');
        return slash < 0 ? "" : type.substring(0, slash);
    }

    /**
     * Where a stand-in's shape differs from the facts of the type it stands in for: its kind, its
     * superclass (which must be one of the real superclasses: a stand-in may leave out a level it
     * does not need), its interfaces (each a real supertype), an annotation's retention, and the
     * static-ness of every member that has a fact. `standins` are the compiled stand-ins in readable
     * names; `renaming` turns them into the names of the facts.
     */
    static List<String> standinMismatches(List<ClassFile> standins, GameMappings game, Remapper renaming, Facts f) {
        List<String> out = new ArrayList<>();
        for (ClassFile c : standins) {
            String name = renaming.mapClass(c.thisClass);
            String kind = f.get(name, "kind");
            if (kind == null) continue; // a type the jar does not use
            String where = "stand-in " + c.thisClass + " (" + name + ")";
            String own = kindOf(c.access);
            if ("java/lang/Record".equals(c.superClass)) own = "record";
            if (kind.equals("none")) {
                out.add(where + " stands in for a type that does not exist [" + f.origin(name, "kind") + "]");
                continue;
            }
            if (!own.equals(kind)) out.add(where + " is " + article(own) + " " + own + ", the real one " + article(kind) + " " + kind + " [" + f.origin(name, "kind") + "]");
            if (own.equals("class")) {
                // An abstract class the code could instantiate, or a final one it could extend, fails only in the game.
                for (String[] flag : new String[][] {{"abstract", String.valueOf(ClassFile.ACC_ABSTRACT)}, {"final", String.valueOf(ClassFile.ACC_FINAL)}}) {
                    String real = f.get(name, flag[0]);
                    boolean has = (c.access & Integer.parseInt(flag[1])) != 0;
                    if (real != null && real.equals("yes") != has) {
                        out.add(where + " is " + (has ? "" : "not ") + flag[0] + ", the real one " + (has ? "is not" : "is") + " [" + f.origin(name, flag[0]) + "]");
                    }
                }
            }
            Checker facts = new Checker(Map.of(), f);
            List<String> chain = facts.superclasses(name);
            String up = c.superClass == null ? null : renaming.mapClass(c.superClass);
            if (up != null && !own.equals("interface") && !own.equals("annotation") && !chain.subList(1, chain.size()).contains(up)) {
                out.add(where + " extends " + up + ", which is not a superclass of the real one (" + String.join(" < ", chain) + ") [" + f.origin(name, "super") + "]");
            }
            Set<String> all = facts.allSupertypes(name);
            for (String i : c.interfaces) {
                String mapped = renaming.mapClass(i);
                if (!all.contains(mapped)) out.add(where + " implements " + mapped + ", which the real one does not [" + f.origin(name, "interfaces") + "]");
            }
            String retention = f.get(name, "retention");
            if (retention != null) {
                String ownRetention = "CLASS";
                for (ClassFile.Annotation a : c.annotations) {
                    if (a.holder() == null && a.type().equals("Ljava/lang/annotation/Retention;")) ownRetention = String.valueOf(a.values().get("value"));
                }
                if (!ownRetention.equals(retention)) {
                    out.add(where + " has retention " + ownRetention + ", the real one " + retention + " [" + f.origin(name, "retention") + "]");
                }
            }
            for (int pass = 0; pass < 2; ++pass) {
                boolean field = pass == 0;
                for (ClassFile.Use m : field ? c.fields : c.methods) {
                    if ((m.access & (ClassFile.ACC_PRIVATE | 0x1000)) != 0 || m.text.equals("<clinit>")) continue;
                    String memberName = GameMappings.isGameClass(c.thisClass) ? renaming.mapMember(field, c.thisClass, m.text, m.descriptor) : m.text;
                    String subject = name + "." + memberName + (field ? ":" : "") + game.intermediaryDescriptor(m.descriptor);
                    String isStatic = f.get(subject, "static");
                    boolean ownStatic = (m.access & ClassFile.ACC_STATIC) != 0;
                    if (isStatic != null && isStatic.equals("yes") != ownStatic) {
                        out.add("stand-in member " + c.thisClass + "." + m.text + (field ? ":" : "") + m.descriptor + " is " + (ownStatic ? "" : "not ")
                                + "static, the real one " + (ownStatic ? "is not" : "is") + " [" + f.origin(subject, "static") + "]");
                    }
                }
            }
        }
        return out;
    }

    /**
     * How the game's screens draw, from the drawing facts (`render-order.tsv`, subjects prefixed with
     * the game version): whether `Screen.render` draws the background (the blur and the menu texture)
     * before the children, and the background method it calls.
     */
    record DrawOrder(boolean backgroundFirst, String render, String background) {
        static DrawOrder of(Facts facts, String version) {
            String render = null, background = null;
            boolean first = false;
            for (Map.Entry<String, Map<String, String[]>> e : facts.by.entrySet()) {
                String s = e.getKey();
                if (!s.startsWith(version + " ")) continue;
                String subject = s.substring(version.length() + 1);
                String order = facts.get(s, "draws-in-order");
                if (subject.contains(".method_25394(") && order != null) {
                    render = subject;
                    first = order.startsWith("1. method_25420");
                } else if (subject.contains(".method_25420(")) {
                    background = subject;
                }
            }
            if (render == null) throw new IllegalArgumentException("no drawing order of Screen.render for " + version);
            return new DrawOrder(first, render, background);
        }
    }

    /**
     * Drawing that the game's background would cover: where `Screen.render` draws the background
     * first, a screen of the jar that draws (on the draw context, or through a method of its own
     * that does) in its `render` before calling the game's, or in its own background method before
     * calling the game's there, has that drawing blurred and laid over.
     */
    static List<String> coveredDrawing(Map<String, ClassFile> jarClasses, DrawOrder order) {
        List<String> out = new ArrayList<>();
        if (!order.backgroundFirst()) return out;
        String screen = order.render().substring(0, order.render().indexOf('.'));
        String drawContext = arguments(order.render().substring(order.render().indexOf('('))).get(0);
        drawContext = drawContext.substring(1, drawContext.length() - 1);
        Map<String, ClassFile> byName = new HashMap<>();
        for (ClassFile c : jarClasses.values()) byName.put(c.thisClass, c);
        // The methods of the jar that draw, directly or through one another.
        Set<String> drawing = new TreeSet<>();
        for (boolean grew = true; grew; ) {
            grew = false;
            for (ClassFile c : byName.values()) {
                for (ClassFile.Use m : c.methods) {
                    String key = c.thisClass + "." + m.text + m.descriptor;
                    if (drawing.contains(key)) continue;
                    for (ClassFile.Instruction insn : c.instructions(m.text + ":" + m.descriptor)) {
                        String called = calledMethod(c, insn, byName);
                        if (called != null && (called.startsWith(drawContext + ".") || drawing.contains(called))) {
                            grew |= drawing.add(key);
                            break;
                        }
                    }
                }
            }
        }
        for (ClassFile c : byName.values()) {
            String up = c.superClass;
            while (up != null && byName.containsKey(up)) up = byName.get(up).superClass;
            if (!screen.equals(up)) continue;
            for (String gameMethod : new String[] {order.render(), order.background()}) {
                if (gameMethod == null) continue;
                String name = gameMethod.substring(gameMethod.indexOf('.') + 1, gameMethod.indexOf('('));
                String descriptor = gameMethod.substring(gameMethod.indexOf('('));
                List<ClassFile.Instruction> code = c.instructions(name + ":" + descriptor);
                // Only what comes before the call of the game's own method is drawn over; without that
                // call the game draws nothing there.
                int superCall = -1;
                for (int i = 0; i < code.size() && superCall < 0; ++i) {
                    String called = calledMethod(c, code.get(i), byName);
                    if (code.get(i).opcode() == 0xB7 && called != null && called.endsWith("." + name + descriptor)) superCall = i;
                }
                for (ClassFile.Instruction insn : code.subList(0, Math.max(0, superCall))) {
                    String called = calledMethod(c, insn, byName);
                    if (called != null && (called.startsWith(drawContext + ".") || drawing.contains(called))) {
                        out.add(c.thisClass + "." + name + descriptor + " draws (" + called + ") before calling the game's " + name
                                + ", which draws the background over it");
                        break;
                    }
                }
            }
        }
        return out;
    }

    /** The method an invoke instruction calls, "owner.name descriptor", resolved to the jar's class that declares it when there is one. */
    private static String calledMethod(ClassFile c, ClassFile.Instruction insn, Map<String, ClassFile> byName) {
        if (insn.opcode() < 0xB6 || insn.opcode() > 0xB9) return null;
        ClassFile.Entry ref = c.pool.get(insn.constant());
        ClassFile.Entry nat = c.pool.get(ref.b);
        String owner = c.className(ref.a);
        String name = c.text(nat.a);
        String descriptor = c.text(nat.b);
        for (String o = owner; o != null && byName.containsKey(o); o = byName.get(o).superClass) {
            for (ClassFile.Use m : byName.get(o).methods) if (m.text.equals(name) && m.descriptor.equals(descriptor)) return o + "." + name + descriptor;
        }
        return owner + "." + name + descriptor;
    }
}
