/*
 * Reads JSON text into values and writes values and strings back as JSON. A reader moves one
 * cursor over the text, recursing for nested values within a depth budget; its first failure is
 * kept with its place, and the entry points turn it into a message with line and column. Those
 * entry points differ in what a repeated object key does: refuse the text, keep the last value, or
 * mark just the argument concerned. The describe functions name a found value for type errors. On
 * the writing side one escaping routine feeds both the appending and the measuring of strings, so
 * the two agree on length.
 */
#include "core/common/json.hpp"
#include "core/common/json_text.hpp"

#include "core/common/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvex::json {

namespace detail {
namespace {

// Bytes that a string may hold as they stand: printable ASCII other than the quote and backslash.
constexpr std::array<bool, 256> make_plain_table() {
    std::array<bool, 256> t{};
    // 0x7F counts as plain too, since JSON requires escapes only below 0x20 and for the two
    // excluded characters.
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

} // namespace

// ---- failures --------------------------------------------------------------------------------

bool TextReader::fail_peek(std::string_view message) {
    // The first failure wins: one raised later, while callers unwind, changes neither message nor
    // place. The result is false in either case, so a caller can fail and return in one statement.
    if (m_failed) return false;
    m_failed = true;
    m_placed = true;
    m_message = message;
    // The offending byte has been looked at but not eaten, so one is added to count it: in "[1 2]"
    // the cursor stands at offset 3 and the error is at column 4. At the end of the text there is
    // no such byte, and the length caps the index.
    m_error_index = std::min<std::size_t>(static_cast<std::size_t>(m_p - m_begin) + 1,
                                          static_cast<std::size_t>(m_end - m_begin));
    return false;
}

bool TextReader::fail_here(std::string_view message) {
    if (m_failed) return false;
    m_failed = true;
    m_placed = true;
    m_message = message;
    // Here the offending byte was already eaten, so the cursor's offset includes it without the
    // extra one that fail_peek adds.
    m_error_index = static_cast<std::size_t>(m_p - m_begin);
    return false;
}

bool TextReader::fail_unplaced(std::string message) {
    if (m_failed) return false;
    m_failed = true;
    // The message is known before its place is. place_error later pins it to wherever the cursor
    // then stands, and until that happens error_text uses the current cursor.
    m_placed = false;
    m_message = std::move(message);
    return false;
}

void TextReader::place_error() {
    if (m_failed && !m_placed) {
        m_placed = true;
        m_error_index = static_cast<std::size_t>(m_p - m_begin);
    }
}

std::string TextReader::error_text() const {
    std::size_t index = m_placed ? m_error_index : static_cast<std::size_t>(m_p - m_begin);
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (m_begin[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", m_message, line, index - line_start);
}

// ---- tokens ----------------------------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
    // The caller has eaten the first letter and passes the remainder, such as "ull" for null. A
    // wrong letter is eaten before it is compared, so it counts in the reported column.
    for (char want : rest) {
        if (m_p == m_end) return fail_here("EOF while parsing a value");
        char c = *m_p++;
        if (c != want) return fail_here("expected ident");
    }
    return true;
}

bool TextReader::hex4(std::uint32_t& out) {
    if (m_end - m_p < 4) {
        // Too few bytes are left whatever they hold, so this is reported as the end of the text,
        // with the cursor moved there to place it.
        m_p = m_end;
        return fail_here("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(static_cast<unsigned char>(*m_p++));
        if (h < 0) return fail_here("invalid escape");
        // Each digit adds four low bits: "00e9" goes through 0, 0, 0xe to 0xe9.
        out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
}

bool TextReader::parse_escape(std::string& out) {
    // At the byte after the backslash.
    if (m_p == m_end) return fail_here("EOF while parsing a string");
    char c = *m_p++;
    switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here("invalid escape");
    }
    std::uint32_t n1 = 0;
    if (!hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        if (m_p == m_end) return fail_here("EOF while parsing a string");
        if (*m_p != '\\') {
            ++m_p;
            return fail_here("unexpected end of hex escape");
        }
        ++m_p;
        if (m_p == m_end) return fail_here("EOF while parsing a string");
        if (*m_p != 'u') {
            ++m_p;
            return fail_here("unexpected end of hex escape");
        }
        ++m_p;
        std::uint32_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        common::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return true;
    }
    common::append_utf8(out, n1);
    return true;
}

bool TextReader::parse_string(std::string& out) {
    // The opening quote must already be eaten. The buffer is emptied first because callers reuse
    // one string for many keys; on failure it holds whatever was decoded up to there.
    out.clear();
    for (;;) {
        const char* q = m_p;
        while (q != m_end && kPlain[static_cast<unsigned char>(*q)]) ++q;
        // Runs of plain bytes are copied in one go; the loop then deals with the single byte that
        // stopped the run: the closing quote, an escape, a control character or the start of a
        // multi-byte sequence.
        out.append(m_p, q);
        m_p = q;
        if (q == m_end) return fail_here("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(*q);
        if (c == '"') {
            ++m_p;
            return true;
        }
        if (c == '\\') {
            ++m_p;
            if (!parse_escape(out)) return false;
            continue;
        }
        if (c < 0x20) {
            ++m_p;
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // Only bytes of 0x80 and above get here. A refusal by the decoder is folded into a length
        // of 0, so one test covers it, and an accepted sequence is copied whole without being
        // encoded again.
        std::size_t n = 0;
        if (common::next_code_point(std::string_view(q, static_cast<std::size_t>(m_end - q)), n) < 0) n = 0;
        if (n == 0) {
            ++m_p;
            return fail_here("invalid unicode code point");
        }
        out.append(q, n);
        m_p += n;
    }
}

// The caller must have seen a '-' or a digit at the cursor, as the first byte is read without an
// end check. Whole numbers become unsigned or, when negative, signed 64-bit integers; everything
// else becomes a double.
bool TextReader::parse_number(Number& n) {
    const char* start = m_p;
    bool negative = false;
    if (*m_p == '-') {
        negative = true;
        ++m_p;
    }
    if (m_p == m_end) return fail_here("EOF while parsing a value");
    const char* digits = m_p;
    char first = *m_p++;
    if (first == '0') {
        // A zero may not lead further digits: "01" fails at the 1, while "0", "0.5" and "0e1" go
        // on.
        if (m_p != m_end && is_digit(*m_p)) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (m_p != m_end && is_digit(*m_p)) ++m_p;
    } else {
        return fail_here("invalid number");
    }
    bool is_float = false;
    if (m_p != m_end && *m_p == '.') {
        // A fraction or an exponent makes the number a double even when its value is whole: "1.0"
        // and "1e2" are not integers to the callers.
        is_float = true;
        ++m_p;
        if (m_p == m_end) return fail_peek("EOF while parsing a value");
        if (!is_digit(*m_p)) return fail_peek("invalid number");
        while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
        is_float = true;
        ++m_p;
        if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
        if (m_p == m_end) return fail_here("EOF while parsing a value");
        if (!is_digit(*m_p++)) return fail_here("invalid number");
        while (m_p != m_end && is_digit(*m_p)) ++m_p;
    }
    using K = Number::Kind;
    if (!is_float) {
        std::uint64_t v = 0;
        // The digits are read without their sign so that the whole unsigned range fits. A
        // magnitude above that range, such as 18446744073709551616, fails here and falls through
        // to the double below.
        auto [ptr, ec] = std::from_chars(digits, m_p, v);
        if (ec == std::errc() && ptr == m_p) {
            if (!negative) {
                n.kind = K::Unsigned;
                n.u = v;
                return true;
            }
            // -0 and magnitudes beyond the signed range are doubles.
            if (v != 0 && v <= (std::uint64_t{1} << 63)) {
                n.kind = K::Signed;
                // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum
                // is given directly; smaller magnitudes are cast and negated.
                n.i = v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(v);
                return true;
            }
        }
    }
    double d = 0;
    // This conversion begins at the sign, unlike the integer one, so the result already carries
    // it.
    auto [ptr, ec] = std::from_chars(start, m_p, d);
    if (ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is refused.
        bool huge = false;
        for (const char* e = start; e != m_p; ++e) {
            if (*e == 'e' || *e == 'E') {
                huge = e + 1 != m_p && e[1] != '-';
                break;
            }
        }
        if (!is_float || huge) return fail_here("number out of range");
        // from_chars leaves its output untouched when it reports a range error, so the zero and
        // its sign are set by hand: "-1e-400" gives -0.0.
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(d)) {
        return fail_here("number out of range");
    }
    n.kind = K::Float;
    n.f = d;
    return true;
}

// ---- structure -------------------------------------------------------------------------------

bool TextReader::enter() {
    // m_depth is the number of levels still allowed, which bounds how deep parse_value recurses.
    // Callers enter before eating the bracket, so a refusal is placed on the bracket itself.
    if (--m_depth == 0) return fail_peek("recursion limit exceeded");
    return true;
}

// Answers 1 when an element follows, 0 at the closing bracket, which is left for the caller to
// eat, and -1 on failure. fail_peek returns false, so its conditional expressions come out as -1.
int TextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a list") ? 1 : -1;
    if (c == ']') return 0;
    // No comma is expected before the first element, and none is checked for: in "[,1]" this
    // answers 1 and the value reader then refuses the comma.
    if (first) {
        first = false;
        return 1;
    }
    if (c != ',') return fail_peek("expected `,` or `]`") ? 1 : -1;
    eat();
    c = peek_ws();
    if (c == ']') return fail_peek("trailing comma") ? 1 : -1;
    if (c < 0) return fail_peek("EOF while parsing a value") ? 1 : -1;
    return 1;
}

// Uses the answers of next_element. On 1 the key has been read through its closing quote, and the
// caller must call colon() before it reads the value.
int TextReader::next_key(bool& first, std::string& key) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing an object") ? 1 : -1;
    if (c == '}') return 0;
    if (first) {
        first = false;
        if (c != '"') return fail_peek("key must be a string") ? 1 : -1;
    } else if (c == ',') {
        eat();
        c = peek_ws();
        if (c == '}') return fail_peek("trailing comma") ? 1 : -1;
        if (c < 0) return fail_peek("EOF while parsing a value") ? 1 : -1;
        if (c != '"') return fail_peek("key must be a string") ? 1 : -1;
    } else {
        return fail_peek("expected `,` or `}`") ? 1 : -1;
    }
    eat();
    return parse_string(key) ? 1 : -1;
}

bool TextReader::colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("expected `:`");
}

bool TextReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        // A failure recorded earlier without a place still counts: the bracket is passed over but
        // the result stays false. When parse_value calls this, the bracket is known to be next;
        // the branches below answer a call made with something else there.
        return !m_failed;
    }
    if (m_failed) return false;
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return fail_peek("trailing comma");
        return fail_peek("trailing characters");
    }
    if (c < 0) return fail_peek("EOF while parsing a list");
    return fail_peek("trailing characters");
}

bool TextReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return !m_failed;
    }
    if (m_failed) return false;
    if (c == ',') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("trailing characters");
}

// Only whitespace may follow the value, so "1 2" is refused at the 2.
bool TextReader::end_document() {
    if (m_failed) return false;
    if (peek_ws() >= 0) return fail_peek("trailing characters");
    return true;
}

// Replaces `out` with the value at the cursor and leaves it partly filled on failure. With
// duplicates_fail a repeated key ends the read; without it the last value wins and the first
// repeated name, at any depth, is noted in m_duplicate.
bool TextReader::parse_value(Value& out, bool duplicates_fail) {
    int c = peek_ws();
    switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        out = nullptr;
        return true;
    case 't':
        eat();
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    case '"':
        eat();
        // The value is given its type first so that the text is decoded straight into its own
        // storage.
        out = Value(Value::value_t::string);
        return parse_string(*out.get_ptr<std::string*>());
    case '[': {
        if (!enter()) return false;
        eat();
        out = Value(Value::value_t::array);
        auto& array = *out.get_ptr<Value::array_t*>();
        bool first = true;
        for (;;) {
            int n = next_element(first);
            if (n < 0) return false;
            if (n == 0) break;
            // An empty slot is added and filled in place. The nested call works only on that slot,
            // so the reference to it stays good until the next element is added.
            array.emplace_back();
            if (!parse_value(array.back(), duplicates_fail)) return false;
        }
        leave();
        return end_seq();
    }
    case '{': {
        if (!enter()) return false;
        eat();
        out = Value(Value::value_t::object);
        auto& object = *out.get_ptr<Value::object_t*>();
        bool first = true;
        std::string key;
        for (;;) {
            int n = next_key(first, key);
            if (n < 0) return false;
            if (n == 0) break;
            // The key is entered before its colon and value are read, so a repeat is known before
            // any work is spent on the second value.
            auto [it, inserted] = object.try_emplace(key);
            if (!inserted) {
                if (duplicates_fail) {
                    // Whitespace after the key is passed before the place is taken: {"a":1,"a" :2}
                    // reports column 11, not 10.
                    peek_ws();
                    return fail_here(fmt::format("duplicate field `{}`", key));
                }
                if (!m_duplicate) m_duplicate = key;
                if (!colon()) return false;
                // The later value is read apart and then replaces the earlier one whole; objects
                // are not merged, so {"a":{"x":1},"a":{"y":2}} leaves only y under a.
                Value later;
                if (!parse_value(later, duplicates_fail)) return false;
                it->second = std::move(later);
                continue;
            }
            if (!colon() || !parse_value(it->second, duplicates_fail)) return false;
        }
        leave();
        return end_map();
    }
    default:
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n)) return false;
            switch (n.kind) {
            case Number::Kind::Unsigned: out = n.u; break;
            case Number::Kind::Signed: out = n.i; break;
            case Number::Kind::Float: out = n.f; break;
            }
            return true;
        }
        return fail_peek("expected value");
    }
}

bool TextReader::ignore_value() {
    // Nesting is tracked on a byte stack, not the call stack, so a skipped value may nest as deep
    // as it likes without exhausting the thread's stack.
    std::size_t base = m_stack.size();
    auto done = [&](bool ok) {
        m_stack.resize(base);
        return ok;
    };
    for (;;) {
        // One value.
        int c = peek_ws();
        bool opened = false;
        switch (c) {
        case -1: return done(fail_peek("EOF while parsing a value"));
        case 'n': eat(); if (!parse_ident("ull")) return done(false); break;
        case 't': eat(); if (!parse_ident("rue")) return done(false); break;
        case 'f': eat(); if (!parse_ident("alse")) return done(false); break;
        // Skipped strings are still decoded, into a scratch buffer, so a bad escape or broken
        // UTF-8 fails here as it would in parse_value. Repeated keys go unnoticed.
        case '"': eat(); if (!parse_string(m_scratch)) return done(false); break;
        case '[': eat(); m_stack.push_back('['); opened = true; break;
        case '{': eat(); m_stack.push_back('{'); opened = true; break;
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number(n)) return done(false);
                break;
            }
            return done(fail_peek("expected value"));
        }
        // True only straight after an opening bracket, where no comma is due; after a scalar the
        // next element needs one.
        bool first = opened;
        // Close what ends here and find where the next value starts.
        for (;;) {
            // With no bracket of this call left open, the value that just ended is the one to be
            // skipped.
            if (m_stack.size() == base) return done(true);
            bool in_array = m_stack.back() == '[';
            int n = 0;
            if (in_array) {
                n = next_element(first);
            } else {
                n = next_key(first, m_scratch);
                if (n > 0 && !colon()) return done(false);
            }
            if (n < 0) return done(false);
            if (n > 0) break;
            // A closed container is itself a finished element of the one around it, so the loop
            // goes round again and wants a comma or another close. In "[[1],2]" the 1 ends, the
            // inner list closes, and the outer list then finds the comma and the 2.
            eat();
            m_stack.pop_back();
            first = false;
        }
    }
}

// Returns false on every path. A scalar is read in full to name it, so a malformed one reports its
// own syntax error instead of the type mismatch.
bool TextReader::invalid_type(std::string_view expected) {
    int c = peek_ws();
    std::string found;
    switch (c) {
    case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        found = "null";
        break;
    case 't':
        eat();
        if (!parse_ident("rue")) return false;
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        found = "boolean `false`";
        break;
    case '"': {
        eat();
        std::string s;
        if (!parse_string(s)) return false;
        found = describe_string(s);
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!parse_number(n)) return false;
            if (n.kind == Number::Kind::Unsigned) found = fmt::format("integer `{}`", n.u);
            else if (n.kind == Number::Kind::Signed) found = fmt::format("integer `{}`", n.i);
            else found = fmt::format("floating point `{}`", describe_float(n.f));
            break;
        }
        return fail_peek("expected value");
    }
    // The place is the cursor: after a scalar it is the scalar's end, so a lone "true" gives
    // column 4. Lists and maps are not eaten, so their error stands just before the bracket.
    return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- naming values in messages ---------------------------------------------------------------

std::string describe_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, laid out as plain decimals for moderate exponents and in
    // scientific form otherwise ("17.5", "1.0", "1e20", "1.5e-7").
    char buf[64];
    // Without a precision to_chars gives the fewest digits that read back to the same double: 17.5
    // becomes "1.75e+01". Digits and exponent are then taken apart to be laid out anew.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = sci.starts_with('-');
    if (negative) sci.remove_prefix(1);
    auto e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits.push_back(ch);
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int length = static_cast<int>(digits.size());
    // For 17.5 the digits are "175" and exp10 is 1, so k is -1 and kk is 2: two digits go before
    // the point and one after it.
    int k = exp10 - length + 1; // exponent of the last digit
    int kk = length + k;        // position of the decimal point
    std::string out = negative ? "-" : "";
    // Whole numbers with up to 16 digits are padded with zeros and keep a ".0" to show they are
    // floating point: 1e15 is written out in full, while 1e16 has kk 17 and stays in scientific
    // form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        // Zeros fill the gap between the point and the first digit: 0.00015 has digits "15" and kk
        // -3, so three zeros come first.
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        // kk - 1 is the original exponent: 1.5e-7 has kk -6 and ends in "e-7".
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

std::string describe_found(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", describe_float(v.get<double>()));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    // Binary values end up here, among them the marks made by argument_fault.
    default: return "value";
    }
}

double float_for_writing(float f) {
    char buf[64];
    // Going through the shortest decimal text of the float keeps its short form: 0.1f gives the
    // double 0.1, where a plain cast would be written as 0.10000000149011612.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

} // namespace detail

Result<Value> parse(std::string_view text) {
    detail::TextReader r(text);
    Value v;
    if (!r.parse_value(v, true) || !r.end_document()) return fail(r.error_text());
    return v;
}

Result<Value> parse_keep_last(std::string_view text) {
    detail::TextReader r(text);
    Value v;
    if (!r.parse_value(v, false) || !r.end_document()) return fail(r.error_text());
    return v;
}

Result<Value> parse_arguments(std::string_view text) {
    detail::TextReader r(text);
    // Text that does not begin with an object, empty text included, is read again from the start
    // under the strict rules of parse.
    if (r.peek_ws() != '{') return parse(text);
    if (!r.enter()) return fail(r.error_text());
    r.eat();
    Value out = Value(Value::value_t::object);
    auto& object = *out.get_ptr<Value::object_t*>();
    bool first = true;
    std::string key;
    for (;;) {
        int n = r.next_key(first, key);
        if (n < 0) return fail(r.error_text());
        if (n == 0) break;
        if (!r.colon()) return fail(r.error_text());
        Value value;
        if (!r.parse_value(value, false)) return fail(r.error_text());
        // Asked for after each value and before the next key, so a name repeated anywhere inside a
        // value is charged to the argument that holds it.
        std::optional<std::string> duplicate = r.take_duplicate();
        auto [it, inserted] = object.try_emplace(key);
        // The argument's own key twice: whichever value was meant, the call is not what it says.
        if (!inserted) duplicate = key;
        // The rest of the call stays readable: {"b":3,"a":{"x":1,"x":2}} keeps b as 3 and turns a
        // into a fault that names x.
        if (duplicate) it->second = argument_fault(fmt::format("duplicate field `{}`", *duplicate));
        else it->second = std::move(value);
    }
    r.leave();
    if (!r.end_map() || !r.end_document()) return fail(r.error_text());
    return out;
}

Value argument_fault(std::string_view message) {
    // Carried as a binary value because the reader never produces one from JSON text, so a fault
    // cannot be confused with an argument that was really sent.
    return Value::binary(std::vector<std::uint8_t>(message.begin(), message.end()));
}

std::optional<std::string> argument_fault_text(const Value& value) {
    // No text means an ordinary argument; callers need this check before they use a value from
    // parse_arguments.
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// Strings that are not valid UTF-8 (file names, process output) are written with U+FFFD in place
// of the bad bytes instead of failing the write.
std::string write_pretty(const Ordered& value) { return value.dump(2, ' ', false, Ordered::error_handler_t::replace); }
std::string write_pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }
std::string write_compact(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }
std::string write_compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

namespace {

// Whether none of the eight bytes of `w` needs a look: each is ASCII, no control character, no '"'
// and no '\\'.
constexpr bool plain_word(std::uint64_t w) {
    constexpr std::uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
    // Subtracting one makes a zero byte borrow and sets its high bit, while ~x discards bytes
    // whose high bit was set beforehand.
    constexpr auto has_zero_byte = [](std::uint64_t x) { return ((x - Ones) & ~x & Highs) != 0; };
    if ((w & Highs) != 0) return false; // a byte of 0x80 or more
    // With every byte below 0x80, one below 0x20 (and only such a one) borrows into its high bit.
    if (((w - 0x20 * Ones) & Highs) != 0) return false;
    // XOR with a byte repeated eight times turns each equal byte into zero: 0x22 is the quote and
    // 0x5C the backslash. All eight bytes get the same test, so the machine's byte order does not
    // matter.
    return !has_zero_byte(w ^ (0x22 * Ones)) && !has_zero_byte(w ^ (0x5C * Ones));
}

// Whether JSON writes `text` as it is between its quotes, looked at eight bytes at a time: the
// common case (an icon's Base64 of a few kilobytes, most names and paths).
bool plain_text(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, since the text may start at any address.
        std::memcpy(&w, text.data() + i, sizeof w);
        if (!plain_word(w)) return false;
    }
    // The last up to seven bytes do not fill a word and are tested one at a time by the same
    // rules.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Hands `text` as a JSON string to `out` piece by piece, escaping what the library's writer escapes
// (the quote, the backslash and the control characters, "\\u00xx" in lower case where there is no
// short form). Text that is not valid UTF-8 goes through the library's writer, which replaces the
// bad bytes.
template <class Out>
void string_pieces(std::string_view text, Out&& out) {
    if (plain_text(text)) {
        out(std::string_view("\""));
        out(text);
        out(std::string_view("\""));
        return;
    }
    // Plain ASCII (most names) is valid as it is; only other text is checked.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !common::is_valid_utf8(text)) {
        // The library's output already has its quotes, so it is handed on as the single piece.
        out(std::string_view(Value(std::string(text)).dump(-1, ' ', false, Value::error_handler_t::replace)));
        return;
    }
    out(std::string_view("\""));
    std::size_t plain = 0; // where the run of characters written as they are starts
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of multi-byte characters stay in the run as well, because the comparison is made
        // on an unsigned value.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The run before the escaped character goes out first, and the next run starts after it.
        // For a"b the pieces are the quote, a, \", b and the quote; two escapes in a row hand over
        // an empty run between them.
        out(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out(std::string_view("\\\"")); break;
        case '\\': out(std::string_view("\\\\")); break;
        case '\b': out(std::string_view("\\b")); break;
        case '\f': out(std::string_view("\\f")); break;
        case '\n': out(std::string_view("\\n")); break;
        case '\r': out(std::string_view("\\r")); break;
        case '\t': out(std::string_view("\\t")); break;
        default: out(std::string_view(fmt::format("\\u{:04x}", static_cast<unsigned>(c))));
        }
    }
    out(text.substr(plain));
    out(std::string_view("\""));
}

} // namespace

void append_string(std::string& out, std::string_view text) {
    string_pieces(text, [&](std::string_view piece) { out += piece; });
}

std::size_t string_size(std::string_view text) {
    std::size_t n = 0;
    // Counts the pieces append_string would add, the surrounding quotes included, without building
    // the text: a"b measures 6.
    string_pieces(text, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

// Recurses through objects and lists itself so that each string and key takes the quick path of
// append_string. The text is added to `out`, which keeps what it already held.
void append_compact(std::string& out, const Ordered& value) {
    switch (value.type()) {
    case Ordered::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Ordered::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            append_string(out, it.key());
            out += ':';
            append_compact(out, *it);
        }
        out += '}';
        return;
    }
    case Ordered::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append_compact(out, element);
        }
        out += ']';
        return;
    }
    // Numbers, booleans and null hold no strings to speed up and go through the library's writer.
    default: out += write_compact(value); return;
    }
}

} // namespace tolvex::json
