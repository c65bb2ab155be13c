package net.minecraft.client.gui.widget;

import net.minecraft.text.Text;

/** Stand-in of a button: its box, label and press action. */
public class ButtonWidget extends PressableWidget {
    private final PressAction action;

    private ButtonWidget(Text message, PressAction action, int x, int y, int width, int height) {
        super(x, y, width, height, message);
        this.action = action;
    }

    public static Builder builder(Text message, PressAction action) { return new Builder(message, action); }

    @Override
    public void onPress() { action.onPress(this); }

    @FunctionalInterface
    public interface PressAction {
        void onPress(ButtonWidget button);
    }

    /** Builds a button. */
    public static class Builder {
        private final Text message;
        private final PressAction action;
        private int x;
        private int y;
        private int width = 150;
        private int height = 20;

        public Builder(Text message, PressAction action) {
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
