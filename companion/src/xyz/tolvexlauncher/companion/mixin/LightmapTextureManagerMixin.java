package xyz.tolvexlauncher.companion.mixin;

import net.minecraft.world.dimension.DimensionType;
import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfoReturnable;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;

/** Fullbright: every light level at full brightness. */
@Mixin(targets = "net.minecraft.class_765")
public abstract class LightmapTextureManagerMixin {
    @Inject(method = "method_23284", at = @At("RETURN"), require = 0, cancellable = true)
    private static void tolvex$brightness(DimensionType type, int lightLevel, CallbackInfoReturnable<Float> cir) {
        TolvexCompanionClient.brightness(cir);
    }
}
