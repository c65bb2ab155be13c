package xyz.tolvexlauncher.companion.mixin;

import net.minecraft.client.gui.DrawContext;
import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfo;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;

/** The boss bars: hidden, or drawn moved and scaled. */
@Mixin(targets = "net.minecraft.class_337")
public abstract class BossBarHudMixin {
    @Inject(method = "method_1796(Lnet/minecraft/class_332;)V", at = @At("HEAD"), require = 0, cancellable = true)
    private void tolvex$beforeBossBars(DrawContext context, CallbackInfo ci) {
        TolvexCompanionClient.bossBarHead(context, ci);
    }

    @Inject(method = "method_1796(Lnet/minecraft/class_332;)V", at = @At("RETURN"), require = 0)
    private void tolvex$afterBossBars(DrawContext context, CallbackInfo ci) {
        TolvexCompanionClient.bossBarReturn(context);
    }
}
