package net.fabricmc.fabric.api.client.rendering.v1;

import net.fabricmc.fabric.api.event.Event;
import net.minecraft.client.gui.DrawContext;
//#if V1_21_1
import net.minecraft.client.render.RenderTickCounter;
//#endif

/** Stand-in of the HUD render callback. */
@FunctionalInterface
public interface HudRenderCallback {
    Event<HudRenderCallback> EVENT = Event.forTest();

//#if V1_21_1
    void onHudRender(DrawContext drawContext, RenderTickCounter tickCounter);
//#else
    void onHudRender(DrawContext drawContext, float tickDelta);
//#endif
}
