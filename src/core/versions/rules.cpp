#include "core/versions/rules.hpp"

#include "platform/platform.hpp"

#include <bitset>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvex::versions {

namespace {

// The architecture names of the game's metadata ("x86" is a 32-bit Intel system).
constexpr std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm32";
#else
    return "unknown";
#endif
}

// The pattern of a rule comes from a downloaded document and is matched by a small engine of our own
// (a Thompson construction run as a Pike machine): the time is bounded by the pattern's program
// times the version's length, whatever the pattern, where a backtracking matcher can be held for
// ever by a few bytes of it ("(.|.|.|.)*$x"). It takes the part of the ECMAScript syntax that the
// game's documents use and a little more: literals, ".", "^", "$", escapes ("\.", "\d", "\w",
// "\s" and their negations, "\t" and the like), classes with ranges and negation, "*", "+", "?",
// counted repetition, groups ("(" and "(?:") and "|". Anything else (look-arounds, back
// references, word boundaries, "\x" and "\u" escapes) is a pattern it cannot judge.
namespace pattern {

// Longer than any real pattern; the program built from a pattern and a counted repetition are
// bounded too, so one short pattern cannot make a huge program.
constexpr std::size_t LongestPattern = 200;
constexpr std::size_t LargestProgram = 4000;
constexpr int LargestCount = 100;
constexpr int DeepestNesting = 50;

using ByteSet = std::bitset<256>;

struct Node {
    enum class Kind { Concat, Set, Begin, End, Alternation, Repeat } kind = Kind::Concat;
    ByteSet set;              // Set: the bytes it takes
    std::vector<Node> parts;  // Concat, Alternation; Repeat: the one repeated part
    int least = 0, most = -1; // Repeat: -1 is no upper bound
};

ByteSet digits() {
    ByteSet s;
    for (int c = '0'; c <= '9'; ++c) s.set(static_cast<std::size_t>(c));
    return s;
}
ByteSet word_bytes() {
    ByteSet s = digits();
    for (int c = 'a'; c <= 'z'; ++c) s.set(static_cast<std::size_t>(c)), s.set(static_cast<std::size_t>(c - 'a' + 'A'));
    s.set('_');
    return s;
}
ByteSet spaces() {
    ByteSet s;
    for (unsigned char c : std::string_view(" \t\n\v\f\r")) s.set(c);
    return s;
}
ByteSet one(unsigned char c) {
    ByteSet s;
    s.set(c);
    return s;
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // The whole pattern, or nothing when it is malformed or uses what this engine does not take.
    std::optional<Node> parse() {
        auto node = alternation(0);
        if (!node || m_at != m_text.size()) return std::nullopt;
        return node;
    }

private:
    bool done() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    std::optional<Node> alternation(int depth) {
        if (depth > DeepestNesting) return std::nullopt;
        Node alt{.kind = Node::Kind::Alternation};
        for (;;) {
            auto branch = concatenation(depth);
            if (!branch) return std::nullopt;
            alt.parts.push_back(std::move(*branch));
            if (done() || peek() != '|') break;
            ++m_at;
        }
        if (alt.parts.size() == 1) return std::move(alt.parts.front());
        return alt;
    }

    std::optional<Node> concatenation(int depth) {
        Node seq{.kind = Node::Kind::Concat};
        while (!done() && peek() != '|' && peek() != ')') {
            auto item = repetition(depth);
            if (!item) return std::nullopt;
            seq.parts.push_back(std::move(*item));
        }
        return seq;
    }

    // An atom with at most one quantifier ("a**" and "a{2}{3}" are errors in ECMAScript).
    std::optional<Node> repetition(int depth) {
        auto item = atom(depth);
        if (!item || done()) return item;
        int least = 0, most = -1;
        const char c = peek();
        if (c == '*') {
            ++m_at;
        } else if (c == '+') {
            ++m_at, least = 1;
        } else if (c == '?') {
            ++m_at, most = 1;
        } else if (c == '{') {
            if (!counted(least, most)) return std::nullopt;
        } else {
            return item;
        }
        // An assertion takes no quantifier in ECMAScript.
        if (item->kind == Node::Kind::Begin || item->kind == Node::Kind::End) return std::nullopt;
        if (!done() && peek() == '?') ++m_at; // lazy: the same answer for a search that only says yes or no
        if (!done() && std::string_view("*+?{").find(peek()) != std::string_view::npos) return std::nullopt;
        Node repeat{.kind = Node::Kind::Repeat, .least = least, .most = most};
        repeat.parts.push_back(std::move(*item));
        return repeat;
    }

    // "{n}", "{n,}" or "{n,m}" at the reader's place.
    bool counted(int& least, int& most) {
        ++m_at; // '{'
        auto number = [&]() -> std::optional<int> {
            int n = 0;
            std::size_t start = m_at;
            while (!done() && peek() >= '0' && peek() <= '9') {
                n = n * 10 + (peek() - '0');
                if (n > LargestCount) return std::nullopt;
                ++m_at;
            }
            if (m_at == start) return std::nullopt;
            return n;
        };
        auto low = number();
        if (!low) return false;
        least = most = *low;
        if (!done() && peek() == ',') {
            ++m_at;
            most = -1;
            if (!done() && peek() != '}') {
                auto high = number();
                if (!high || *high < least) return false;
                most = *high;
            }
        }
        if (done() || peek() != '}') return false;
        ++m_at;
        return true;
    }

    std::optional<Node> atom(int depth) {
        const char c = peek();
        ++m_at;
        switch (c) {
        case '(': {
            if (!done() && peek() == '?') {
                if (m_at + 1 >= m_text.size() || m_text[m_at + 1] != ':') return std::nullopt; // look-arounds, names
                m_at += 2;
            }
            auto inner = alternation(depth + 1);
            if (!inner || done() || peek() != ')') return std::nullopt;
            ++m_at;
            return inner;
        }
        case '[': return byte_class();
        case '.': {
            ByteSet any;
            any.set();
            any.reset('\n');
            any.reset('\r');
            return Node{.kind = Node::Kind::Set, .set = any};
        }
        case '^': return Node{.kind = Node::Kind::Begin};
        case '$': return Node{.kind = Node::Kind::End};
        case '\\': {
            auto escaped = escape(false);
            if (!escaped) return std::nullopt;
            return Node{.kind = Node::Kind::Set, .set = escaped->set};
        }
        case '*':
        case '+':
        case '?':
        case '{':
        case ')': return std::nullopt; // nothing to repeat, or a group that was never opened
        default: return Node{.kind = Node::Kind::Set, .set = one(static_cast<unsigned char>(c))};
        }
    }

    // What an escape stands for: a set of bytes, and the byte itself when it is one (the end of
    // a range in a class).
    struct Escaped {
        ByteSet set;
        std::optional<unsigned char> byte;
    };

    // The escape after a backslash (the reader is past it). In a class "\b" is the backspace;
    // outside it is a word boundary, which this engine does not take.
    std::optional<Escaped> escape(bool in_class) {
        if (done()) return std::nullopt;
        const char c = peek();
        ++m_at;
        auto byte = [](unsigned char b) { return Escaped{.set = one(b), .byte = b}; };
        switch (c) {
        case 'd': return Escaped{.set = digits()};
        case 'D': return Escaped{.set = ~digits()};
        case 'w': return Escaped{.set = word_bytes()};
        case 'W': return Escaped{.set = ~word_bytes()};
        case 's': return Escaped{.set = spaces()};
        case 'S': return Escaped{.set = ~spaces()};
        case 't': return byte('\t');
        case 'n': return byte('\n');
        case 'r': return byte('\r');
        case 'f': return byte('\f');
        case 'v': return byte('\v');
        case 'b':
            if (in_class) return byte('\b');
            return std::nullopt;
        default: break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) return byte(u); // an escaped sign stands for itself
        return std::nullopt;
    }

    // A class after its "[": "^" negates, "a-z" is a range; an empty class takes nothing and "[^]"
    // every byte, as in ECMAScript.
    std::optional<Node> byte_class() {
        ByteSet set;
        bool negated = false;
        if (!done() && peek() == '^') ++m_at, negated = true;
        // One member: a byte, or an escape (which may stand for several).
        auto member = [&]() -> std::optional<Escaped> {
            const char c = peek();
            ++m_at;
            if (c == '\\') return escape(true);
            const auto b = static_cast<unsigned char>(c);
            return Escaped{.set = one(b), .byte = b};
        };
        for (;;) {
            if (done()) return std::nullopt;
            if (peek() == ']') break;
            auto first = member();
            if (!first) return std::nullopt;
            if (m_at + 1 < m_text.size() && peek() == '-' && m_text[m_at + 1] != ']') {
                ++m_at; // '-'
                auto last = member();
                if (!last || !first->byte || !last->byte || *first->byte > *last->byte)
                    return std::nullopt; // "[\d-z]", "[z-a]"
                for (int b = *first->byte; b <= *last->byte; ++b) set.set(static_cast<std::size_t>(b));
                continue;
            }
            set |= first->set;
        }
        ++m_at; // ']'
        return Node{.kind = Node::Kind::Set, .set = negated ? ~set : set};
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The program of a Pike machine: Set takes one byte of its set; Split goes on at both `x` and `y`;
// Jump at `x`; Begin and End hold at the text's ends; Match ends with a match.
struct Instruction {
    enum class Op : std::uint8_t { Set, Split, Jump, Begin, End, Match } op;
    int x = 0, y = 0;
    std::size_t set = 0; // Set: index into Program::sets
};

struct Program {
    std::vector<Instruction> code;
    std::vector<ByteSet> sets;
};

class Compiler {
public:
    // False once the program would grow past LargestProgram.
    bool emit(const Node& node) {
        if (m_program.code.size() > LargestProgram) return false;
        using Kind = Node::Kind;
        using Op = Instruction::Op;
        switch (node.kind) {
        case Kind::Set:
            m_program.sets.push_back(node.set);
            add({.op = Op::Set, .set = m_program.sets.size() - 1});
            return true;
        case Kind::Begin: add({.op = Op::Begin}); return true;
        case Kind::End: add({.op = Op::End}); return true;
        case Kind::Concat:
            for (const auto& part : node.parts)
                if (!emit(part)) return false;
            return true;
        case Kind::Alternation: {
            // split L1, next; L1: first; jump end; next: split L2, ... ; the last branch falls through.
            std::vector<std::size_t> jumps;
            for (std::size_t i = 0; i < node.parts.size(); ++i) {
                const bool last = i + 1 == node.parts.size();
                std::size_t split = 0;
                if (!last) split = add({.op = Op::Split});
                if (!last) m_program.code[split].x = here();
                if (!emit(node.parts[i])) return false;
                if (!last) {
                    jumps.push_back(add({.op = Op::Jump}));
                    m_program.code[split].y = here();
                }
            }
            for (std::size_t j : jumps) m_program.code[j].x = here();
            return true;
        }
        case Kind::Repeat: {
            const Node& body = node.parts.front();
            for (int i = 0; i < node.least; ++i)
                if (!emit(body)) return false;
            if (node.most < 0) {
                // loop: split body, out; body; jump loop
                const std::size_t loop = add({.op = Op::Split});
                m_program.code[loop].x = here();
                if (!emit(body)) return false;
                add({.op = Op::Jump, .x = static_cast<int>(loop)});
                m_program.code[loop].y = here();
                return true;
            }
            // Each optional copy may be left out, and with it every copy after it.
            std::vector<std::size_t> splits;
            for (int i = node.least; i < node.most; ++i) {
                splits.push_back(add({.op = Op::Split}));
                m_program.code[splits.back()].x = here();
                if (!emit(body)) return false;
            }
            for (std::size_t s : splits) m_program.code[s].y = here();
            return true;
        }
        }
        return false;
    }

    std::optional<Program> finish() {
        add({.op = Instruction::Op::Match});
        if (m_program.code.size() > LargestProgram) return std::nullopt;
        return std::move(m_program);
    }

private:
    int here() const { return static_cast<int>(m_program.code.size()); }
    std::size_t add(Instruction instruction) {
        m_program.code.push_back(instruction);
        return m_program.code.size() - 1;
    }
    Program m_program;
};

// Whether the program matches somewhere in `text`: every thread runs in step over the text, one
// byte at a time, and a thread that reaches an instruction another thread of the same step holds
// already is dropped, so no step holds more threads than the program has instructions.
bool search(const Program& program, std::string_view text) {
    using Op = Instruction::Op;
    const std::size_t size = program.code.size();
    std::vector<int> current, next, stack;
    std::vector<std::size_t> seen(size, static_cast<std::size_t>(-1));
    std::size_t step = 0; // stamps `seen`, one value per list built
    bool matched = false;
    // Adds the thread at `pc` and every thread it leads to without taking a byte, at `at`.
    auto add = [&](std::vector<int>& list, int start, std::size_t at) {
        stack.push_back(start);
        while (!stack.empty()) {
            const int pc = stack.back();
            stack.pop_back();
            if (seen[static_cast<std::size_t>(pc)] == step) continue;
            seen[static_cast<std::size_t>(pc)] = step;
            const Instruction& in = program.code[static_cast<std::size_t>(pc)];
            switch (in.op) {
            case Op::Set: list.push_back(pc); break;
            case Op::Split: stack.push_back(in.y), stack.push_back(in.x); break;
            case Op::Jump: stack.push_back(in.x); break;
            case Op::Begin:
                if (at == 0) stack.push_back(pc + 1);
                break;
            case Op::End:
                if (at == text.size()) stack.push_back(pc + 1);
                break;
            case Op::Match: matched = true; break;
            }
        }
    };
    for (std::size_t at = 0;; ++at) {
        // A search may start at every place: a new thread at the start joins the others.
        add(current, 0, at);
        if (matched) return true;
        if (at == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[at]);
        ++step;
        for (int pc : current) {
            const Instruction& in = program.code[static_cast<std::size_t>(pc)];
            if (program.sets[in.set].test(byte)) add(next, pc + 1, at + 1);
        }
        if (matched) return true;
        current.swap(next);
        next.clear();
    }
    return false;
}

} // namespace pattern

} // namespace

std::optional<bool> find_version_pattern(std::string_view text, std::string_view version) {
    if (text.size() > pattern::LongestPattern) return std::nullopt;
    auto tree = pattern::Parser(text).parse();
    if (!tree) return std::nullopt;
    pattern::Compiler compiler;
    if (!compiler.emit(*tree)) return std::nullopt;
    auto program = compiler.finish();
    if (!program) return std::nullopt;
    return pattern::search(*program, version);
}

namespace {

bool version_matches(const std::string& pattern, const std::string& version) {
    // A pattern that cannot be judged holds for no system, so its rule does not apply.
    return find_version_pattern(pattern, version).value_or(false);
}

} // namespace

RuleSystem rule_system(std::string_view os_name) {
    return {.name = std::string(os_name), .arch = std::string(build_arch()), .version = platform::os_version()};
}

bool os_rule_matches(const OsRule& os, const RuleSystem& system) {
    if (os.name && *os.name != system.name) return false;
    if (os.arch && *os.arch != system.arch) return false;
    if (os.version && !version_matches(*os.version, system.version)) return false;
    return true;
}

bool library_applies(const std::optional<std::vector<Rule>>& rules, const RuleSystem& system) {
    if (!rules) return true;
    bool allowed = false;
    for (const Rule& rule : *rules) {
        bool concerns = !rule.os || os_rule_matches(*rule.os, system);
        if (concerns) allowed = rule.action == "allow";
    }
    return allowed;
}

bool library_applies(const std::optional<std::vector<Rule>>& rules, std::string_view os_name) {
    // A library without rules needs nothing of the system, so nothing is looked up for it.
    if (!rules) return true;
    return library_applies(rules, rule_system(os_name));
}

std::optional<std::string> natives_classifier(const Library& library, std::string_view os_name) {
    if (!library.natives) return std::nullopt;
    auto it = library.natives->find(std::string(os_name));
    if (it == library.natives->end()) return std::nullopt;
    std::string classifier = it->second;
    constexpr std::string_view Arch = "${arch}";
    const std::string bits = sizeof(void*) == 8 ? "64" : "32";
    for (auto at = classifier.find(Arch); at != std::string::npos; at = classifier.find(Arch, at + bits.size()))
        classifier.replace(at, Arch.size(), bits);
    return classifier;
}

} // namespace tolvex::versions
