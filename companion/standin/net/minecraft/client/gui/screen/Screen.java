package net.minecraft.client.gui.screen;

import java.util.ArrayList;
import java.util.List;
import net.minecraft.client.MinecraftClient;
import net.minecraft.client.font.TextRenderer;
import net.minecraft.client.gui.DrawContext;
import net.minecraft.client.gui.widget.ButtonWidget;
import net.minecraft.text.Text;
//#if V1_21_11
import net.minecraft.client.gui.Click;
import net.minecraft.client.input.KeyInput;
//#endif

/** Stand-in of a game screen: size, children (buttons) and the input methods a screen overrides. */
public class Screen {
    protected final Text title;
    public int width;
    public int height;
    protected MinecraftClient client;
    protected TextRenderer textRenderer;
    private final List<ButtonWidget> children = new ArrayList<>();

    protected Screen(Text title) { this.title = title; }

    public Text getTitle() { return title; }

    public List<ButtonWidget> buttonsForTest() { return children; }

    public final void init(MinecraftClient client, int width, int height) {
        this.client = client;
        this.textRenderer = client.textRenderer;
        this.width = width;
        this.height = height;
        clearChildren();
        init();
    }

    protected void init() {}

    protected <T extends ButtonWidget> T addDrawableChild(T child) {
        children.add(child);
        return child;
    }

    protected void clearChildren() { children.clear(); }

    public void render(DrawContext context, int mouseX, int mouseY, float delta) {
        for (ButtonWidget button : children) context.log.add("button " + button.getX() + " " + button.getY() + " " + button.getWidth() + " " + button.getHeight() + " " + button.getMessage().getString());
    }

//#if V1_21_11
    public boolean mouseClicked(Click click, boolean doubled) {
        return clickChildren(click.x(), click.y(), click.button());
    }

    public boolean mouseReleased(Click click) { return false; }

    public boolean mouseDragged(Click click, double offsetX, double offsetY) { return false; }

    public boolean keyPressed(KeyInput input) {
        if (input.key() == 256 && shouldCloseOnEsc()) {
            close();
            return true;
        }
        return false;
    }
//#else
    public boolean mouseClicked(double mouseX, double mouseY, int button) {
        return clickChildren(mouseX, mouseY, button);
    }

    public boolean mouseReleased(double mouseX, double mouseY, int button) { return false; }

    public boolean mouseDragged(double mouseX, double mouseY, int button, double deltaX, double deltaY) { return false; }

    public boolean keyPressed(int keyCode, int scanCode, int modifiers) {
        if (keyCode == 256 && shouldCloseOnEsc()) {
            close();
            return true;
        }
        return false;
    }
//#endif

//#if V1_21_11
    public boolean mouseScrolled(double mouseX, double mouseY, double horizontalAmount, double verticalAmount) { return false; }
//#else
    public boolean mouseScrolled(double mouseX, double mouseY, double amount) { return false; }
//#endif

    private boolean clickChildren(double mouseX, double mouseY, int button) {
        if (button != 0) return false;
        for (ButtonWidget child : children) {
            if (child.isMouseOver(mouseX, mouseY)) {
                child.onPress();
                return true;
            }
        }
        return false;
    }

    public boolean shouldCloseOnEsc() { return true; }

    public boolean shouldPause() { return true; }

    public void close() {
        if (client != null) client.setScreen(null);
    }
}
