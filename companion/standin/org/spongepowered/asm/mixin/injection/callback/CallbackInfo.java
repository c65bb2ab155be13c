package org.spongepowered.asm.mixin.injection.callback;

/** Stand-in of the callback handed to an injection. */
public class CallbackInfo {
    private boolean cancelled;

    public void cancel() { cancelled = true; }

    public boolean isCancelled() { return cancelled; }
}
