package xyz.tolvexlauncher.companion.mixin;

import net.minecraft.client.gui.screen.Screen;
import net.minecraft.text.Text;
import org.spongepowered.asm.mixin.Mixin;
import org.spongepowered.asm.mixin.injection.At;
import org.spongepowered.asm.mixin.injection.Inject;
import org.spongepowered.asm.mixin.injection.callback.CallbackInfo;
import xyz.tolvexlauncher.companion.TolvexCompanionClient;

/** The pause menu gets a button that opens the companion menu. */
@Mixin(targets = "net.minecraft.class_433")
public abstract class GameMenuScreenMixin extends Screen {
    protected GameMenuScreenMixin(Text title) { super(title); }

    @Inject(method = "method_25426", at = @At("RETURN"), require = 0)
    private void tolvex$addSettingsButton(CallbackInfo ci) {
        addDrawableChild(TolvexCompanionClient.pauseMenuButton());
    }
}
