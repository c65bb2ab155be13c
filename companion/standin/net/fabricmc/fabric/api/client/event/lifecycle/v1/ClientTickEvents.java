package net.fabricmc.fabric.api.client.event.lifecycle.v1;

import net.fabricmc.fabric.api.event.Event;
import net.minecraft.client.MinecraftClient;

/** Stand-in of the client tick events. */
public final class ClientTickEvents {
    public static final Event<EndTick> END_CLIENT_TICK = Event.forTest();

    private ClientTickEvents() {}

    @FunctionalInterface
    public interface EndTick {
        void onEndTick(MinecraftClient client);
    }
}
