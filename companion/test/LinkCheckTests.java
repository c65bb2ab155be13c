import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.function.Predicate;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;

/**
 * The packed companion jar of one build as the game would link it, without the game: every class,
 * field and method it uses exists in the game version's member list, every mixin injects into the
 * method we mean with a handler that fits it, and no readable game name is left anywhere. The same
 * checks are run on jars with known faults (packed without renaming, and with single references
 * broken the way our stand-ins once broke them) to show that they are caught.
 *
 * Beyond names, the jar and the stand-ins are checked against the recorded shapes of what they use
 * (`companion/shapes`): kinds, static-ness, annotation visibility, lambdas, overrides and handlers,
 * the entry point and the mixin configuration's level, and the screens' drawing against the order
 * the game draws a screen in; each kind of fault is seeded into the jar (a class, the descriptor or
 * the mixin configuration) or the facts to show it is caught.
 *
 * Arguments: JAR MAPPINGS STANDIN CLASSES RESOURCES MC JAVA COMPAT SHAPES EARLIER (the build's packed
 * jar, its game tables, the compiled stand-ins and classes, what the packer was given, the shapes
 * folder, and the 1.20.1 build's jar, whose screens draw before the game's render).
 */
public final class LinkCheckTests {
    static GameMappings game;
    static Remapper standins;
    static byte[] jar;
    static String mc;

    public static void main(String[] args) throws Exception {
        jar = Files.readAllBytes(Path.of(args[0]));
        game = GameMappings.load(Path.of(args[1]));
        standins = Remapper.of(game, Path.of(args[2]));
        mc = args[5];
        packedJar();
        mixinTargets();
        unrenamedJar(Path.of(args[3]), Path.of(args[4]), Integer.parseInt(args[6]), args[7]);
        brokenReferences();
        renaming(Path.of(args[2]), Path.of(args[3]));
        standinsTrue(Path.of(args[2]));
        apiShapes(Path.of(args[8]), Path.of(args[2]), Path.of(args[9]), Integer.parseInt(args[6]));
        Checks.finish("link check tests (" + mc + ")");
    }

    static void check(boolean ok, String what) { Checks.check(ok, what); }

    static void packedJar() throws Exception {
        List<String> problems = LinkCheck.check(jar, game, standins);
        check(problems.isEmpty(), "the packed jar links against game " + mc + ": " + String.join("\n  ", problems));
        List<String> readable = LinkCheck.readableNames(jar, game);
        check(readable.isEmpty(), "no readable game name in the packed jar: " + readable);
        // The JVM's own reading of each renamed class file (a broken one fails before any class is looked up).
        for (Map.Entry<String, ClassFile> e : LinkCheck.classes(jar).entrySet()) {
            byte[] bytes = LinkCheck.entry(jar, e.getKey());
            bytes[7] = 61; // the 1.21.1 build is marked for Java 21; this JVM reads up to 17
            try {
                new ClassLoader(null) {
                    Class<?> define() { return defineClass(null, bytes, 0, bytes.length); }
                }.define();
            } catch (NoClassDefFoundError expected) {
                // The game's classes are not here; the file itself was read.
            } catch (ClassFormatError broken) {
                check(false, e.getKey() + " is not a valid class file: " + broken);
            }
        }
    }

    /** One injection we mean: the mixin, the game class, the selector, the target's descriptor, and whether it is static. */
    record Target(String mixin, String targetClass, String selector, String descriptor, boolean isStatic, int count) {}

    static final List<Target> TARGETS = List.of(
            new Target("WorldMixin", "net.minecraft.class_1937", "method_8532", "()J", false, 1),
            new Target("GameRendererMixin", "net.minecraft.class_757", "method_3196", "(Lnet/minecraft/class_4184;FZ)D", false, 1),
            new Target("LightmapTextureManagerMixin", "net.minecraft.class_765", "method_23284", "(Lnet/minecraft/class_2874;I)F", true, 1),
            new Target("BossBarHudMixin", "net.minecraft.class_337", "method_1796(Lnet/minecraft/class_332;)V", "(Lnet/minecraft/class_332;)V",
                    false, 2),
            new Target("InGameHudMixin", "net.minecraft.class_329", "method_1757(Lnet/minecraft/class_332;Lnet/minecraft/class_266;)V",
                    "(Lnet/minecraft/class_332;Lnet/minecraft/class_266;)V", false, 2),
            new Target("GameMenuScreenMixin", "net.minecraft.class_433", "method_25426", "()V", false, 1));

    static void mixinTargets() throws Exception {
        List<LinkCheck.Injection> injections = LinkCheck.injections(jar);
        check(injections.size() == TARGETS.stream().mapToInt(Target::count).sum(), "every injection is one we mean: " + injections);
        Map<String, List<String>> hierarchy = LinkCheck.hierarchy(game, standins.supertypes, LinkCheck.classes(jar));
        for (Target t : TARGETS) {
            List<LinkCheck.Injection> found = injections.stream()
                    .filter(i -> i.mixin().equals("xyz/tolvexlauncher/companion/mixin/" + t.mixin())).toList();
            check(found.size() == t.count(), t.mixin() + " injects " + t.count() + " time(s): " + found);
            String owner = t.targetClass().replace('.', '/');
            String name = t.selector().contains("(") ? t.selector().substring(0, t.selector().indexOf('(')) : t.selector();
            // The pause menu's set-up is listed under the screen that declares it; the pause menu overrides it.
            String declaredBy = LinkCheck.resolve(game, hierarchy, Map.of(), owner, name, t.descriptor(), false);
            check(game.gameClasses.contains(owner) && declaredBy != null && GameMappings.isGameClass(declaredBy),
                    t.mixin() + ": " + owner + "." + name + t.descriptor() + " is in game " + mc);
            for (LinkCheck.Injection i : found) {
                check(t.targetClass().equals(i.target()) && t.selector().equals(i.selector()),
                        t.mixin() + " injects into " + t.targetClass() + " " + t.selector() + ", not " + i.target() + " " + i.selector());
                String mismatch = LinkCheck.handlerMismatch(i, t.descriptor(), t.isStatic());
                check(mismatch == null, t.mixin() + ": " + mismatch);
                check(Integer.valueOf(0).equals(i.require()), t.mixin() + "." + i.handler() + " may find no target (require = 0): " + i.require());
            }
        }
    }

    /** The jar as packed before renaming existed: the check must find the readable names and what they break. */
    static void unrenamedJar(Path classes, Path resources, int java, String compat) throws Exception {
        byte[] unrenamed = CompanionTool.jar(classes, resources, mc, java, compat, null);
        List<String> problems = LinkCheck.check(unrenamed, game, standins);
        String all = String.join("\n", problems);
        for (String expected : new String[] {
                "names the class net/minecraft/client/MinecraftClient, which the game does not have",
                "names the class net/minecraft/client/gui/DrawContext, which the game does not have",
                "declares render(Lnet/minecraft/client/gui/DrawContext;IIF)V, the readable name of net/minecraft/class_4068.method_25394",
        }) {
            check(all.contains(expected), "the unrenamed jar is reported: " + expected);
        }
        check(!LinkCheck.readableNames(unrenamed, game).isEmpty(), "the unrenamed jar holds readable names");
    }

    /** A change to one reference of one class of the packed jar, and what the check must say about it. */
    record Fault(String what, String entry, Predicate<ClassFile.Use> use, String newName, String newText, String expected) {}

    static void brokenReferences() throws Exception {
        String pkg = "xyz/tolvexlauncher/companion/";
        boolean later = mc.equals("1.21.1");
        List<Fault> faults = List.of(
                // The stand-in's old `<T extends ButtonWidget> T addDrawableChild(T)` erased to the button.
                new Fault("the pause menu's button added through a button-typed addDrawableChild", pkg + "mixin/GameMenuScreenMixin.class",
                        u -> "method_37063".equals(u.name), null, "(Lnet/minecraft/class_4185;)Lnet/minecraft/class_4185;",
                        "method_37063:(Lnet/minecraft/class_4185;)Lnet/minecraft/class_4185;, which the game does not have"),
                // The stand-in's old Text.literal returned the text, not the mutable text.
                new Fault("a literal typed as the text", pkg + "TolvexCompanionClient.class",
                        u -> "method_43470".equals(u.name), null, "(Ljava/lang/String;)Lnet/minecraft/class_2561;",
                        "method_43470:(Ljava/lang/String;)Lnet/minecraft/class_2561;, which the game does not have"),
                // The other version's scroll arguments: the override would never be called.
                new Fault("a scroll handler with the other version's arguments", pkg + "gui/TolvexMenuScreen.class",
                        u -> u.kind == ClassFile.Kind.DESCRIPTOR && u.text.equals(later ? "(DDDD)Z" : "(DDD)Z"), null,
                        later ? "(DDD)Z" : "(DDDD)Z", "overrides nothing in the game"),
                new Fault("an override left under its readable name", pkg + "gui/TolvexHudEditorScreen.class",
                        u -> u.kind == ClassFile.Kind.METHOD_NAME && "method_25426".equals(u.text), null, "init",
                        "declares init()V, the readable name of net/minecraft/class_437.method_25426"),
                new Fault("a field the game does not have", pkg + "TolvexCompanionClient.class",
                        u -> "field_1842".equals(u.name), "hudHidden", null,
                        "uses the field net/minecraft/class_315.hudHidden:Z, which the game does not have"),
                new Fault("a class of the later game", pkg + "gui/TolvexMenuScreen.class",
                        u -> u.kind == ClassFile.Kind.CLASS_NAME && "net/minecraft/class_4185".equals(u.text), null,
                        "net/minecraft/client/gui/Click", "names the class net/minecraft/client/gui/Click, which the game does not have"));
        for (Fault f : faults) {
            byte[] broken = withEntry(jar, f.entry(), bytes -> {
                ClassFile c = ClassFile.read(bytes);
                int changed = 0;
                for (ClassFile.Use u : c.uses) {
                    if (!f.use().test(u)) continue;
                    ++changed;
                    if (u.text != null) {
                        u.text = f.newText();
                    } else {
                        if (f.newName() != null) u.name = f.newName();
                        if (f.newText() != null) u.descriptor = f.newText();
                    }
                }
                if (changed == 0) throw new IllegalStateException("nothing to change for " + f.what());
                return c.write();
            });
            List<String> problems = LinkCheck.check(broken, game, standins);
            check(problems.stream().anyMatch(p -> p.contains(f.expected())), f.what() + " is reported (" + f.expected() + "): " + problems);
        }

        // The zoom handler of the Java 21 game's build took a float result; the game's field of view is a double.
        byte[] floatFov = withEntry(jar, pkg + "mixin/GameRendererMixin.class", bytes -> {
            ClassFile c = ClassFile.read(bytes);
            for (ClassFile.Use u : c.uses) {
                if (u.kind == ClassFile.Kind.SIGNATURE) u.text = u.text.replace("Ljava/lang/Double;", "Ljava/lang/Float;");
            }
            return c.write();
        });
        LinkCheck.Injection fov = LinkCheck.injections(floatFov).stream().filter(i -> i.mixin().endsWith("GameRendererMixin")).findFirst().get();
        String mismatch = LinkCheck.handlerMismatch(fov, "(Lnet/minecraft/class_4184;FZ)D", false);
        check(mismatch != null && mismatch.contains("CallbackInfoReturnable<Ljava/lang/Double;>"), "a float field-of-view handler is reported: " + mismatch);
    }

    /** Every member of the game stand-ins is the game's, but the aids the logic tests drive them with. */
    static void standinsTrue(Path standin) throws Exception {
        List<String> problems = LinkCheck.standinProblems(Remapper.read(standin), game, standins,
                member -> member.contains("ForTest(") || member.startsWith("net/minecraft/client/gui/DrawContext.log"));
        check(problems.isEmpty(), "the stand-ins are true to game " + mc + ":\n  " + String.join("\n  ", problems));
        // What the check is for: the stand-ins' old text and screen members, which the game does not have.
        String[][] old = {
                {"net/minecraft/text/Text", "literal", "(Ljava/lang/String;)Lnet/minecraft/text/Text;"},
                {"net/minecraft/client/gui/screen/Screen", "addDrawableChild",
                 "(Lnet/minecraft/client/gui/widget/ButtonWidget;)Lnet/minecraft/client/gui/widget/ButtonWidget;"},
                {"net/minecraft/client/gui/screen/Screen", "mouseScrolled", mc.equals("1.21.1") ? "(DDD)Z" : "(DDDD)Z"},
                {"net/minecraft/client/render/RenderTickCounter", "getTickProgress", "(Z)F"},
        };
        for (String[] m : old) {
            ClassFile c = new ClassFile();
            c.thisClass = m[0];
            c.superClass = "java/lang/Object";
            ClassFile.Use u = new ClassFile.Use();
            u.text = m[1];
            u.descriptor = m[2];
            u.access = m[1].equals("literal") ? ClassFile.ACC_STATIC : 0;
            c.methods.add(u);
            List<String> found = LinkCheck.standinProblems(List.of(c), game, standins, x -> false);
            check(found.size() == 1, "a stand-in with " + m[0] + "." + m[1] + m[2] + " is reported: " + found);
        }
    }

    /** One seeded fault: a change to the packed jar (to one entry) or to one fact, and what must be reported. */
    record Seed(String what, String entry, Change change, String[] fact, String expected) {
        static Seed inJar(String what, String entry, ClassChange change, String expected) {
            return new Seed(what, entry, bytes -> {
                ClassFile c = ClassFile.read(bytes);
                change.apply(c);
                return c.write();
            }, null, expected);
        }

        /** A text entry of the jar (the descriptor, the mixin configuration) with `from` replaced by `to`. */
        static Seed inText(String what, String entry, String from, String to, String expected) {
            return new Seed(what, entry, bytes -> {
                String text = new String(bytes, StandardCharsets.UTF_8);
                if (!text.contains(from)) throw new IllegalStateException("no " + from + " in " + entry);
                return text.replace(from, to).getBytes(StandardCharsets.UTF_8);
            }, null, expected);
        }

        static Seed inFacts(String what, String subject, String property, String value, String expected) {
            return new Seed(what, null, null, new String[] {subject, property, value}, expected);
        }
    }

    static void apiShapes(Path shapes, Path standin, Path earlierJar, int java) throws Exception {
        List<Path> files = new java.util.ArrayList<>(List.of(shapes.resolve(mc).resolve("facts.tsv")));
        if (Files.exists(shapes.resolve(mc).resolve("facts-by-hand.tsv"))) files.add(shapes.resolve(mc).resolve("facts-by-hand.tsv"));
        ApiShapes.Facts facts = ApiShapes.Facts.read(files.toArray(Path[]::new));
        List<ApiShapes.Finding> findings = ApiShapes.check(jar, facts);
        check(findings.isEmpty(), "the packed jar fits the shapes of game " + mc + ":\n  " + join(findings));
        List<String> standinMismatches = ApiShapes.standinMismatches(Remapper.read(standin), game, standins, facts);
        check(standinMismatches.isEmpty(), "the stand-ins have the shapes of game " + mc + ":\n  " + String.join("\n  ", standinMismatches));

        String pkg = "xyz/tolvexlauncher/companion/";
        String loader = "net/fabricmc/loader/api/FabricLoader";
        String client = "xyz/tolvexlauncher/companion/TolvexCompanionClient";
        String entry = "entrypoint client " + client.replace('/', '.') + ": ";
        String level = "\"compatibilityLevel\": \"JAVA_" + java + "\"";
        List<Seed> seeds = List.of(
                // The loader's interface called as a class, as the first build did.
                Seed.inJar("the loader's interface method through a Methodref", pkg + "config/TolvexConfig.class",
                        c -> retag(c, ClassFile.INTERFACE_METHOD, loader, ClassFile.METHOD),
                        "a Methodref, but " + loader + " is an interface; it needs an InterfaceMethodref"),
                Seed.inJar("a game class's method through an InterfaceMethodref", pkg + "TolvexCompanionClient.class",
                        c -> retag(c, ClassFile.METHOD, "net/minecraft/class_310", ClassFile.INTERFACE_METHOD),
                        "an InterfaceMethodref, but net/minecraft/class_310 is a class; it needs a Methodref"),
                Seed.inFacts("the loader taken for a class, so invokeinterface is wrong", loader, "kind", "class",
                        "an InterfaceMethodref, but " + loader + " is a class; it needs a Methodref and invokevirtual"),
                Seed.inFacts("invokestatic on an instance method", "net/minecraft/class_310.method_1551()Lnet/minecraft/class_310;", "static", "no",
                        "invokestatic net/minecraft/class_310.method_1551()Lnet/minecraft/class_310;: the method is not static"),
                Seed.inFacts("getfield on a static field", "net/minecraft/class_310.field_1724:Lnet/minecraft/class_746;", "static", "yes",
                        "getfield net/minecraft/class_310.field_1724:Lnet/minecraft/class_746;: the field is static"),
                // The injector annotation of class retention, as the first build had it: ignored by the library.
                Seed.inJar("@Inject in the invisible annotations", pkg + "mixin/WorldMixin.class",
                        c -> retext(c, "RuntimeVisibleAnnotations", "RuntimeInvisibleAnnotations"),
                        "@Inject is RuntimeInvisibleAnnotations, but the library reads it only from RuntimeVisibleAnnotations"),
                Seed.inJar("@Mixin in the visible annotations", pkg + "mixin/WorldMixin.class",
                        c -> retext(c, "RuntimeInvisibleAnnotations", "RuntimeVisibleAnnotations"),
                        "@Mixin is RuntimeVisibleAnnotations, but the library reads it only from RuntimeInvisibleAnnotations"),
                Seed.inJar("a lambda implementing another method than its interface's", pkg + "TolvexCompanionClient.class",
                        c -> { for (ClassFile.Use u : c.uses) if (u.kind == ClassFile.Kind.INVOKE_DYNAMIC && "onEndTick".equals(u.name)) u.name = "onStartTick"; },
                        "implements onStartTick"),
                Seed.inFacts("an override of a method the screen does not have", "net/minecraft/class_437.method_25426()V", "declared-in", "none",
                        "overrides nothing: no supertype (net/minecraft/class_437) declares method_25426()V"),
                Seed.inFacts("an instance handler on a static target", "net/minecraft/class_1937.method_8532()J", "static", "yes",
                        "the handler is not static but the target net/minecraft/class_1937.method_8532()J is static"),
                Seed.inFacts("a reference the facts do not cover", "net/minecraft/class_310.method_47599()I", "declared-in", null,
                        "no fact for net/minecraft/class_310.method_47599()I"),
                // The entry point as the loader makes it: named, of the client interface, made without arguments.
                Seed.inJar("an entry class implementing the common initializer instead of the client one", client + ".class",
                        c -> retext(c, "net/fabricmc/api/ClientModInitializer", "net/fabricmc/api/ModInitializer"),
                        entry + client + " does not implement net/fabricmc/api/ClientModInitializer"),
                Seed.inText("an entry point naming a class the jar does not have", "fabric.mod.json",
                        "companion.TolvexCompanionClient", "companion.TolvexCompanion",
                        "entrypoint client xyz.tolvexlauncher.companion.TolvexCompanion: the class is not in the jar"),
                Seed.inJar("an entry class whose constructor is private", client + ".class",
                        c -> access(c, "<init>", "()V", ClassFile.ACC_PRIVATE),
                        entry + "the constructor without arguments of " + client + " is not public"),
                // The mixin configuration's level: below the class files' Java, or one the library does not know.
                Seed.inText("a compatibility level below the class files' Java", "tolvex.mixins.json", level,
                        level.replace("JAVA_" + java, "JAVA_" + (java - 1)),
                        "class file version " + (44 + java) + " (Java " + java + ") is newer than the compatibilityLevel JAVA_" + (java - 1)),
                Seed.inText("a compatibility level the mixin library does not know", "tolvex.mixins.json", level,
                        level.replace("JAVA_" + java, "JAVA_23"),
                        "compatibilityLevel JAVA_23 is not a level of this mixin library"));
        for (Seed seed : seeds) {
            byte[] seeded = seed.entry() == null ? jar : withEntry(jar, seed.entry(), seed.change());
            ApiShapes.Facts f = seed.fact() == null ? facts : facts.with(seed.fact()[0], seed.fact()[1], seed.fact()[2]);
            List<ApiShapes.Finding> found = ApiShapes.check(seeded, f);
            check(found.stream().anyMatch(x -> x.toString().contains(seed.expected())), seed.what() + " is reported (" + seed.expected() + "):\n  " + join(found));
        }

        // Stand-ins shaped as the first build's were: the loader as a class, @Inject of class retention;
        // and the game client's accessor as an instance method, the world a class that can be made.
        ClassFile asClass = new ClassFile();
        asClass.thisClass = loader;
        asClass.superClass = "java/lang/Object";
        asClass.access = ClassFile.ACC_PUBLIC | ClassFile.ACC_FINAL;
        ClassFile classRetention = new ClassFile();
        classRetention.thisClass = "org/spongepowered/asm/mixin/injection/Inject";
        classRetention.superClass = "java/lang/Object";
        classRetention.access = ClassFile.ACC_PUBLIC | ClassFile.ACC_INTERFACE | ClassFile.ACC_ABSTRACT | ClassFile.ACC_ANNOTATION;
        classRetention.annotations.add(new ClassFile.Annotation(null, true, "Ljava/lang/annotation/Retention;", Map.of("value", "CLASS")));
        ClassFile instanceAccessor = new ClassFile();
        instanceAccessor.thisClass = "net/minecraft/client/MinecraftClient";
        instanceAccessor.superClass = "java/lang/Object";
        instanceAccessor.access = ClassFile.ACC_PUBLIC;
        ClassFile.Use getInstance = new ClassFile.Use();
        getInstance.text = "getInstance";
        getInstance.descriptor = "()Lnet/minecraft/client/MinecraftClient;";
        getInstance.access = ClassFile.ACC_PUBLIC;
        instanceAccessor.methods.add(getInstance);
        ClassFile concreteWorld = new ClassFile();
        concreteWorld.thisClass = "net/minecraft/world/World";
        concreteWorld.superClass = "java/lang/Object";
        concreteWorld.access = ClassFile.ACC_PUBLIC;
        String[][] shapeFaults = {
                {"the loader as a class", "is a class, the real one an interface"},
                {"@Inject of class retention", "has retention CLASS, the real one RUNTIME"},
                {"the game client's accessor as an instance method", "getInstance()Lnet/minecraft/client/MinecraftClient; is not static, the real one is"},
                {"the world as a class that can be made", "is not abstract, the real one is"}};
        List<ClassFile> wrongStandins = List.of(asClass, classRetention, instanceAccessor, concreteWorld);
        for (int i = 0; i < wrongStandins.size(); ++i) {
            List<String> found = ApiShapes.standinMismatches(List.of(wrongStandins.get(i)), game, standins, facts);
            String expected = shapeFaults[i][1];
            check(found.stream().anyMatch(x -> x.contains(expected)), "a stand-in with " + shapeFaults[i][0] + " is reported (" + expected + "): " + found);
        }

        // The drawing order: this build's screens draw nothing the game's background covers; the
        // 1.20.1 build's screens, which draw before the game's render, would be covered on 1.21.1.
        ApiShapes.Facts drawing = ApiShapes.Facts.read(shapes.resolve("render-order.tsv"));
        List<String> covered = ApiShapes.coveredDrawing(LinkCheck.classes(jar), ApiShapes.DrawOrder.of(drawing, mc));
        check(covered.isEmpty(), "nothing the screens draw is covered by game " + mc + "'s background: " + covered);
        List<String> earlier = ApiShapes.coveredDrawing(LinkCheck.classes(Files.readAllBytes(earlierJar)), ApiShapes.DrawOrder.of(drawing, "1.21.1"));
        for (String screen : new String[] {"TolvexMenuScreen", "TolvexHudEditorScreen"}) {
            check(earlier.stream().anyMatch(x -> x.contains(screen + ".method_25394") && x.contains("draws the background over it")),
                    "the 1.20.1 build's " + screen + " drawn on 1.21.1 is reported: " + earlier);
        }
    }

    interface ClassChange {
        void apply(ClassFile c);
    }

    /** Gives every member constant of `tag` whose class is `owner` the tag `to`. */
    static void retag(ClassFile c, int tag, String owner, int to) {
        int changed = 0;
        for (ClassFile.Entry e : c.pool) {
            if (e != null && e.tag == tag && owner.equals(c.className(e.a))) {
                e.tag = to;
                ++changed;
            }
        }
        if (changed == 0) throw new IllegalStateException("no " + tag + " constant of " + owner + " in " + c.thisClass);
    }

    /** Gives the method `name` + `descriptor` the access flags `flags`. */
    static void access(ClassFile c, String name, String descriptor, int flags) {
        for (ClassFile.Use u : c.uses) {
            if (u.kind == ClassFile.Kind.METHOD_NAME && name.equals(u.text) && descriptor.equals(u.descriptor)) {
                // The access flags are the two bytes before the method's name index.
                c.body[u.offset - 2] = (byte) (flags >>> 8);
                c.body[u.offset - 1] = (byte) flags;
                return;
            }
        }
        throw new IllegalStateException("no method " + name + descriptor + " in " + c.thisClass);
    }

    /** Replaces every text use equal to `from` (an attribute name, say) with `to`. */
    static void retext(ClassFile c, String from, String to) {
        int changed = 0;
        for (ClassFile.Use u : c.uses) {
            if (from.equals(u.text)) {
                u.text = to;
                ++changed;
            }
        }
        if (changed == 0) throw new IllegalStateException("no text " + from + " in " + c.thisClass);
    }

    static String join(List<?> items) {
        return String.join("\n  ", items.stream().map(String::valueOf).toList());
    }

    /** Renaming rules that the packed jar does not happen to exercise. */
    static void renaming(Path standin, Path classes) throws Exception {
        Remapper r = Remapper.of(game, standin, classes);
        String[][] types = {
                // Generic signatures: type parameters and variables named like classes are not classes.
                {"<T::Lnet/minecraft/client/gui/Element;:Lnet/minecraft/client/gui/Drawable;>(TT;)TT;",
                 "<T::Lnet/minecraft/class_364;:Lnet/minecraft/class_4068;>(TT;)TT;"},
                {"<Lnet:Ljava/lang/Object;>Ljava/util/List<TLnet;>;", "<Lnet:Ljava/lang/Object;>Ljava/util/List<TLnet;>;"},
                {"Ljava/util/Map<+Lnet/minecraft/text/Text;[Lnet/minecraft/client/util/InputUtil$Type;>;",
                 "Ljava/util/Map<+Lnet/minecraft/class_2561;[Lnet/minecraft/class_3675$class_307;>;"},
                {"(Lnet/minecraft/client/gui/DrawContext;IIF)V", "(Lnet/minecraft/class_332;IIF)V"},
                {"Lorg/example/NotTheGame;", "Lorg/example/NotTheGame;"},
        };
        for (String[] t : types) {
            String got = GameMappings.mapTypes(t[0], r::mapClass);
            check(got.equals(t[1]), "types of " + t[0] + " become " + t[1] + ", got " + got);
        }
        String[][] members = {
                // owner, name, descriptor (readable) -> intermediary name
                {"net/minecraft/client/network/ClientPlayerEntity", "getX", "()D", "method_23317"}, // declared by the entity
                {"net/minecraft/client/gui/widget/ButtonWidget", "getWidth", "()I", "method_25368"}, // by the widget interface
                {"net/minecraft/client/gui/screen/Screen", "keyPressed", "(III)Z", "method_25404"}, // by the element
                {"net/minecraft/client/gui/screen/Screen", "init", "()V", "method_25426"},
                {"net/minecraft/client/gui/screen/Screen", "init", "(Lnet/minecraft/client/MinecraftClient;II)V", "method_25423"},
                {"net/minecraft/client/gui/screen/Screen", "buttonsForTest", "()Ljava/util/List;", "buttonsForTest"},
                {"xyz/tolvexlauncher/companion/gui/TolvexMenuScreen", "render", "(Lnet/minecraft/client/gui/DrawContext;IIF)V", "method_25394"},
                {"xyz/tolvexlauncher/companion/gui/TolvexMenuScreen", "scroll", "(D)Z", "scroll"},
                {"net/minecraft/text/Text", "getString", "()Ljava/lang/String;", "getString"}, // kept: the library's method
        };
        for (String[] m : members) {
            String got = r.mapMember(false, m[0], m[1], m[2]);
            check(got.equals(m[3]), m[0] + "." + m[1] + m[2] + " becomes " + m[3] + ", got " + got);
        }
        check(r.mapMember(true, "net/minecraft/client/util/InputUtil$Type", "KEYSYM", "Lnet/minecraft/client/util/InputUtil$Type;")
                .equals("field_1668"), "the keyboard key kind is the enum's first constant");
        String[][] selectors = {
                // mixin target, selector -> renamed selector
                {"net/minecraft/client/gui/screen/Screen", "init()V", "method_25426()V"},
                {"net/minecraft/client/gui/screen/Screen", "getTitle", "method_25440"},
                {"net.minecraft.class_437", "method_25426", "method_25426"},
                {"net/minecraft/class_337", "method_1796(Lnet/minecraft/class_332;)V", "method_1796(Lnet/minecraft/class_332;)V"},
                {"net/minecraft/class_337", "method_1796(Lnet/minecraft/client/gui/DrawContext;)V", "method_1796(Lnet/minecraft/class_332;)V"},
        };
        for (String[] s : selectors) {
            String got = r.mapSelector(s[0].replace('.', '/'), s[1]);
            check(got.equals(s[2]), "selector " + s[1] + " in " + s[0] + " becomes " + s[2] + ", got " + got);
        }
    }

    interface Change {
        byte[] apply(byte[] bytes) throws Exception;
    }

    /** The jar with one entry changed. */
    static byte[] withEntry(byte[] zipBytes, String name, Change change) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (ZipInputStream in = new ZipInputStream(new ByteArrayInputStream(zipBytes)); ZipOutputStream zip = new ZipOutputStream(out)) {
            for (ZipEntry e; (e = in.getNextEntry()) != null; ) {
                byte[] bytes = in.readAllBytes();
                zip.putNextEntry(new ZipEntry(e.getName()));
                zip.write(e.getName().equals(name) ? change.apply(bytes) : bytes);
                zip.closeEntry();
            }
        }
        return out.toByteArray();
    }
}
