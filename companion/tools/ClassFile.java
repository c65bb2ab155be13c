import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A class file read far enough to rename what it refers to: the constant pool, and every place
 * outside the code that names a text or a name-and-type entry (member names and descriptors,
 * signatures, local variable tables, inner class names, annotations).
 *
 * The byte code itself only ever points at class, member, string, number, handle, type and
 * dynamic entries, never at texts or name-and-type entries directly. So renaming keeps every other
 * entry at its index, changes those entries in place, and lays the texts and name-and-type entries
 * out anew: the code needs no rewriting, and no text that nothing uses any more stays behind in the
 * file (a readable game name left in an unused entry would still show in the archive).
 */
final class ClassFile {
    static final int UTF8 = 1, INTEGER = 3, FLOAT = 4, LONG = 5, DOUBLE = 6, CLASS = 7, STRING = 8, FIELD = 9,
            METHOD = 10, INTERFACE_METHOD = 11, NAME_AND_TYPE = 12, HANDLE = 15, METHOD_TYPE = 16, DYNAMIC = 17,
            INVOKE_DYNAMIC = 18, MODULE = 19, PACKAGE = 20;

    static final int ACC_PUBLIC = 0x0001, ACC_PRIVATE = 0x0002, ACC_PROTECTED = 0x0004, ACC_STATIC = 0x0008, ACC_FINAL = 0x0010,
            ACC_INTERFACE = 0x0200, ACC_ABSTRACT = 0x0400, ACC_ANNOTATION = 0x2000, ACC_ENUM = 0x4000;

    /** One constant pool entry; `a` and `b` are its index fields, `text` the value of a text entry. */
    static final class Entry {
        int tag;
        String text;
        int a;
        int b;
        byte[] raw; // numbers, and a handle's kind byte
    }

    /** What a text or name-and-type reference is used for; decides how it is renamed. */
    enum Kind { SAME, CLASS_NAME, DESCRIPTOR, SIGNATURE, FIELD_NAME, METHOD_NAME, INNER_NAME, ANNOTATION_STRING,
        MEMBER, INVOKE_DYNAMIC, DYNAMIC, ENCLOSING_METHOD }

    /** A place that holds the index of a text entry (or, for the last four kinds, a name-and-type entry). */
    static final class Use {
        Kind kind;
        int entry = -1; // the pool entry holding the index (its `a`, or `b` when `second`), or -1
        boolean second;
        int offset = -1; // else the offset of the index in `body`
        String text; // a text reference's value
        String name; // a name-and-type reference's name and descriptor
        String descriptor;
        String context; // the owner class of a member, inner class name, annotation element, ...
        int access;
    }

    /** One annotation as stored: on the class (holder null), a member ("name:descriptor") or a parameter of one. */
    record Annotation(String holder, boolean visible, String type, Map<String, Object> values) {}

    /** An instruction that names a constant: its opcode and the constant's pool index. */
    record Instruction(int opcode, int constant) {}

    int minor;
    int major;
    int access;
    final List<Entry> pool = new ArrayList<>(); // index 0 unused; the second slot of a long or double is null
    byte[] body; // everything after the constant pool
    final List<Use> uses = new ArrayList<>();
    String thisClass;
    String superClass;
    final List<String> interfaces = new ArrayList<>();
    /** The classes a mixin applies to (from its @Mixin annotation), dotted or slashed as written. */
    final List<String> mixinTargets = new ArrayList<>();
    /** Per method ("name:descriptor" as read): its @Inject annotations' element values. */
    final Map<String, List<Map<String, Object>>> injections = new LinkedHashMap<>();
    /** Per method ("name:descriptor" as read): its generic signature. */
    final Map<String, Use> methodSignatures = new LinkedHashMap<>();
    /** Per bootstrap method: its handle's index, then its arguments' indexes, then -1. */
    final List<int[]> bootstrapMethods = new ArrayList<>();
    /** Methods and fields as read: name, descriptor and access flags. */
    final List<Use> methods = new ArrayList<>();
    final List<Use> fields = new ArrayList<>();
    /** Every annotation of the class, its members and their parameters, with the attribute it is in. */
    final List<Annotation> annotations = new ArrayList<>();
    /** Per method ("name:descriptor" as read): where its byte code starts in `body`, and its length. */
    final Map<String, int[]> code = new LinkedHashMap<>();

    // -- reading

    static ClassFile read(byte[] bytes) {
        ClassFile c = new ClassFile();
        ByteBuffer in = ByteBuffer.wrap(bytes);
        if (in.getInt() != 0xCAFEBABE) throw new IllegalArgumentException("not a class file");
        c.minor = in.getShort() & 0xFFFF;
        c.major = in.getShort() & 0xFFFF;
        int count = in.getShort() & 0xFFFF;
        c.pool.add(null);
        for (int i = 1; i < count; ++i) {
            Entry e = new Entry();
            e.tag = in.get() & 0xFF;
            switch (e.tag) {
                case UTF8 -> {
                    byte[] text = new byte[in.getShort() & 0xFFFF];
                    in.get(text);
                    e.text = decodeModifiedUtf8(text);
                }
                case INTEGER, FLOAT -> in.get(e.raw = new byte[4]);
                case LONG, DOUBLE -> in.get(e.raw = new byte[8]);
                case CLASS, STRING, METHOD_TYPE, MODULE, PACKAGE -> e.a = in.getShort() & 0xFFFF;
                case FIELD, METHOD, INTERFACE_METHOD, NAME_AND_TYPE, DYNAMIC, INVOKE_DYNAMIC -> {
                    e.a = in.getShort() & 0xFFFF;
                    e.b = in.getShort() & 0xFFFF;
                }
                case HANDLE -> {
                    e.raw = new byte[] {in.get()};
                    e.a = in.getShort() & 0xFFFF;
                }
                default -> throw new IllegalArgumentException("unknown constant pool tag " + e.tag);
            }
            c.pool.add(e);
            if (e.tag == LONG || e.tag == DOUBLE) {
                c.pool.add(null);
                ++i;
            }
        }
        c.body = new byte[in.remaining()];
        in.get(c.body);
        c.readUses();
        return c;
    }

    String text(int index) {
        return pool.get(index).text;
    }

    String className(int classIndex) {
        return classIndex == 0 ? null : text(pool.get(classIndex).a);
    }

    private void poolUse(int entry, boolean second, Kind kind, String context) {
        Use u = new Use();
        u.kind = kind;
        u.entry = entry;
        u.second = second;
        u.context = context;
        Entry e = pool.get(entry);
        int target = second ? e.b : e.a;
        fill(u, target);
        uses.add(u);
    }

    private Use bodyUse(int offset, Kind kind, String context) {
        Use u = new Use();
        u.kind = kind;
        u.offset = offset;
        u.context = context;
        fill(u, u2(offset));
        uses.add(u);
        return u;
    }

    private void fill(Use u, int target) {
        Entry t = pool.get(target);
        if (t.tag == NAME_AND_TYPE) {
            u.name = text(t.a);
            u.descriptor = text(t.b);
        } else if (t.tag == UTF8) {
            u.text = t.text;
        } else {
            throw new IllegalArgumentException("entry " + target + " is not a text or a name and type");
        }
    }

    private int u2(int at) {
        return ((body[at] & 0xFF) << 8) | (body[at + 1] & 0xFF);
    }

    private int u4(int at) {
        return ((body[at] & 0xFF) << 24) | ((body[at + 1] & 0xFF) << 16) | ((body[at + 2] & 0xFF) << 8) | (body[at + 3] & 0xFF);
    }

    private void readUses() {
        for (int i = 1; i < pool.size(); ++i) {
            Entry e = pool.get(i);
            if (e == null) continue;
            switch (e.tag) {
                case CLASS -> poolUse(i, false, Kind.CLASS_NAME, null);
                case STRING -> poolUse(i, false, Kind.SAME, null);
                case METHOD_TYPE -> poolUse(i, false, Kind.DESCRIPTOR, null);
                case FIELD, METHOD, INTERFACE_METHOD -> poolUse(i, true, Kind.MEMBER, className(e.a));
                case INVOKE_DYNAMIC -> poolUse(i, true, Kind.INVOKE_DYNAMIC, null);
                case DYNAMIC -> poolUse(i, true, Kind.DYNAMIC, null);
                default -> { }
            }
        }
        access = u2(0);
        thisClass = className(u2(2));
        superClass = className(u2(4));
        int at = 6;
        int n = u2(at);
        at += 2;
        for (int i = 0; i < n; ++i, at += 2) interfaces.add(className(u2(at)));
        for (int pass = 0; pass < 2; ++pass) {
            boolean isMethod = pass == 1;
            n = u2(at);
            at += 2;
            for (int i = 0; i < n; ++i) {
                int access = u2(at);
                Use name = bodyUse(at + 2, isMethod ? Kind.METHOD_NAME : Kind.FIELD_NAME, thisClass);
                Use descriptor = bodyUse(at + 4, Kind.DESCRIPTOR, null);
                name.access = access;
                name.descriptor = descriptor.text;
                (isMethod ? methods : fields).add(name);
                at = attributes(at + 6, isMethod ? name.text + ":" + descriptor.text : null, name.text + ":" + descriptor.text);
            }
        }
        at = attributes(at, null, null);
        if (at != body.length) throw new IllegalArgumentException("trailing bytes after the class attributes");
    }

    /**
     * The attributes from `at`; `method` is "name:descriptor" of the method they belong to, if any,
     * and `holder` that of the method or field (null for the class and for nested attributes).
     */
    private int attributes(int at, String method, String holder) {
        int n = u2(at);
        at += 2;
        for (int i = 0; i < n; ++i) {
            String name = bodyUse(at, Kind.SAME, null).text;
            int length = u4(at + 2);
            int start = at + 6;
            int p = start;
            switch (name) {
                case "Code" -> {
                    p += 4;
                    if (method != null) code.put(method, new int[] {p + 4, u4(p)});
                    p += 4 + u4(p);
                    p += 2 + 8 * u2(p);
                    p = attributes(p, null, null);
                }
                case "Signature" -> {
                    Use u = bodyUse(p, Kind.SIGNATURE, null);
                    if (method != null) methodSignatures.put(method, u);
                }
                case "SourceFile" -> bodyUse(p, Kind.SAME, null);
                case "LocalVariableTable", "LocalVariableTypeTable" -> {
                    int count = u2(p);
                    for (int k = 0; k < count; ++k) {
                        int row = p + 2 + 10 * k;
                        bodyUse(row + 4, Kind.SAME, null);
                        bodyUse(row + 6, name.equals("LocalVariableTable") ? Kind.DESCRIPTOR : Kind.SIGNATURE, null);
                    }
                }
                case "InnerClasses" -> {
                    int count = u2(p);
                    for (int k = 0; k < count; ++k) {
                        int row = p + 2 + 8 * k;
                        if (u2(row + 4) != 0) bodyUse(row + 4, Kind.INNER_NAME, className(u2(row)));
                    }
                }
                case "EnclosingMethod" -> {
                    if (u2(p + 2) != 0) bodyUse(p + 2, Kind.ENCLOSING_METHOD, className(u2(p)));
                }
                case "RuntimeVisibleAnnotations", "RuntimeInvisibleAnnotations" -> {
                    int count = u2(p);
                    p += 2;
                    for (int k = 0; k < count; ++k) p = storedAnnotation(p, method, holder, name.startsWith("RuntimeVisible"));
                }
                case "RuntimeVisibleParameterAnnotations", "RuntimeInvisibleParameterAnnotations" -> {
                    int params = body[p] & 0xFF;
                    p += 1;
                    for (int k = 0; k < params; ++k) {
                        int count = u2(p);
                        p += 2;
                        for (int j = 0; j < count; ++j) p = storedAnnotation(p, null, holder, name.startsWith("RuntimeVisible"));
                    }
                }
                case "AnnotationDefault" -> elementValue(p, null, null);
                case "MethodParameters" -> {
                    int count = body[p] & 0xFF;
                    for (int k = 0; k < count; ++k) {
                        if (u2(p + 1 + 4 * k) != 0) bodyUse(p + 1 + 4 * k, Kind.SAME, null);
                    }
                }
                case "Record" -> {
                    int count = u2(p);
                    p += 2;
                    for (int k = 0; k < count; ++k) {
                        bodyUse(p, Kind.SAME, null);
                        bodyUse(p + 2, Kind.DESCRIPTOR, null);
                        p = attributes(p + 4, null, null);
                    }
                }
                case "BootstrapMethods" -> {
                    int count = u2(p);
                    p += 2;
                    for (int k = 0; k < count; ++k) {
                        int[] bootstrap = new int[2 + u2(p + 2)];
                        bootstrap[0] = u2(p);
                        for (int j = 1; j < bootstrap.length - 1; ++j) bootstrap[j] = u2(p + 2 + 2 * j);
                        bootstrap[bootstrap.length - 1] = -1;
                        bootstrapMethods.add(bootstrap);
                        p += 2 * bootstrap.length;
                    }
                }
                case "LineNumberTable", "StackMapTable", "Exceptions", "NestHost", "NestMembers",
                     "PermittedSubclasses", "ConstantValue", "Deprecated", "Synthetic", "SourceDebugExtension" -> { }
                // Anything else may name a game type where we cannot see it: refuse rather than pack it unrenamed.
                default -> throw new IllegalArgumentException("attribute " + name + " is not understood");
            }
            at = start + length;
        }
        return at;
    }

    /** A top-level annotation from `p`, kept in `annotations` with the attribute it was read from. */
    private int storedAnnotation(int p, String method, String holder, boolean visible) {
        Map<String, Object> values = new LinkedHashMap<>();
        String type = text(u2(p));
        int end = annotation(p, method, values);
        annotations.add(new Annotation(holder, visible, type, values));
        return end;
    }

    /** One annotation from `p`. A mixin annotation's values are kept for the renaming and the checks. */
    private int annotation(int p, String method, Map<String, Object> into) {
        String type = bodyUse(p, Kind.DESCRIPTOR, null).text;
        int pairs = u2(p + 2);
        p += 4;
        Map<String, Object> values = new LinkedHashMap<>();
        for (int k = 0; k < pairs; ++k) {
            String element = bodyUse(p, Kind.SAME, null).text;
            List<Object> value = new ArrayList<>();
            p = elementValue(p + 2, type + element, value);
            values.put(element, value.get(0));
        }
        if (type.equals("Lorg/spongepowered/asm/mixin/Mixin;")) {
            for (String key : new String[] {"value", "targets"}) {
                Object v = values.get(key);
                if (v instanceof List<?> list) list.forEach(x -> mixinTargets.add(String.valueOf(x)));
                else if (v != null) mixinTargets.add(String.valueOf(v));
            }
        } else if (type.equals("Lorg/spongepowered/asm/mixin/injection/Inject;") && method != null) {
            injections.computeIfAbsent(method, k -> new ArrayList<>()).add(values);
        }
        if (into != null) into.putAll(values);
        return p;
    }

    /**
     * One element value from `p`, appended to `out`: strings and class descriptors as text, nested
     * annotations as maps, arrays as lists, constants as their pool index.
     */
    private int elementValue(int p, String element, List<Object> out) {
        char tag = (char) (body[p] & 0xFF);
        switch (tag) {
            case 's' -> {
                Use u = bodyUse(p + 1, Kind.ANNOTATION_STRING, element);
                if (out != null) out.add(u.text);
                return p + 3;
            }
            case 'c' -> {
                Use u = bodyUse(p + 1, Kind.DESCRIPTOR, null);
                if (out != null) out.add(u.text);
                return p + 3;
            }
            case 'e' -> {
                bodyUse(p + 1, Kind.DESCRIPTOR, null);
                Use u = bodyUse(p + 3, Kind.SAME, null);
                if (out != null) out.add(u.text);
                return p + 5;
            }
            case '@' -> {
                Map<String, Object> nested = new LinkedHashMap<>();
                p = annotation(p + 1, null, nested);
                if (out != null) out.add(nested);
                return p;
            }
            case '[' -> {
                int count = u2(p + 1);
                p += 3;
                List<Object> items = new ArrayList<>();
                for (int k = 0; k < count; ++k) p = elementValue(p, element, items);
                if (out != null) out.add(items);
                return p;
            }
            default -> {
                if (out != null) {
                    Entry e = pool.get(u2(p + 1));
                    out.add(tag == 'Z' ? (Object) (ByteBuffer.wrap(e.raw).getInt() != 0) : (Object) ByteBuffer.wrap(e.raw).getInt());
                }
                return p + 3;
            }
        }
    }

    /**
     * The instructions of a method ("name:descriptor") that name a constant: field and method
     * instructions, invokedynamic, class instructions and ldc. Empty for a method without code.
     */
    List<Instruction> instructions(String method) {
        List<Instruction> out = new ArrayList<>();
        int[] range = code.get(method);
        if (range == null) return out;
        int start = range[0];
        int length = range[1];
        for (int pc = 0; pc < length; ) {
            int op = body[start + pc] & 0xFF;
            if (op == 0xAA || op == 0xAB) { // tableswitch, lookupswitch: padded to four bytes from the code's start
                int q = (pc + 4) & ~3;
                pc = op == 0xAA ? q + 12 + 4 * (u4(start + q + 8) - u4(start + q + 4) + 1) : q + 8 + 8 * u4(start + q + 4);
                continue;
            }
            if (op == 0xC4) { // wide
                pc += (body[start + pc + 1] & 0xFF) == 0x84 ? 6 : 4;
                continue;
            }
            if ((op >= 0xB2 && op <= 0xBB) || op == 0xBD || op == 0xC0 || op == 0xC1 || op == 0xC5 || op == 0x13 || op == 0x14) {
                out.add(new Instruction(op, u2(start + pc + 1)));
            } else if (op == 0x12) {
                out.add(new Instruction(op, body[start + pc + 1] & 0xFF));
            }
            pc += OPCODE_LENGTH[op];
        }
        return out;
    }

    /** Instruction lengths (the switches and wide are handled apart). */
    private static final int[] OPCODE_LENGTH = new int[256];

    static {
        java.util.Arrays.fill(OPCODE_LENGTH, 1);
        for (int op : new int[] {0x10, 0x12, 0x15, 0x16, 0x17, 0x18, 0x19, 0x36, 0x37, 0x38, 0x39, 0x3A, 0xA9, 0xBC}) OPCODE_LENGTH[op] = 2;
        for (int op = 0x99; op <= 0xA8; ++op) OPCODE_LENGTH[op] = 3;
        for (int op : new int[] {0x11, 0x13, 0x14, 0x84, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xBB, 0xBD, 0xC0, 0xC1, 0xC6, 0xC7}) OPCODE_LENGTH[op] = 3;
        OPCODE_LENGTH[0xC5] = 4;
        for (int op : new int[] {0xB9, 0xBA, 0xC8, 0xC9}) OPCODE_LENGTH[op] = 5;
    }

    // -- writing

    /**
     * Applies new values (set by the caller on every use: `text`, or `name` and `descriptor`) and
     * writes the class file. Texts and name-and-type entries keep their old index where an equal one
     * was there, take the indexes freed by entries nothing uses any more next, and go at the end last;
     * freed indexes that are left over hold empty texts.
     */
    byte[] write() throws IOException {
        List<Integer> free = new ArrayList<>();
        Map<String, Integer> oldTexts = new LinkedHashMap<>();
        Map<String, Integer> oldPairs = new LinkedHashMap<>();
        for (int i = 1; i < pool.size(); ++i) {
            Entry e = pool.get(i);
            if (e == null) continue;
            if (e.tag == UTF8) {
                free.add(i);
                oldTexts.putIfAbsent(e.text, i);
            } else if (e.tag == NAME_AND_TYPE) {
                free.add(i);
                oldPairs.putIfAbsent(text(e.a) + "\0" + text(e.b), i);
            }
        }
        // The values wanted, in the order of their first use.
        Map<String, Integer> texts = new LinkedHashMap<>();
        Map<String, Integer> pairs = new LinkedHashMap<>();
        for (Use u : uses) {
            if (u.text != null) {
                texts.putIfAbsent(u.text, 0);
            } else {
                pairs.putIfAbsent(u.name + "\0" + u.descriptor, 0);
                texts.putIfAbsent(u.name, 0);
                texts.putIfAbsent(u.descriptor, 0);
            }
        }
        List<Entry> out = new ArrayList<>(pool);
        for (Map.Entry<String, Integer> t : texts.entrySet()) {
            Integer old = oldTexts.get(t.getKey());
            if (old != null && free.remove(old)) t.setValue(old);
        }
        for (Map.Entry<String, Integer> t : pairs.entrySet()) {
            Integer old = oldPairs.get(t.getKey());
            if (old != null && free.remove(old)) t.setValue(old);
        }
        for (Map.Entry<String, Integer> t : texts.entrySet()) if (t.getValue() == 0) t.setValue(place(out, free));
        for (Map.Entry<String, Integer> t : pairs.entrySet()) if (t.getValue() == 0) t.setValue(place(out, free));
        for (Map.Entry<String, Integer> t : texts.entrySet()) {
            Entry e = new Entry();
            e.tag = UTF8;
            e.text = t.getKey();
            out.set(t.getValue(), e);
        }
        for (Map.Entry<String, Integer> t : pairs.entrySet()) {
            String[] nt = t.getKey().split("\0", -1);
            Entry e = new Entry();
            e.tag = NAME_AND_TYPE;
            e.a = texts.get(nt[0]);
            e.b = texts.get(nt[1]);
            out.set(t.getValue(), e);
        }
        for (int i : free) {
            Entry e = new Entry();
            e.tag = UTF8;
            e.text = "";
            out.set(i, e);
        }
        if (out.size() > 0xFFFF) throw new IOException(thisClass + ": constant pool too large after renaming");
        byte[] newBody = body.clone();
        for (Use u : uses) {
            int index = u.text != null ? texts.get(u.text) : pairs.get(u.name + "\0" + u.descriptor);
            if (u.entry >= 0) {
                Entry e = out.get(u.entry);
                Entry copy = new Entry();
                copy.tag = e.tag;
                copy.raw = e.raw;
                copy.a = u.second ? e.a : index;
                copy.b = u.second ? index : e.b;
                out.set(u.entry, copy);
            } else {
                newBody[u.offset] = (byte) (index >>> 8);
                newBody[u.offset + 1] = (byte) index;
            }
        }
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream data = new DataOutputStream(bytes);
        data.writeInt(0xCAFEBABE);
        data.writeShort(minor);
        data.writeShort(major);
        data.writeShort(out.size());
        for (int i = 1; i < out.size(); ++i) {
            Entry e = out.get(i);
            if (e == null) continue;
            data.writeByte(e.tag);
            switch (e.tag) {
                case UTF8 -> {
                    byte[] text = encodeModifiedUtf8(e.text);
                    data.writeShort(text.length);
                    data.write(text);
                }
                case INTEGER, FLOAT, LONG, DOUBLE -> data.write(e.raw);
                case CLASS, STRING, METHOD_TYPE, MODULE, PACKAGE -> data.writeShort(e.a);
                case HANDLE -> {
                    data.write(e.raw);
                    data.writeShort(e.a);
                }
                default -> {
                    data.writeShort(e.a);
                    data.writeShort(e.b);
                }
            }
        }
        data.write(newBody);
        data.flush();
        return bytes.toByteArray();
    }

    private static int place(List<Entry> out, List<Integer> free) {
        if (!free.isEmpty()) return free.remove(0);
        out.add(null);
        return out.size() - 1;
    }

    // The class file's text encoding: UTF-8, except that U+0000 takes two bytes and characters beyond
    // U+FFFF are written as their two surrogates.
    static String decodeModifiedUtf8(byte[] b) {
        StringBuilder s = new StringBuilder(b.length);
        for (int i = 0; i < b.length; ) {
            int c = b[i] & 0xFF;
            if (c < 0x80) {
                s.append((char) c);
                i += 1;
            } else if ((c & 0xE0) == 0xC0) {
                s.append((char) (((c & 0x1F) << 6) | (b[i + 1] & 0x3F)));
                i += 2;
            } else {
                s.append((char) (((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F)));
                i += 3;
            }
        }
        return s.toString();
    }

    static byte[] encodeModifiedUtf8(String s) {
        ByteArrayOutputStream out = new ByteArrayOutputStream(s.length());
        for (int i = 0; i < s.length(); ++i) {
            char c = s.charAt(i);
            if (c != 0 && c < 0x80) {
                out.write(c);
            } else if (c < 0x800) {
                out.write(0xC0 | (c >> 6));
                out.write(0x80 | (c & 0x3F));
            } else {
                out.write(0xE0 | (c >> 12));
                out.write(0x80 | ((c >> 6) & 0x3F));
                out.write(0x80 | (c & 0x3F));
            }
        }
        return out.toByteArray();
    }

    /** The texts of the file as they will be written: for the checks on a packed class. */
    List<String> texts() {
        List<String> all = new ArrayList<>();
        for (Entry e : pool) if (e != null && e.tag == UTF8) all.add(e.text);
        return all;
    }

    static String utf8(byte[] b) {
        return new String(b, StandardCharsets.UTF_8);
    }
}
