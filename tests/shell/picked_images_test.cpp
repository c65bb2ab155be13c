/*
 * Checks that the program hands the page just those local pictures the user picked in a file
 * dialog. A dialog whose filters name picture types has its answer recorded in a PickedImages
 * list, which is kept in a JSON file. A later request to the picked-image route carries the path
 * percent-encoded, and serve compares it with the list and then examines the file as it is at that
 * moment. The last test goes through the plugin table and the list shared by the whole process.
 */
#include "shell/picked_images.hpp"
#include "shell/plugins.hpp"

#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

const std::string k_png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// Percent-encodes a path for the query: slashes, dots, dashes, underscores, letters and digits
// stay, and each other byte becomes two hex digits, so icon one.png becomes icon%20one.png. The
// loop variable is unsigned because isalnum is undefined for negative values, which bytes above
// 127 could otherwise be.
std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string route(const fs::path& p) { return std::string(shell::k_picked_image_route) + "?path=" + encode(p.string()); }

json::Value image_options() {
    return json::Value::parse(R"({"title":"Choose module icon","multiple":false,"directory":false,
        "filters":[{"name":"Images","extensions":["png","jpg","jpeg","webp","gif"]}]})");
}

} // namespace

TEST(PickedImagesTest, OnlyDialogsOfPicturesCount) {
    struct Case {
        const char* options;
        bool image;
    };
    // Every filter has to be a picture filter, so one extra filter with * rules the dialog out.
    // Extensions match in either case, as JPG shows. A dialog without filters, or one that picks
    // folders, does not count.
    const Case cases[] = {
        {.options = R"({"filters":[{"name":"Images","extensions":["png","JPG","webp"]}]})", .image = true},
        {.options = R"({"filters":[{"name":"Mods","extensions":["jar"]}]})", .image = false},
        {.options = R"({"filters":[{"name":"Images","extensions":["png"]},{"name":"All","extensions":["*"]}]})", .image = false},
        {.options = R"({"filters":[]})", .image = false},
        {.options = R"({})", .image = false},
        {.options = R"({"directory":true,"filters":[{"name":"Images","extensions":["png"]}]})", .image = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(shell::is_image_dialog(json::Value::parse(c.options)), c.image);
    }
}

TEST(PickedImagesTest, AnswersOnlyPickedPictures) {
    test::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "pictures dir";
    test::write_file(dir / "icon one.png", k_png);
    test::write_file(dir / "other.png", k_png);
    test::write_file(dir / "fake.png", "not a picture at all");
    test::write_file(dir / "notes.txt", "text");
    // The link has a picture's name and leads to a real picture, so the refusal below does not
    // come from its type or content.
    fs::create_symlink(dir / "other.png", dir / "link.png");

    shell::PickedImages picked(sandbox.root() / "store" / "picked-images.json");
    // The relative path and the number are entries that cannot be used. They must not keep the
    // good path beside them from being recorded.
    picked.record(json::Value::array({(dir / "icon one.png").string(), (dir / "fake.png").string(), (dir / "notes.txt").string(),
                                      "relative.png", 7}));

    auto ok = picked.serve(route(dir / "icon one.png"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, k_png);
    EXPECT_EQ(ok->content_type, "image/png");

    struct Case {
        std::string request;
        const char* why;
    };
    // Being picked is necessary but not enough: fake.png and notes.txt were both picked and fail
    // on content and extension. The path with dot-dot leads to other.png, which exists and is a
    // real picture but was not picked.
    const Case refused[] = {
        {.request = route(dir / "other.png"), .why = "never picked"},
        {.request = route(dir / "link.png"), .why = "a link to a file never picked"},
        {.request = route(dir / "fake.png"), .why = "picked, but its content is no picture"},
        {.request = route(dir / "notes.txt"), .why = "not a picture extension"},
        {.request = route(dir / "sub" / ".." / "other.png"), .why = "dot-dot to another file"},
        {.request = std::string(shell::k_picked_image_route), .why = "no path"},
        {.request = std::string(shell::k_picked_image_route) + "?path=relative.png", .why = "a relative path"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(picked.serve(c.request));
    }

    // The list survives a restart.
    shell::PickedImages again(sandbox.root() / "store" / "picked-images.json");
    // The first object is still alive here, so the list was already on disk and did not wait for a
    // destructor.
    EXPECT_TRUE(again.serve(route(dir / "icon one.png")));
    EXPECT_FALSE(again.serve(route(dir / "other.png")));

    // A picked file that has grown past the limit is refused.
    test::write_file(dir / "icon one.png", k_png + std::string(shell::k_picked_image_max_bytes, 'x'));
    EXPECT_FALSE(again.serve(route(dir / "icon one.png")));
}

TEST(PickedImagesTest, RouteMatchesItsPathOnly) {
    // The route must end there or go on with a query, so picked-images with an s is another path.
    // A request without a query still belongs to the route, and serve then refuses it for its
    // missing path.
    EXPECT_TRUE(shell::is_picked_image_request("/__tolvex/picked-image?path=%2Fa.png"));
    EXPECT_TRUE(shell::is_picked_image_request("/__tolvex/picked-image"));
    EXPECT_FALSE(shell::is_picked_image_request("/__tolvex/picked-images?path=x"));
    EXPECT_FALSE(shell::is_picked_image_request("/index.html"));
}

namespace {

// Answers every file dialog with one path and records the options it was given.
class OneAnswerHost final : public shell::PluginHost {
public:
    // The path given here is what open_dialog replies with, before the call returns.
    explicit OneAnswerHost(std::string answer) : m_answer(std::move(answer)) {}
    Status start_dragging() override { return ok(); }
    Status minimize() override { return ok(); }
    Status toggle_maximize() override { return ok(); }
    Status close() override { return ok(); }
    Result<bool> is_maximized() override { return false; }
    void open_dialog(const json::Value&, shell::ReplyFn reply) override { reply(json::Ordered(m_answer)); }
    void save_dialog(const json::Value&, shell::ReplyFn reply) override { reply(json::Ordered(nullptr)); }
    Status open_url(const std::string&) override { return ok(); }
    Status restart() override { return ok(); }
    void listen(const std::string&, std::int64_t) override {}
    void unlisten(std::int64_t) override {}
    void emit(const std::string&, const json::Ordered&) override {}
    void post(std::function<void()> fn) override { fn(); }
    [[nodiscard]] std::filesystem::path update_executable() const override { return {}; }
    void exit_for_installer(int) override {}

private:
    std::string m_answer;
};

} // namespace

TEST(PickedImagesTest, TheIconDialogAnswerIsRememberedByTheProcessList) {
    test::Sandbox sandbox;
    const fs::path icon = sandbox.root() / "pics" / "mine.png";
    // Both files hold the same valid picture, so the filters of the dialog are the one thing that
    // can make the results differ.
    const fs::path jar_pick = sandbox.root() / "pics" / "from-jar-dialog.png";
    test::write_file(icon, k_png);
    test::write_file(jar_pick, k_png);

    OneAnswerHost icon_host(icon.string());
    auto table = shell::make_plugin_table(icon_host);
    // The handler is called straight from the table, without a bridge, so no permission check
    // takes part. By the time it returns the host has answered and the path is recorded.
    table["plugin:dialog|open"](json::Value{{"options", image_options()}}, [](bridge::Reply) {});
    OneAnswerHost other_host(jar_pick.string());
    auto other = shell::make_plugin_table(other_host);
    other["plugin:dialog|open"](json::Value::parse(R"({"options":{"filters":[{"name":"Mods","extensions":["jar"]}]}})"),
                                [](bridge::Reply) {});

    // The two tables share one process-wide list, so the test asks about its own two paths instead
    // of expecting the list to have a certain size.
    EXPECT_TRUE(shell::picked_images().allowed(icon));
    EXPECT_FALSE(shell::picked_images().allowed(jar_pick));
}
