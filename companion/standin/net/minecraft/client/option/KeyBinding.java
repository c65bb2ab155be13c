package net.minecraft.client.option;

import net.minecraft.client.util.InputUtil;

/** Stand-in of a key binding; tests press and hold it. */
public class KeyBinding {
    private final String translationKey;
    private final InputUtil.Type type;
    private final int code;
    private final String category;
    private int pendingPresses;
    private boolean held;

    public KeyBinding(String translationKey, InputUtil.Type type, int code, String category) {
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

    public String categoryKeyForTest() { return category; }

    public void pressForTest() { ++pendingPresses; }

    public void holdForTest(boolean held) { this.held = held; }
}
