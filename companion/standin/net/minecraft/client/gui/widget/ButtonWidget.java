package net.minecraft.client.gui.widget;

import net.minecraft.text.Text;

/** Stand-in of a button: its box, label and press action. */
public class ButtonWidget {
    private final PressAction action;
    private Text message;
    private final int x;
    private final int y;
    private final int width;
    private final int height;

    private ButtonWidget(Text message, PressAction action, int x, int y, int width, int height) {
        this.message = message;
        this.action = action;
        this.x = x;
        this.y = y;
        this.width = width;
        this.height = height;
    }

    public static Builder builder(Text message, PressAction action) { return new Builder(message, action); }

    public Text getMessage() { return message; }

    public void setMessage(Text message) { this.message = message; }

    public int getX() { return x; }

    public int getY() { return y; }

    public int getWidth() { return width; }

    public int getHeight() { return height; }

    /** Whether a point lies on the button (the game's own rule: the far edges are outside). */
    public boolean isMouseOver(double mouseX, double mouseY) {
        return mouseX >= x && mouseY >= y && mouseX < x + width && mouseY < y + height;
    }

    public void onPress() { action.onPress(this); }

    @FunctionalInterface
    public interface PressAction {
        void onPress(ButtonWidget button);
    }

    /** Builds a button. */
    public static final class Builder {
        private final Text message;
        private final PressAction action;
        private int x;
        private int y;
        private int width = 150;
        private int height = 20;

        private Builder(Text message, PressAction action) {
            this.message = message;
            this.action = action;
        }

        public Builder dimensions(int x, int y, int width, int height) {
            this.x = x;
            this.y = y;
            this.width = width;
            this.height = height;
            return this;
        }

        public ButtonWidget build() { return new ButtonWidget(message, action, x, y, width, height); }
    }
}
