package net.minecraft.client.gui.screen;

import java.util.ArrayList;
import java.util.List;
import net.minecraft.client.MinecraftClient;
import net.minecraft.client.font.TextRenderer;
import net.minecraft.client.gui.AbstractParentElement;
import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.Drawable;
import net.minecraft.client.gui.Element;
import net.minecraft.client.gui.Selectable;
import net.minecraft.client.gui.widget.ButtonWidget;
import net.minecraft.text.Text;

/**
 * Stand-in of a game screen: size, children and the input methods a screen overrides, placed in the
 * game's class hierarchy (the input methods are the element's, drawing is the drawable's).
 */
public abstract class Screen extends AbstractParentElement implements Drawable {
    protected final Text title;
    public int width;
    public int height;
    protected MinecraftClient client;
    protected TextRenderer textRenderer;
    private final List<Element> children = new ArrayList<>();

    protected Screen(Text title) { this.title = title; }

    public Text getTitle() { return title; }

    public List<ButtonWidget> buttonsForTest() {
        List<ButtonWidget> buttons = new ArrayList<>();
        for (Element child : children) if (child instanceof ButtonWidget button) buttons.add(button);
        return buttons;
    }

    public final void init(MinecraftClient client, int width, int height) {
        this.client = client;
        this.textRenderer = client.textRenderer;
        this.width = width;
        this.height = height;
        clearChildren();
        init();
    }

    protected void init() {}

    // The game's signature: the type variable erases to the element, as the game's does.
    protected <T extends Element & Drawable & Selectable> T addDrawableChild(T drawableElement) {
        children.add(drawableElement);
        return drawableElement;
    }

    protected void clearChildren() { children.clear(); }

    // As the game draws a screen: 1.21.1 first draws the background (the blur of everything drawn so
    // far and the menu texture over the whole screen), then the children; 1.20.1 only the children.
    @Override
    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
//#if V1_21_1
        renderBackground(context, mouseX, mouseY, delta);
//#endif
        for (ButtonWidget button : buttonsForTest()) context.log.add("button " + button.getX() + " " + button.getY() + " " + button.getWidth() + " " + button.getHeight() + " " + button.getMessage().getString());
    }

//#if V1_21_1
    public void renderBackground(DrawContext context, int mouseX, int mouseY, float delta) {
        context.log.add("background blur and menu texture over the whole screen");
    }

//#endif
    @Override
    public boolean mouseClicked(double mouseX, double mouseY, int button) {
        if (button != 0) return false;
        for (ButtonWidget child : buttonsForTest()) {
            if (child.isMouseOver(mouseX, mouseY)) {
                child.onPress();
                return true;
            }
        }
        return false;
    }

    @Override
    public boolean keyPressed(int keyCode, int scanCode, int modifiers) {
        if (keyCode == 256 && shouldCloseOnEsc()) {
            close();
            return true;
        }
        return false;
    }

    public boolean shouldCloseOnEsc() { return true; }

    public boolean shouldPause() { return true; }

    public void close() {
        if (client != null) client.setScreen(null);
    }
}
