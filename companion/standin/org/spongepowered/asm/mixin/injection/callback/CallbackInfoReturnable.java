package org.spongepowered.asm.mixin.injection.callback;

/** Stand-in of the callback of an injection into a method with a result. */
public class CallbackInfoReturnable<R> extends CallbackInfo {
    private R value;

    public CallbackInfoReturnable(R value) { this.value = value; }

    public R getReturnValue() { return value; }

    public void setReturnValue(R value) {
        this.value = value;
        cancel();
    }
}
