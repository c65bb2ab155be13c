package xyz.tolvexlauncher.companion.mixin;

import net.minecraft.client.render.Camera;
import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfoReturnable;
import xyz.tolvexlauncher.companion.features.ZoomManager;

/** The zoom: the field of view scaled by the zoom factor. */
@Mixin(targets = "net.minecraft.class_757")
public abstract class GameRendererMixin {
    @Inject(method = "method_3196", at = @At("RETURN"), require = 0, cancellable = true)
    private void tolvex$zoomFov(Camera camera, float tickDelta, boolean changingFov, CallbackInfoReturnable<Double> cir) {
        double fov = cir.getReturnValue();
        double adjusted = ZoomManager.getInstance().adjustFov(fov);
        if (adjusted != fov) cir.setReturnValue(adjusted);
    }
}
