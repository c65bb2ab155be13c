package net.minecraft.client.option;

import net.minecraft.client.util.InputUtil;
//#if V1_21_11
import net.minecraft.util.Identifier;
//#endif

/** Stand-in of a key binding; tests press and hold it. */
public class KeyBinding {
    private final String translationKey;
    private final InputUtil.Type type;
    private final int code;
//#if V1_21_11
    private final Category category;
//#else
    private final String category;
//#endif
    private int pendingPresses;
    private boolean held;

//#if V1_21_11
    public KeyBinding(String translationKey, InputUtil.Type type, int code, Category category) {
//#else
    public KeyBinding(String translationKey, InputUtil.Type type, int code, String category) {
//#endif
        this.translationKey = translationKey;
        this.type = type;
        this.code = code;
        this.category = category;
    }

    public boolean wasPressed() {
        if (pendingPresses == 0) return false;
        --pendingPresses;
        return true;
    }

    public boolean isPressed() { return held; }

    public String getTranslationKey() { return translationKey; }

    public InputUtil.Type typeForTest() { return type; }

    public int codeForTest() { return code; }

    public String categoryKeyForTest() {
//#if V1_21_11
        return "key.category." + category.id().namespace() + "." + category.id().path();
//#else
        return category;
//#endif
    }

    public void pressForTest() { ++pendingPresses; }

    public void holdForTest(boolean held) { this.held = held; }
//#if V1_21_11

    /** A category of key bindings, named by an identifier. */
    public record Category(Identifier id) {
        public static Category create(Identifier id) { return new Category(id); }
    }
//#endif
}
