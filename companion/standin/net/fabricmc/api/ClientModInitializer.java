package net.fabricmc.api;

/** Stand-in of the loader's client entry-point interface. */
public interface ClientModInitializer {
    void onInitializeClient();
}
