package xyz.tolvexlauncher.companion.mixin;

import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfoReturnable;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;

/** The time lock: the client's world reports the locked time of day. */
@Mixin(targets = "net.minecraft.class_1937")
public abstract class WorldMixin {
    @Inject(method = "method_8532", at = @At("RETURN"), require = 0, cancellable = true)
    private void tolvex$timeOfDay(CallbackInfoReturnable<Long> cir) {
        TolvexCompanionClient.timeOfDay(this, cir);
    }
}
