// Our reader against Node's JSON.parse on the same documents: both must accept and refuse the
// same texts. Deliberate differences are left out of the comparison and named here: a key twice
// in one object (parse() refuses it; the typed reader keeps the later value, as Node does), more
// than 127 levels of nesting, numbers beyond the range of a double (Node reads Infinity), and
// escapes of lone UTF-16 surrogates (they have no UTF-8 form).
#include "core/common/json.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tolvex {
namespace {

// Writes each text of a corpus to a numbered file, has one Node process judge them all, and holds
// both of our readers to its verdicts. No expected result is kept beside a text: Node's answer is
// the expectation. The index in the corpus is the file name, the place of the verdict in Node's
// output and the number shown on a failure. Every text must be UTF-8, because Node's utf8 decoding
// turns other bytes into U+FFFD and would judge a different text.
std::vector<std::string> hand_corpus() {
    return {
        "{}", "[]", "0", "-0", "1", "-1", "1.5", "-1.5e10", "1E+2", "1e-2", "0.0", "123456789012345678901234567890",
        "true", "false", "null", "\"\"", "\"a\"", R"("\u0041\n\t\"\\\/\b\f\r")", R"("\ud83d\ude00")", "\"é中\"",
        " [ 1 , 2 ] ", "\t\r\n{}\n", R"({"a":{"b":[1,{"c":null}]}})", R"([[],[[]],{}])", R"({"":""})",
        "[1,[2,[3,[4,[5]]]]]", R"({"a":1,"b":[true,false,null],"c":"x"})",
        // refused
        "", " ", "{", "}", "[", "]", "[1,]", "[,1]", "{,}", R"({"a":1,})", R"({"a"})", R"({"a":})", R"({a:1})",
        "{'a':1}", "['a']", "01", "-01", "+1", ".5", "1.", "1.e1", "1e", "1e+", "-", "--1", "0x10", "1_000",
        "NaN", "Infinity", "-Infinity", "nul", "nulll", "True", "tru", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"",
        "\"a\tb\"", "\"a\nb\"", "[1 2]", R"({"a":1 "b":2})", "{} {}", "[] x", "1 2", "/* c */ 1", "1 // c",
        "\xEF\xBB\xBF{}", "[\"a\",]", "{\"a\":1}}", "[[]]]", "\"\\\"", "[1,,2]", "{\"a\"::1}", "\x0c[]",
        "\"\x7f\"", "[-]", "[1e1.5]", "[0.]", "[.0]", "[0e]", "{\"a\":[}", "[{]", "\"\\U0041\"",
    };
}

// Random well-formed documents, then the same with single-byte edits that mostly break them.
std::vector<std::string> generated_corpus() {
    // The seed is fixed, so a failing document number can be found again by running the same
    // build.
    std::mt19937 rng(20261215);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Kinds 5 and 6 are the array and the object. Past depth 5 only kinds 0 to 4 can come up,
        // which ends the recursion and keeps the nesting far under 127 levels.
        int kind = depth > 5 ? pick(5) : pick(7);
        switch (kind) {
        case 0: return "null";
        case 1: return pick(2) ? "true" : "false";
        case 2: {
            // 18446744073709551616 is one more than a 64-bit unsigned integer holds. 1e308 is near
            // the top of a double: one added digit, as in 1e3080, puts it out of range, and the
            // test then leaves that text out.
            static const char* numbers[] = {"0", "-3", "42", "3.25", "-0.5e-3", "6E7", "18446744073709551616", "1e308"};
            return numbers[pick(8)];
        }
        case 3: case 4: {
            static const char* strings[] = {R"("")", R"("abc")", R"("a\"b")", R"("\u00e9")", "\"ü\"", R"("\\n")", R"(" ")"};
            return strings[pick(7)];
        }
        case 5: {
            std::string s = "[";
            int n = pick(4);
            for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(pick(3) == 0 ? " " : "") + value(depth + 1);
            return s + "]";
        }
        default: {
            std::string s = "{";
            int n = pick(4);
            // The index keeps the keys of an object distinct, so a duplicate only comes from an
            // edit, such as k1 turned into k0.
            for (int i = 0; i < n; ++i) s += (i ? "," : "") + fmt::format("\"k{}\":", i) + value(depth + 1);
            return s + "}";
        }
        }
    };
    const std::string edits = "{}[],:\"\\ 0123456789.eE+-tnfalsu\x01\t\n";
    std::vector<std::string> out;
    for (int i = 0; i < 300; ++i) {
        std::string doc = value(0);
        out.push_back(doc);
        for (int j = 0; j < 4; ++j) {
            std::string broken = doc;
            // Edits keep the text UTF-8: they touch ASCII bytes only and never split a character.
            std::size_t at = 0;
            do {
                // The + 1 allows the position after the last byte: an insert there appends, while
                // the erase and the replacement below do nothing and the copy stays as it was.
                at = static_cast<std::size_t>(pick(static_cast<int>(broken.size()) + 1));
            } while (at < broken.size() && static_cast<unsigned char>(broken[at]) >= 0x80);
            switch (pick(3)) {
            case 0: if (at < broken.size()) broken.erase(at, 1); break;
            case 1: broken.insert(at, 1, edits[static_cast<std::size_t>(pick(static_cast<int>(edits.size())))]); break;
            default: if (at < broken.size()) broken[at] = edits[static_cast<std::size_t>(pick(static_cast<int>(edits.size())))];
            }
            out.push_back(broken);
        }
    }
    return out;
}

TEST(JsonDifferential, AgreesWithNodeOnAcceptAndRefuse) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    test::Sandbox sandbox;
    std::vector<std::string> corpus = hand_corpus();
    for (auto& d : generated_corpus()) corpus.push_back(std::move(d));
    const auto dir = sandbox.root() / "corpus";
    for (std::size_t i = 0; i < corpus.size(); ++i) test::write_file(dir / fmt::format("{}.json", i), corpus[i]);
    // Prints one character per file, 1 for accepted and 0 for refused, with no separators. The
    // read stands outside the try, so an unreadable file ends the script with an error instead of
    // counting as refused.
    const std::string script =
        "const fs=require('fs');const d=process.argv[2];const n=+process.argv[3];let o='';"
        "for(let i=0;i<n;i++){let t=fs.readFileSync(d+'/'+i+'.json','utf8');"
        "try{JSON.parse(t);o+='1';}catch(e){o+='0';}}process.stdout.write(o);";
    const auto script_file = sandbox.root() / "check.js";
    test::write_file(script_file, script);
    std::string command = fmt::format("node '{}' '{}' {}", script_file.string(), dir.string(), corpus.size());
    auto node = test::run_command(command);
    ASSERT_EQ(node.status, 0);
    const std::string& verdicts = node.out;
    ASSERT_EQ(verdicts.size(), corpus.size());

    std::size_t compared = 0, accepted = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const bool node_accepts = verdicts[i] == '1';
        auto typed = json::read_document<json::Value>(corpus[i]);
        auto strict = json::parse(corpus[i]);
        // The typed reader's own message decides what is left out, so a number that Node reads as
        // Infinity does not count as a disagreement.
        if (!typed && (typed.error().starts_with("number out of range") ||
                       typed.error().find("surrogate") != std::string::npos))
            continue;
        SCOPED_TRACE(fmt::format("document {}: {}", i, corpus[i]));
        ++compared;
        accepted += node_accepts;
        EXPECT_EQ(static_cast<bool>(typed), node_accepts) << (typed ? "" : typed.error());
        if (strict) {
            EXPECT_TRUE(node_accepts);
            EXPECT_EQ(json::write_compact(*strict), json::write_compact(*typed));
        } else {
            // One comparison covers both kinds of refusal: Node must accept a text refused for a
            // doubled key, as in {"k0":1,"k0":2}, and must refuse one that fails with another
            // message, as [1,] does.
            const bool duplicate = strict.error().starts_with("duplicate field");
            EXPECT_EQ(duplicate, node_accepts) << strict.error();
        }
    }
    // The corpus must exercise both sides.
    EXPECT_GT(compared, corpus.size() * 9 / 10);
    EXPECT_GT(accepted, 300u);
    // accepted only grows together with compared, so the subtraction cannot wrap.
    EXPECT_GT(compared - accepted, 600u);
}

} // namespace
} // namespace tolvex
