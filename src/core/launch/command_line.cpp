/*
 * Builds the argument list that starts the game from a version document, a mod loader's additions
 * and the user's settings. A fill_from function copies the version's part into CommandLineInputs;
 * build_launch_arguments then sets up the placeholder values, expands JVM and game arguments into
 * two separate lists, and adds defaults and quick-join options. An argument with an unfilled
 * placeholder is only marked during expansion; keep_resolved drops it, with its pair, when the
 * final list is put together. That list holds JVM arguments, main class and game arguments, in
 * this order. Warning lines have the access token replaced by asterisks.
 */
#include "core/launch/command_line.hpp"

#include "core/common/data_dir.hpp"
#include "core/launch/launch_log.hpp"
#include "core/servers/address.hpp"
#include "core/versions/rules.hpp"
#include "platform/platform.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

namespace tolvex::launch {
namespace fs = std::filesystem;
namespace {

using Member = std::string PlaceholderContext::*;
// The value comes from the context member when there is one, else from the fixed text. An entry
// with unknown_when_empty must have a member, since expand_checked reads it there without a null
// test.
struct Placeholder {
    std::string_view key;
    Member member;         // or
    std::string_view fixed; // when member is null
    bool unknown_when_empty = false; // an empty member means the value is not known
};

// The size must equal the number of entries. A spare slot would have an empty key, which matches
// at every "${" no earlier entry took and moves the scan forward by nothing, so expansion would
// not end. The order is free: keys include the closing brace, so "${classpath}" cannot match the
// start of "${classpath_separator}".
constexpr std::array<Placeholder, 26> Placeholders{{
    {"${auth_player_name}", &PlaceholderContext::username, {}},
    {"${auth_uuid}", &PlaceholderContext::uuid, {}},
    {"${auth_access_token}", &PlaceholderContext::access_token, {}},
    {"${user_type}", &PlaceholderContext::user_type, {}},
    {"${version_name}", &PlaceholderContext::version_name, {}},
    {"${game_directory}", &PlaceholderContext::game_directory, {}},
    {"${assets_root}", &PlaceholderContext::assets_root, {}},
    {"${game_assets}", &PlaceholderContext::game_assets, {}},
    {"${assets_index_name}", &PlaceholderContext::assets_index_name, {}},
    {"${version_type}", &PlaceholderContext::version_type, {}, true},
    {"${natives_directory}", &PlaceholderContext::natives_directory, {}},
    {"${launcher_name}", nullptr, "TolvexLauncher"},
    {"${launcher_version}", nullptr, "0.1.0"},
    {"${classpath_separator}", &PlaceholderContext::classpath_separator, {}},
    {"${library_directory}", &PlaceholderContext::library_directory, {}},
    {"${classpath}", &PlaceholderContext::classpath, {}},
    {"${auth_client_id}", nullptr, ""},
    {"${auth_xuid}", nullptr, ""},
    {"${clientid}", nullptr, ""},
    {"${xuid}", nullptr, ""},
    {"${max_memory}", &PlaceholderContext::max_memory, {}},
    {"${min_memory}", &PlaceholderContext::min_memory, {}},
    {"${resolution_width}", nullptr, "854"},
    {"${resolution_height}", nullptr, "480"},
    {"${auth_session}", &PlaceholderContext::auth_session, {}},
    {"${user_properties}", &PlaceholderContext::user_properties, {}},
}};

void default_warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An option that takes its value as the next argument ("--session", "-cp"), as opposed to one that
// carries it ("-Dx=y") and to a value.
bool is_separate_value_option(const std::string& text) { return text.starts_with("-") && text.find('=') == std::string::npos; }

// Accepts one leading '+', which from_chars does not take itself, and then needs digits to the
// very end. "20" gives 20; "20-pre1", "-1", a lone "+" and a number too large for 32 bits give
// false. The value in out counts only when the result is true.
bool parse_u32_piece(std::string_view s, std::uint32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// The listed values and the run from U+2000 to U+200A make up Unicode's White_Space set. The
// zero-width space U+200B is not in it and does not split.
bool is_unicode_space(std::u32string_view::value_type c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Splits at runs of Unicode white space, the text being UTF-8.
std::vector<std::string> split_white(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence; a byte that cannot lead one is taken
        // alone.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut off by the end of the text is shortened, so the loop below does not read
        // past it.
        if (i + len > text.size()) len = text.size() - i;
        char32_t cp = c;
        if (len > 1) {
            // Keeps the payload bits of the lead byte, then adds six bits for each further byte.
            // For E3 80 80 the length is 3 and the mask 0x0F: 0x3 becomes 0xC0 and then 0x3000,
            // the ideographic space.
            cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (is_unicode_space(cp)) {
            // Empties cur for the next piece; the test before it keeps a run of spaces from giving
            // empty arguments.
            if (!cur.empty()) out.push_back(std::exchange(cur, {}));
        } else {
            // The original bytes are copied, not the decoded value, so the text passes through
            // unchanged.
            cur.append(text.substr(i, len));
        }
        i += len;
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// An argument after substitution, and whether its own text held a placeholder nobody filled (only
// those are dropped: a filled-in value that happens to contain "${" is the user's text).
struct Arg {
    std::string text;
    bool unresolved = false;
};
// Declared ahead because the public wrappers that call these stand before the definitions. The
// flag behind unresolved is only ever set to true, so the caller must start it at false; it may be
// null.
std::string expand_checked(std::string_view text, const PlaceholderContext& ctx, bool* unresolved);
void apply_rules_checked(const json::Value& value, const PlaceholderContext& ctx, std::vector<Arg>& out,
                         bool* classpath_seen);

// Appends the arguments of `list` that were filled to `out`. One that was not is dropped with a
// "[WARN]" line, and so is its pair: the option before a dropped value, or the value after a dropped
// option. Without this, "--session ${unknown} --version 1.6.4" would hand the game "--version" as
// the session and leave it without a version.
void keep_resolved(std::vector<Arg>& list, std::string_view kind, const std::function<void(const std::string&)>& warn,
                   std::vector<std::string>& out) {
    bool previous_kept = false; // out.back() is list[i - 1]
    for (std::size_t i = 0; i < list.size(); ++i) {
        Arg& a = list[i];
        if (!a.unresolved) {
            out.push_back(std::move(a.text));
            previous_kept = true;
            continue;
        }
        warn(fmt::format("[WARN] Skipping unexpanded {} arg: {}", kind, a.text));
        // Whether an option and a value belong together is judged by form alone: a text without a
        // leading "-" counts as a value.
        if (!a.text.starts_with("-")) {
            // Without previous_kept, a dropped first argument could remove something that is not
            // its option: out already holds the JVM arguments and the main class when the game
            // list is processed. An option such as "-Dx=y" carries its own value and stays.
            if (previous_kept && is_separate_value_option(out.back())) {
                warn(fmt::format("[WARN] Skipping {} option without its value: {}", kind, out.back()));
                out.pop_back();
            }
        } else if (is_separate_value_option(a.text) && i + 1 < list.size() && !list[i + 1].text.starts_with("-")) {
            // The value goes too, even though it was filled in, since alone it would be read as a
            // stray argument. The extra step of i passes over it.
            warn(fmt::format("[WARN] Skipping {} arg without its option: {}", kind, list[i + 1].text));
            ++i;
        }
        previous_kept = false;
    }
}

} // namespace

// Unfilled placeholders stay in the result as written, and the caller is not told of them.
std::string expand_launch_placeholders(std::string_view text, const PlaceholderContext& ctx) {
    return expand_checked(text, ctx, nullptr);
}

namespace {
// One pass from left to right. Inserted values are not scanned again, so a user name that reads
// "${auth_uuid}" comes out as that text and does not mark the argument.
std::string expand_checked(std::string_view text, const PlaceholderContext& ctx, bool* unresolved) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "${") == 0) {
            const Placeholder* hit = nullptr;
            for (const auto& p : Placeholders)
                if (text.compare(i, p.key.size(), p.key) == 0) {
                    hit = &p;
                    break;
                }
            // Treated as if the key were not in the table, so the placeholder stays and the
            // argument is marked for dropping.
            if (hit && hit->unknown_when_empty && (ctx.*(hit->member)).empty()) hit = nullptr;
            if (hit) {
                if (hit->member) out += ctx.*(hit->member);
                else out += hit->fixed;
                i += hit->key.size();
                continue;
            }
            // Only the "$" is copied below and the scan goes on with the next character, so
            // "${foo}" comes out unchanged with the flag set.
            if (unresolved) *unresolved = true;
        }
        out += text[i++];
    }
    return out;
}

} // namespace

// Unlike build_launch_arguments, this keeps arguments with unfilled placeholders: the mark is
// discarded and only the text is passed on.
void apply_argument_rules(const json::Value& value, const PlaceholderContext& ctx, std::vector<std::string>& out,
                          bool* classpath_seen) {
    std::vector<Arg> args;
    apply_rules_checked(value, ctx, args, classpath_seen);
    for (auto& a : args) out.push_back(std::move(a.text));
}

namespace {
// Handles one entry of an argument list. A plain string is added without conditions; an object
// adds its "value" when its rules allow it; another kind of entry adds nothing.
void apply_rules_checked(const json::Value& value, const PlaceholderContext& ctx, std::vector<Arg>& out,
                         bool* classpath_seen) {
    auto add = [&](const std::string& raw) {
        // Tested on the raw text, since the placeholder is gone after expansion. The flag is never
        // cleared here, so one flag can collect over many calls.
        if (classpath_seen && raw.find("${classpath}") != std::string::npos) *classpath_seen = true;
        Arg a;
        a.text = expand_checked(raw, ctx, &a.unresolved);
        out.push_back(std::move(a));
    };
    if (value.is_string()) {
        add(value.get_ref<const std::string&>());
        return;
    }
    if (!value.is_object() || value.empty()) return;
    bool allowed = true;
    auto rules = value.find("rules");
    if (rules != value.end() && rules->is_array()) {
        // A rules array starts from "refused", and the last rule that applies decides. An allow
        // without conditions followed by a disallow for one system ends as refused on that system
        // and allowed on the others. An empty array refuses.
        allowed = false;
        std::optional<versions::RuleSystem> system; // looked up at the first os condition
        for (const auto& rule : *rules) {
            if (!rule.is_object()) continue;
            // Rules about features are passed over, not evaluated, so an entry with no other rule
            // stays refused.
            if (rule.contains("features")) continue;
            std::string action = "allow";
            if (auto a = rule.find("action"); a != rule.end() && a->is_string()) action = a->get<std::string>();
            auto os = rule.find("os");
            if (os != rule.end() && os->is_object()) {
                // Each condition counts only when it is a string, as in the library records.
                auto text = [&](const char* key) -> std::optional<std::string> {
                    auto it = os->find(key);
                    if (it == os->end() || !it->is_string()) return std::nullopt;
                    return it->get<std::string>();
                };
                versions::OsRule condition{.name = text("name"), .arch = text("arch"), .version = text("version")};
                if (!system) system = versions::rule_system(platform::os_rule_name());
                // A condition that does not match leaves the verdict of the earlier rules as it
                // was.
                if (!versions::os_rule_matches(condition, *system)) continue;
            }
            // A missing action counts as "allow" through the default above; a text other than
            // "allow" refuses.
            allowed = action == "allow";
        }
    }
    if (!allowed) return;
    auto v = value.find("value");
    if (v == value.end()) return;
    if (v->is_string()) add(v->get_ref<const std::string&>());
    else if (v->is_array())
        for (const auto& e : *v)
            if (e.is_string()) add(e.get_ref<const std::string&>());
}

} // namespace

bool is_classpath_option(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "-cp" || a == "--class-path") return true;
    return false;
}

// Compares the first two parts of the id with 1.20 and ignores the rest: "1.20.4" gives 1 and 20,
// so true; "1.19.4" gives false. An id without a dot, such as "23w14a", or with a part that is not
// a plain number, such as "1.20-pre1", gives false.
bool supports_quick_play(std::string_view id) {
    auto dot = id.find('.');
    if (dot == std::string_view::npos) return false;
    auto second_end = id.find('.', dot + 1);
    std::string_view first = id.substr(0, dot);
    // With "1.20.4" the dots are at 1 and 4, so the length is 4 - 1 - 1 = 2 and the part is "20".
    // Without a second dot the part runs to the end.
    std::string_view second = id.substr(dot + 1, second_end == std::string_view::npos ? std::string_view::npos
                                                                                        : second_end - dot - 1);
    std::uint32_t major = 0, minor = 0;
    if (!parse_u32_piece(first, major) || !parse_u32_piece(second, minor)) return false;
    return major >= 2 || (major == 1 && minor >= 20);
}

// Looks at plain strings and at the "value" of objects without regard to their rules: the question
// is whether the game knows the option, not whether the rules would add it now.
bool declares_game_option(const std::vector<json::Value>& game, std::string_view option) {
    auto names = [&](const json::Value& v) { return v.is_string() && v.get_ref<const std::string&>() == option; };
    for (const auto& a : game) {
        if (names(a)) return true;
        if (!a.is_object()) continue;
        auto v = a.find("value");
        if (v == a.end()) continue;
        if (names(*v)) return true;
        if (v->is_array())
            for (const auto& e : *v)
                if (names(e)) return true;
    }
    return false;
}

std::string mask_token(std::string text, std::string_view token) {
    // An empty token is found at every position, so the loop below would insert asterisks without
    // end.
    if (token.empty()) return text;
    // The search resumes after the eight asterisks just written, so the replacement is not matched
    // again.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 8))
        text.replace(at, token.size(), "********");
    return text;
}

fs::path quick_play_log_path() {
    fs::path dir = common::app_data_dir() / "quickPlayLogs";
    std::error_code ec;
    // A failure is ignored and the path is returned all the same.
    fs::create_directories(dir, ec);
    return dir / "log.json";
}

// Java before 23 does not know this option and refuses to start on an unknown one. The prefix test
// covers the form with "=value" too. Other arguments keep their order.
std::vector<std::string> filter_jvm_args_for_java(std::vector<std::string> args, std::uint32_t major,
                                                  const std::function<void(const std::string&)>& warn) {
    if (major >= 23) return args;
    std::vector<std::string> out;
    for (auto& a : args) {
        if (a.starts_with("--sun-misc-unsafe-memory-access")) {
            warn(fmt::format("[INFO] Skipping Java 23+ flag on Java {}: {}", major, a));
            continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

// Reads the raw JSON, where a field of the wrong type counts as missing. Id and main class are
// then set to empty text, but the other fields keep what they held and has_arguments is only ever
// set to true, so the inputs should not carry values from another version.
void fill_from_version_document(CommandLineInputs& in, const json::Value& v) {
    auto str = [&](const json::Value& o, const char* key) -> std::string {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    in.version_json_id = str(v, "id");
    in.main_class = str(v, "mainClass");
    if (auto ai = v.find("assetIndex"); ai != v.end() && ai->is_object()) in.asset_index_id = str(*ai, "id");
    if (auto args = v.find("arguments"); args != v.end() && args->is_object()) {
        in.has_arguments = true;
        if (auto j = args->find("jvm"); j != args->end() && j->is_array()) in.jvm = j->get<std::vector<json::Value>>();
        if (auto g = args->find("game"); g != args->end() && g->is_array()) in.game = g->get<std::vector<json::Value>>();
    }
    if (auto m = v.find("minecraftArguments"); m != v.end() && m->is_string()) in.minecraft_arguments = m->get<std::string>();
    if (auto t = v.find("type"); t != v.end() && t->is_string()) in.version_type = t->get<std::string>();
}

// The same fields from the typed record. Here each one is assigned, so earlier values do not
// remain: without an arguments object, jvm and game become absent.
void fill_from_version(CommandLineInputs& in, const versions::VersionJson& v) {
    in.version_json_id = v.id;
    in.main_class = v.mainClass;
    in.asset_index_id = v.assetIndex.id;
    in.has_arguments = v.arguments.has_value();
    in.jvm = v.arguments ? v.arguments->jvm : std::nullopt;
    in.game = v.arguments ? v.arguments->game : std::nullopt;
    in.minecraft_arguments = v.minecraftArguments;
    in.version_type = v.type;
}

CommandLine build_launch_arguments(const CommandLineInputs& in, const CommandLineSinks& sinks) {
    // An argument pair that is dropped may hold the access token ("--accessToken" left without a
    // value names it): the lines are masked as the launch log's dump is.
    const std::string token = in.access_token.value_or("");
    // The token is the user's own and not the "0" used for the placeholder below. With "0" in its
    // place, each zero in a warning would turn into asterisks.
    auto warn = [to = sinks.warn ? sinks.warn : default_warn, token](const std::string& line) {
        to(mask_token(line, token));
    };
    auto log = sinks.launch_log ? sinks.launch_log : [](const std::string& l) { append_launch_log(l); };

    PlaceholderContext ctx;
    ctx.username = in.username;
    ctx.uuid = in.uuid;
    // A missing and an empty token both become "0", so the game still gets a value after its
    // option.
    ctx.access_token = in.access_token && !in.access_token->empty() ? *in.access_token : "0";
    ctx.user_type = in.account_type == "microsoft" ? "msa" : "legacy";
    ctx.version_name = in.version_json_id;
    ctx.assets_index_name = in.asset_index_id;
    ctx.game_directory = platform::path_to_utf8(common::minecraft_dir());
    ctx.assets_root = platform::path_to_utf8(common::assets_dir());
    // The natives folder goes by the launched version's id, while "${version_name}" above uses the
    // id from the version document.
    ctx.natives_directory = platform::path_to_utf8(common::natives_dir(in.launched_version_id));
    ctx.classpath_separator = std::string(1, platform::classpath_separator());
    ctx.library_directory = platform::path_to_utf8(common::libraries_dir());
    ctx.classpath = in.classpath;
    ctx.max_memory = std::to_string(in.max_memory_mb);
    ctx.min_memory = std::to_string(in.min_memory_mb);
    // Relies on assets_root being set above.
    ctx.game_assets = in.game_assets.value_or(ctx.assets_root);
    // Empty marks the type as unknown, so an argument holding "${version_type}" is dropped
    // together with its option.
    ctx.version_type = in.version_type.value_or("");
    // Uses the token after its fallback, so without one the text begins with "token:0:".
    ctx.auth_session = fmt::format("token:{}:{}", ctx.access_token, ctx.uuid);

    // The loader's own arguments name the loader's profile as the version (Forge's ignore list
    // holds "${version_name}.jar"); the game's keep the game's id.
    PlaceholderContext loader_ctx = ctx;
    // The copy is taken when ctx is complete; a value set in ctx after it would not reach the
    // loader's arguments. Without a loader version name the two contexts are equal.
    if (in.loader_version_name)
        loader_ctx.version_name = *in.loader_version_name;

    std::vector<Arg> jvm;
    bool classpath_seen = false;
    if (in.has_arguments && in.jvm)
        for (const auto& a : *in.jvm) apply_rules_checked(a, ctx, jvm, &classpath_seen);
    if (in.loader_ran)
        for (const auto& a : in.loader_jvm_args)
            apply_rules_checked(a, loader_ctx, jvm, &classpath_seen);
    // Added as finished text: it is not expanded, and being unmarked it is not dropped.
    if (in.logging_argument) jvm.push_back({*in.logging_argument});
    auto has = [&](auto pred) {
        for (const auto& a : jvm)
            if (pred(a.text)) return true;
        return false;
    };
    // Two signs show that the class path is already supplied: "${classpath}" in a raw argument, or
    // a class path option in the expanded ones. When neither is there, as with a version that has
    // no JVM list, the natives path and the class path are added here.
    if (!classpath_seen && !has([](const std::string& t) { return t == "-cp" || t == "--class-path"; })) {
        jvm.push_back({fmt::format("-Djava.library.path={}", ctx.natives_directory)});
        jvm.push_back({"-cp"});
        jvm.push_back({in.classpath});
    }
    // A limit from the version or the loader wins over the setting. Otherwise 4096 gives
    // "-Xmx4096M".
    if (!has([](const std::string& t) { return t.starts_with("-Xmx"); })) jvm.push_back({fmt::format("-Xmx{}M", in.max_memory_mb)});
    if (!has([](const std::string& t) { return t.starts_with("-Xms"); })) jvm.push_back({fmt::format("-Xms{}M", in.min_memory_mb)});

    std::vector<Arg> game;
    auto add_one_string = [&](const std::string& text, const PlaceholderContext& with) {
        // Split first and expanded afterwards, so a game directory with a space in its path stays
        // one argument.
        for (const auto& piece : split_white(text)) {
            Arg a;
            a.text = expand_checked(piece, with, &a.unresolved);
            game.push_back(std::move(a));
        }
    };
    // A launchwrapper-era loader profile carries the whole game command line (the game's options
    // and its own "--tweakClass"), so it replaces the game's instead of following it.
    if (in.loader_ran && in.loader_minecraft_arguments) {
        add_one_string(*in.loader_minecraft_arguments, loader_ctx);
    } else if (in.has_arguments) {
        // An arguments object rules out the one-string form even when it has no game list.
        if (in.game)
            for (const auto& a : *in.game)
                apply_rules_checked(a, ctx, game, nullptr);
    } else if (in.minecraft_arguments) {
        add_one_string(*in.minecraft_arguments, ctx);
    }
    // These follow whichever base was chosen above, including a loader's own full command line.
    if (in.loader_ran)
        for (const auto& a : in.loader_game_args)
            apply_rules_checked(a, loader_ctx, game, nullptr);

    if (in.quick_join_kind) {
        // The version file says which quick-play options its game takes (the snapshots of 1.20 took
        // them before 1.20 did); only a file of the one-string era, which names none, is judged by
        // its id.
        auto takes = [&](std::string_view option) {
            if (!in.has_arguments) return supports_quick_play(in.launched_version_id);
            return (in.game && declares_game_option(*in.game, option)) ||
                   (in.loader_ran && declares_game_option(in.loader_game_args, option));
        };
        // A kind other than "world" or "server" is also asked about here, but the branches below
        // add nothing for it.
        const bool quick_play = takes(*in.quick_join_kind == "world" ? "--quickPlaySingleplayer" : "--quickPlayMultiplayer");
        auto push = [&](std::initializer_list<std::string> items) {
            // Pushed after expansion and unmarked, so a world name that contains "${" is handed
            // over as it is.
            for (const auto& i : items) game.push_back({i});
        };
        if (*in.quick_join_kind == "world") {
            if (quick_play) {
                // quick_play_log_path creates its folder, so it is called only where the option is
                // used.
                push({"--quickPlayPath", platform::path_to_utf8(quick_play_log_path()), "--quickPlaySingleplayer", in.quick_join_target});
                log(fmt::format("Quick Join: world '{}'", in.quick_join_target));
            } else {
                // There is no older option to fall back on for a world, as there is for a server;
                // the launch goes on without the quick join.
                log("Quick Join: world skipped — version < 1.20 does not support --quickPlaySingleplayer");
            }
        } else if (*in.quick_join_kind == "server") {
            // The one address split of the system, shared with the pings and the quick-join list.
            auto [host, port] = servers::parse_server_address(in.quick_join_target);
            if (quick_play) {
                // Quick play takes host and port joined as one value, while the older form below
                // needs two options with a value each.
                push({"--quickPlayPath", platform::path_to_utf8(quick_play_log_path()), "--quickPlayMultiplayer",
                      fmt::format("{}:{}", host, port)});
                log(fmt::format("Quick Join: quickPlayMultiplayer {}:{}", host, port));
            } else {
                push({"--server", host, "--port", std::to_string(port)});
                log(fmt::format("Quick Join: server {}:{}", host, port));
            }
        }
    }

    CommandLine out;
    // JVM arguments must stand before the main class, since Java hands everything after it to the
    // game. The two lists are cleaned in separate calls so that no pair reaches across the main
    // class.
    keep_resolved(jvm, "JVM", warn, out.args);
    out.args.push_back(in.loader_main_class ? *in.loader_main_class : in.main_class);
    keep_resolved(game, "game", warn, out.args);
    // An unknown Java version is taken as 17, which also makes the filter below remove the Java 23
    // option.
    out.java_major = in.java_major.value_or(17);
    warn(fmt::format("[INFO] Detected Java major version: {}", out.java_major));
    out.args = filter_jvm_args_for_java(std::move(out.args), out.java_major, warn);
    return out;
}

} // namespace tolvex::launch
