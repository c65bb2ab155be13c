package net.fabricmc.fabric.api.event;

import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the Fabric API event: keeps its listeners so tests can call them. Abstract, as the real
 * one, so the stand-in's events are made by `forTest`.
 */
public abstract class Event<T> {
    public static <T> Event<T> forTest() { return new Event<T>() {}; }

    private final List<T> listeners = new ArrayList<>();

    public void register(T listener) { listeners.add(listener); }

    public List<T> listeners() { return listeners; }
}
