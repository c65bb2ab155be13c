package net.minecraft.client.gui.widget;

import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.Drawable;
import net.minecraft.client.gui.Element;
import net.minecraft.client.gui.Selectable;
import net.minecraft.text.Text;

/** Stand-in of the game's clickable widget: its box and label. */
public abstract class ClickableWidget implements Drawable, Element, Widget, Selectable {
    private Text message;
    private final int x;
    private final int y;
    private final int width;
    private final int height;

    protected ClickableWidget(int x, int y, int width, int height, Text message) {
        this.x = x;
        this.y = y;
        this.width = width;
        this.height = height;
        this.message = message;
    }

    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {}

    public Text getMessage() { return message; }

    public void setMessage(Text message) { this.message = message; }

    @Override
    public int getX() { return x; }

    @Override
    public int getY() { return y; }

    @Override
    public int getWidth() { return width; }

    @Override
    public int getHeight() { return height; }

    /** Whether a point lies on the widget (the game's own rule: the far edges are outside). */
    @Override
    public boolean isMouseOver(double mouseX, double mouseY) {
        return mouseX >= x && mouseY >= y && mouseX < x + width && mouseY < y + height;
    }
}
