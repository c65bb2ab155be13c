package xyz.tolvexlauncher.companion.mixin;

import net.minecraft.client.gui.DrawContext;
import net.minecraft.scoreboard.ScoreboardObjective;
import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfo;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;

/** The scoreboard sidebar: hidden, or drawn moved and scaled. */
@Mixin(targets = "net.minecraft.class_329")
public abstract class InGameHudMixin {
    @Inject(method = "method_1757(Lnet/minecraft/class_332;Lnet/minecraft/class_266;)V", at = @At("HEAD"), require = 0, cancellable = true)
    private void tolvex$beforeSidebar(DrawContext context, ScoreboardObjective objective, CallbackInfo ci) {
        TolvexCompanionClient.sidebarHead(context, ci);
    }

    @Inject(method = "method_1757(Lnet/minecraft/class_332;Lnet/minecraft/class_266;)V", at = @At("RETURN"), require = 0)
    private void tolvex$afterSidebar(DrawContext context, ScoreboardObjective objective, CallbackInfo ci) {
        TolvexCompanionClient.sidebarReturn(context);
    }
}
