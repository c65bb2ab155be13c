package net.fabricmc.fabric.api.client.keybinding.v1;

import java.util.ArrayList;
import java.util.List;
import net.minecraft.client.option.KeyBinding;

/** Stand-in of the key-binding helper: records what was registered. */
public final class KeyBindingHelper {
    private static final List<KeyBinding> REGISTERED = new ArrayList<>();

    private KeyBindingHelper() {}

    public static KeyBinding registerKeyBinding(KeyBinding binding) {
        REGISTERED.add(binding);
        return binding;
    }

    public static List<KeyBinding> registered() { return REGISTERED; }
}
