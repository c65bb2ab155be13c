package net.minecraft.client.gui;

/** Stand-in of the game's input element: the input methods with the game's defaults (nothing handled). */
public interface Element {
    default boolean mouseClicked(double mouseX, double mouseY, int button) { return false; }

    default boolean mouseReleased(double mouseX, double mouseY, int button) { return false; }

    default boolean mouseDragged(double mouseX, double mouseY, int button, double deltaX, double deltaY) { return false; }

//#if V1_21_1
    default boolean mouseScrolled(double mouseX, double mouseY, double horizontalAmount, double verticalAmount) { return false; }
//#else
    default boolean mouseScrolled(double mouseX, double mouseY, double amount) { return false; }
//#endif

    default boolean keyPressed(int keyCode, int scanCode, int modifiers) { return false; }

    default boolean isMouseOver(double mouseX, double mouseY) { return false; }
}
