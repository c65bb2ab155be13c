#pragma once
// JSON for the whole core: one strict reader for documents and command arguments, and record
// descriptions that read and write plain structs from one table of fields.
//
// A record is described once, next to its struct, by a `describe` function that argument-dependent
// lookup finds:
//
//   struct Rule { std::string action; std::optional<OsRule> os; };
//   constexpr auto describe(std::type_identity<Rule>) {
//       return json::record<Rule>("Rule", json::field("action", &Rule::action), json::field("os", &Rule::os));
//   }
//
// Member types pick the JSON kind: std::string, bool, the integer types (range-checked), float and
// double, std::vector, std::map<std::string, T>, std::optional (absent or null reads as empty),
// json::Value (any value kept unevaluated) and nested records. A field that is not std::optional is
// required. A record reads from an object (unknown keys skipped) or from an array of its fields in
// declaration order. Messages follow the common wording: "missing field `x`", "invalid type: string
// \"17\", expected u32", "invalid value: integer `-1`, expected u32", "invalid length 1, expected
// struct Rule with 2 elements".
//
// Two ways in: read_document<T>(text) reads a stored or downloaded document straight from its text,
// so every message ends with " at line {} column {}" and a listed key given twice is caught
// ("duplicate field `x`"); from_value<T>(value) reads an already parsed value (command arguments),
// without a position. Both report the first problem met in the members' order, then the first
// missing required key in declaration order.
#include "core/common/result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tolvex::json {

// Untyped values: objects keep their members sorted by key (ascending byte order).
using Value = nlohmann::json;
// Values written from records: members stay in declaration order.
using Ordered = nlohmann::ordered_json;

// Parses one whole document under the strict rules: a key that stands twice in one object fails
// ("duplicate field `k`"), arrays and objects nest at most 127 deep (the 128th level fails with
// "recursion limit exceeded"), a leading byte-order mark is not JSON ("expected value"), and
// nothing but blanks, tabs, line feeds and carriage returns may follow the value ("trailing
// characters"). Numbers become unsigned integers when whole and not negative, signed integers when
// whole and negative, doubles otherwise (also -0 and whole numbers too large for 64 bits); a number
// too large for a double fails with "number out of range". Strings must be valid UTF-8. Any
// thread. Every failure message ends with " at line {} column {}".
[[nodiscard]] Result<Value> parse(std::string_view text);
// The same rules, except that a key standing twice in one object keeps its later value (for files
// whose maps are read that way, such as the server caches).
[[nodiscard]] Result<Value> parse_keep_last(std::string_view text);

// Parses the arguments of a command call, a JSON object keyed by argument name, under the strict
// rules, except that a key given twice does not fail the whole text: an argument whose value holds
// a key twice (at any depth), or whose own key stands twice, becomes an argument fault carrying
// "duplicate field `k`", which the command framework reports under that argument's name when the
// command reads it (keys it does not read are ignored, faults and all). Text that is not an object
// parses as `parse` does. Any thread.
[[nodiscard]] Result<Value> parse_arguments(std::string_view text);
// The value parse_arguments puts in place of an argument it cannot hand on: a binary value, which
// no JSON text gives, carrying the message.
[[nodiscard]] Value argument_fault(std::string_view message);
// The message of an argument fault; nothing for any other value.
[[nodiscard]] std::optional<std::string> argument_fault_text(const Value& value);

// Writes with two-space indentation (the layout of every pretty file the system stores).
[[nodiscard]] std::string write_pretty(const Ordered& value);
[[nodiscard]] std::string write_pretty(const Value& value);
// Writes without any white space.
[[nodiscard]] std::string write_compact(const Ordered& value);
[[nodiscard]] std::string write_compact(const Value& value);

// ---- record descriptions ---------------------------------------------------------------------

template <class T, class M>
struct Field {
    std::string_view key;
    M T::* member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::* member) {
    return {key, member};
}

// A key the launcher reads beyond a record's own fields (a file's `size`, which bounds its
// download; a version's `type`): taken when its value reads as the member's type, and otherwise
// passed over as an unknown key is, so it never fails the record (for a u64, 453.0 reads as 453; a
// string, a fraction or a key given twice leaves the field empty or keeps the later value). It is
// always optional, never required, and has no place in the array form, which holds the record's
// own fields only. Written like any other field.
template <class T, class M>
struct ExtraField : Field<T, M> {};

template <class T, class M>
constexpr ExtraField<T, M> extra_field(std::string_view key, M T::* member) {
    return {{key, member}};
}

template <class F>
struct IsExtraField : std::false_type {};
template <class T, class M>
struct IsExtraField<ExtraField<T, M>> : std::true_type {};

template <class T, class... Fields>
struct RecordDesc {
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr RecordDesc<T, Fields...> record(std::string_view name, Fields... fields) {
    return {name, std::tuple<Fields...>{fields...}};
}

template <class T>
concept IsRecord = requires { describe(std::type_identity<T>{}); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

namespace detail {

// How a JSON value is named in a mismatch message: `string "17"`, `integer `-1``, `map`, ...
std::string describe_found(const Value& v);
// The same naming for a number or a string met in the text.
std::string describe_float(double d);
std::string describe_string(std::string_view s);

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

inline std::unexpected<std::string> type_error(const Value& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_found(v), expected));
}

// "struct Rule with 2 elements", "struct OsRule with 1 element".
inline std::string record_length_text(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

// The number of a record's own fields: the ones its array form holds (extra fields are not).
template <class Desc>
constexpr std::size_t own_field_count(const Desc& desc) {
    return std::apply(
        [](const auto&... f) {
            return (std::size_t{0} + ... + (IsExtraField<std::remove_cvref_t<decltype(f)>>::value ? 0 : 1));
        },
        desc.fields);
}

// An extra u64 field's value: a whole number from 0 to the largest u64, written as an integer or as
// a number with a fraction of zero (453.0); nothing for anything else.
inline std::optional<std::uint64_t> lenient_u64(const Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^64 is exact as a double; NaN fails every comparison.
        if (d >= 0.0 && d < 18446744073709551616.0 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// Shortest text that reads back as the same 32-bit float, stored as the double of that text, so the
// writer prints 0.05 rather than 0.05000000074505806.
double float_for_writing(float f);

// ---- the text reader -------------------------------------------------------------------------
//
// One pass over the document, no backtracking. The typed reading below walks it field by field, so
// a record is read straight from the text (no intermediate value tree) and every message carries
// the place where reading stopped. Positions follow one convention: a problem with the byte looked
// at names that byte's column (1-based); a problem found after taking a token names the column of
// its last byte; "column 0" is the start of a line (an empty document).
class TextReader {
public:
    explicit TextReader(std::string_view text)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) {}

    // Skips white space and returns the next byte without taking it, or -1 at the end.
    int peek_ws() {
        while (m_p != m_end) {
            unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++m_p;
            else return c;
        }
        return -1;
    }
    void eat() { ++m_p; }

    // Failures. Each returns false so callers can `return r.fail_...(...)`.
    bool fail_peek(std::string_view message);  // at the byte looked at
    bool fail_here(std::string_view message);  // at the last byte taken
    bool fail_unplaced(std::string message);   // placed by place_error() when the enclosing value ends
    void place_error();
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] std::string error_text() const;  // message + " at line {} column {}"

    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    bool parse_ident(std::string_view rest);  // the letters after the first one of null/true/false
    bool parse_string(std::string& out);      // after the opening quote
    bool parse_number(Number& n);             // at '-' or a digit
    // A whole value. `duplicates_fail`: a key twice in one object fails; otherwise the later wins
    // and the first such key is kept for take_duplicate.
    bool parse_value(Value& out, bool duplicates_fail);
    // The first key met twice since the last call (parse_value without duplicates_fail).
    std::optional<std::string> take_duplicate() { return std::exchange(m_duplicate, std::nullopt); }
    // Skips one well-formed value of any depth (unknown keys) without building it.
    bool ignore_value();
    // The value at hand is not what the field takes: names what was found. Always false.
    bool invalid_type(std::string_view expected);

    // Nesting: every array and object read counts; the 128th level fails.
    bool enter();
    void leave() { ++m_depth; }

    // 1: another element/key follows (a key is read into `key`), 0: the end is next, -1: failed.
    int next_element(bool& first);
    int next_key(bool& first, std::string& key);
    bool colon();
    // Take the closing bracket. After a failure they only move past it, so that an unplaced
    // message gets the position after the value; they never replace an earlier message.
    bool end_seq();
    bool end_map();
    bool end_document();

private:
    bool parse_escape(std::string& out);
    bool hex4(std::uint32_t& out);

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    int m_depth = 128;
    bool m_failed = false;
    bool m_placed = false;
    std::size_t m_error_index = 0;
    std::string m_message;
    std::string m_scratch;
    std::string m_stack;
    std::optional<std::string> m_duplicate;
};

template <class T>
bool read_text(TextReader& r, T& out);

} // namespace detail

template <class T>
[[nodiscard]] Result<T> from_value(const Value& v);

namespace detail {

// An extra field's value (see extra_field): nothing for null and for a value that does not read as
// the member's type.
template <class M>
M lenient_extra(const Value& v) {
    static_assert(IsOptional<M>::value, "an extra field is optional");
    if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
        return lenient_u64(v);
    } else {
        if (v.is_null()) return std::nullopt;
        auto r = from_value<typename M::value_type>(v);
        if (!r) return std::nullopt;
        return M{std::move(*r)};
    }
}

// One field's value in the text: an extra field takes any well-formed value and keeps it only when
// it is usable; every other field reads by its type.
template <class T, class F>
bool read_field_text(TextReader& r, T& out, const F& fd) {
    if constexpr (IsExtraField<F>::value) {
        Value v;
        if (!r.parse_value(v, false)) return false;
        out.*(fd.member) = lenient_extra<std::remove_cvref_t<decltype(out.*(fd.member))>>(v);
        return true;
    } else {
        return read_text(r, out.*(fd.member));
    }
}

template <class T>
bool read_record_text(TextReader& r, T& out) {
    constexpr auto desc = describe(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(desc.fields)>;
    constexpr std::size_t own_count = own_field_count(desc);
    using Seq = std::make_index_sequence<count>;
    int c = r.peek_ws();
    if (c == '{') {
        if (!r.enter()) return false;
        r.eat();
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::array<bool, count> seen{};
            bool first = true;
            std::string key;
            for (;;) {
                int n = r.next_key(first, key);
                if (n < 0) return false;
                if (n == 0) break;
                std::size_t index = count;
                ((index == count && std::get<I>(desc.fields).key == key ? (index = I, 0) : 0), ...);
                if (index == count) {
                    if (!r.colon() || !r.ignore_value()) return false;
                    continue;
                }
                bool extra = false;
                ((I == index ? (extra = IsExtraField<std::tuple_element_t<I, decltype(desc.fields)>>::value, 0) : 0),
                 ...);
                if (seen[index] && !extra) return r.fail_unplaced(fmt::format("duplicate field `{}`", key));
                seen[index] = true;
                if (!r.colon()) return false;
                bool field_ok = true;
                ((I == index ? (field_ok = read_field_text(r, out, std::get<I>(desc.fields)), 0) : 0), ...);
                if (!field_ok) return false;
            }
            // Missing required keys, the first in declaration order.
            bool missing = false;
            auto check = [&](std::size_t i, const auto& fd) {
                using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                if constexpr (!IsOptional<M>::value) {
                    if (!missing && !seen[i]) {
                        missing = true;
                        r.fail_unplaced(fmt::format("missing field `{}`", fd.key));
                    }
                }
            };
            (check(I, std::get<I>(desc.fields)), ...);
            return !missing;
        }(Seq{});
        r.leave();
        bool closed = r.end_map();
        r.place_error();
        return ok && closed;
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool first = true;
            bool good = true;
            std::size_t taken = 0;
            auto one = [&](const auto& fd) {
                if constexpr (!IsExtraField<std::remove_cvref_t<decltype(fd)>>::value) {
                    if (!good) return;
                    int n = r.next_element(first);
                    if (n < 0) {
                        good = false;
                    } else if (n == 0) {
                        good = r.fail_unplaced(fmt::format("invalid length {}, expected {}", taken,
                                                           record_length_text(desc.name, own_count)));
                    } else {
                        ++taken;
                        good = read_text(r, out.*(fd.member));
                    }
                }
            };
            (one(std::get<I>(desc.fields)), ...);
            return good;
        }(Seq{});
        r.leave();
        bool closed = r.end_seq();
        r.place_error();
        return ok && closed;
    }
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type(fmt::format("struct {}", desc.name));
}

template <class I>
bool read_integer_text(TextReader& r, I& out) {
    constexpr auto name = int_name<I>();
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(name);
    TextReader::Number n;
    if (!r.parse_number(n)) return false;
    using K = TextReader::Number::Kind;
    if (n.kind == K::Float)
        return r.fail_here(fmt::format("invalid type: floating point `{}`, expected {}", describe_float(n.f), name));
    if (n.kind == K::Unsigned) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return r.fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, name));
        out = static_cast<I>(n.u);
        return true;
    }
    if constexpr (std::is_unsigned_v<I>) {
        return r.fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
    } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return r.fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
        out = static_cast<I>(n.i);
        return true;
    }
}

template <class T>
bool read_text(TextReader& r, T& out) {
    if constexpr (std::is_same_v<T, Value>) {
        return r.parse_value(out, false);
    } else if constexpr (IsOptional<T>::value) {
        if (r.peek_ws() == 'n') {
            r.eat();
            if (!r.parse_ident("ull")) return false;
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!read_text(r, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        int c = r.peek_ws();
        if (c == '"') {
            r.eat();
            return r.parse_string(out);
        }
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type("a string");
    } else if constexpr (std::is_same_v<T, bool>) {
        int c = r.peek_ws();
        if (c == 't' || c == 'f') {
            r.eat();
            if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
            out = c == 't';
            return true;
        }
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type("a boolean");
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer_text(r, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        int c = r.peek_ws();
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(std::is_same_v<T, float> ? "f32" : "f64");
        TextReader::Number n;
        if (!r.parse_number(n)) return false;
        using K = TextReader::Number::Kind;
        double d = n.kind == K::Float ? n.f : n.kind == K::Signed ? static_cast<double>(n.i) : static_cast<double>(n.u);
        out = static_cast<T>(d);
        return true;
    } else if constexpr (IsVector<T>::value) {
        int c = r.peek_ws();
        if (c == '[') {
            if (!r.enter()) return false;
            r.eat();
            out.clear();
            bool first = true;
            bool ok = true;
            for (;;) {
                int n = r.next_element(first);
                if (n < 0) { ok = false; break; }
                if (n == 0) break;
                out.emplace_back();
                if (!read_text(r, out.back())) { ok = false; break; }
            }
            r.leave();
            bool closed = r.end_seq();
            r.place_error();
            return ok && closed;
        }
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type("a sequence");
    } else if constexpr (IsStringMap<T>::value) {
        int c = r.peek_ws();
        if (c == '{') {
            if (!r.enter()) return false;
            r.eat();
            out.clear();
            bool first = true;
            bool ok = true;
            std::string key;
            for (;;) {
                int n = r.next_key(first, key);
                if (n < 0) { ok = false; break; }
                if (n == 0) break;
                if (!r.colon()) { ok = false; break; }
                typename T::mapped_type value{};
                if (!read_text(r, value)) { ok = false; break; }
                // A key twice in one map: the later value stands.
                out.insert_or_assign(key, std::move(value));
            }
            r.leave();
            bool closed = r.end_map();
            r.place_error();
            return ok && closed;
        }
        if (c < 0) return r.fail_peek("EOF while parsing a value");
        return r.invalid_type("a map");
    } else if constexpr (IsRecord<T>) {
        return read_record_text(r, out);
    } else {
        static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
}

} // namespace detail

template <class T>
[[nodiscard]] Result<T> from_value(const Value& v);

namespace detail {


template <class T>
Result<T> read_record(const Value& v) {
    constexpr auto desc = describe(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(desc.fields)>;
    constexpr std::size_t own_count = own_field_count(desc);
    T out{};
    std::string error;
    if (v.is_object()) {
        // Members in the value's own order (as a document would be read), then the first missing
        // required key in declaration order.
        std::array<bool, count> seen{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            for (auto it = v.begin(); it != v.end() && error.empty(); ++it) {
                const std::string& key = it.key();
                auto one = [&](std::size_t i, const auto& fd) {
                    if (!error.empty() || seen[i] || fd.key != key) return;
                    seen[i] = true;
                    if constexpr (IsExtraField<std::remove_cvref_t<decltype(fd)>>::value) {
                        out.*(fd.member) = lenient_extra<std::remove_cvref_t<decltype(out.*(fd.member))>>(it.value());
                        return;
                    }
                    using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                    auto r = from_value<M>(it.value());
                    if (!r) error = std::move(r.error());
                    else out.*(fd.member) = std::move(*r);
                };
                (one(I, std::get<I>(desc.fields)), ...);
            }
            auto check = [&](std::size_t i, const auto& fd) {
                using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                if constexpr (!IsOptional<M>::value) {
                    if (error.empty() && !seen[i]) error = fmt::format("missing field `{}`", fd.key);
                }
            };
            (check(I, std::get<I>(desc.fields)), ...);
        }(std::make_index_sequence<count>{});
    } else if (v.is_array()) {
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    if (!error.empty()) return;
                    if constexpr (IsExtraField<std::remove_cvref_t<decltype(fd)>>::value) return;
                    using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                    if (index >= v.size()) {
                        error = fmt::format("invalid length {}, expected {}", v.size(),
                                            record_length_text(desc.name, own_count));
                        return;
                    }
                    auto r = from_value<M>(v[index++]);
                    if (!r) {
                        error = std::move(r.error());
                        return;
                    }
                    out.*(fd.member) = std::move(*r);
                };
                (one(f), ...);
            },
            desc.fields);
        if (error.empty() && v.size() > own_count)
            error = fmt::format("invalid length {}, expected fewer elements in array", v.size());
    } else {
        return type_error(v, fmt::format("struct {}", desc.name));
    }
    if (!error.empty()) return fail(std::move(error));
    return out;
}

} // namespace detail

// Reads a value of type T from an already parsed value, without positions (command arguments).
template <class T>
Result<T> from_value(const Value& v) {
    if constexpr (std::is_same_v<T, Value>) {
        return v;
    } else if constexpr (IsOptional<T>::value) {
        if (v.is_null()) return T{};
        auto r = from_value<typename T::value_type>(v);
        if (!r) return fail(std::move(r.error()));
        return T{std::move(*r)};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return detail::type_error(v, "a string");
        return v.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return detail::type_error(v, "a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        constexpr auto name = detail::int_name<T>();
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
                if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
            } else {
                if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
            }
            return static_cast<T>(n);
        }
        return detail::type_error(v, name);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return detail::type_error(v, std::is_same_v<T, float> ? "f32" : "f64");
        return static_cast<T>(v.get<double>());
    } else if constexpr (IsVector<T>::value) {
        if (!v.is_array()) return detail::type_error(v, "a sequence");
        T out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = from_value<typename T::value_type>(e);
            if (!r) return fail(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!v.is_object()) return detail::type_error(v, "a map");
        T out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = from_value<typename T::mapped_type>(it.value());
            if (!r) return fail(std::move(r.error()));
            out.emplace(it.key(), std::move(*r));
        }
        return out;
    } else if constexpr (IsRecord<T>) {
        return detail::read_record<T>(v);
    } else {
        static_assert(sizeof(T) == 0, "no JSON reading for this type");
    }
}

// Reads a document straight from its text as T, under the rules of parse() for the syntax and of
// the record descriptions for the fields (a listed key twice fails; keys a record does not list
// may repeat; inside json::Value fields and map fields a repeated key keeps the later value).
// Every failure carries " at line {} column {}" for the place where reading stopped. Any thread.
template <class T>
[[nodiscard]] Result<T> read_document(std::string_view text) {
    detail::TextReader r(text);
    T out{};
    if (!detail::read_text(r, out) || !r.end_document()) return fail(r.error_text());
    return out;
}

// Writes a value of type T: records as objects in declaration order, empty optionals as null.
template <class T>
[[nodiscard]] Ordered to_json(const T& value) {
    if constexpr (std::is_same_v<T, Value>) {
        return Ordered(value);
    } else if constexpr (std::is_same_v<T, Ordered>) {
        return value;
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return Ordered(nullptr);
        return to_json(*value);
    } else if constexpr (std::is_same_v<T, float>) {
        return Ordered(detail::float_for_writing(value));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Ordered(value);
    } else if constexpr (IsVector<T>::value) {
        Ordered out = Ordered::array();
        for (const auto& e : value) out.push_back(to_json(e));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        Ordered out = Ordered::object();
        for (const auto& [k, e] : value) out[k] = to_json(e);
        return out;
    } else if constexpr (IsRecord<T>) {
        constexpr auto desc = describe(std::type_identity<T>{});
        Ordered out = Ordered::object();
        std::apply([&](const auto&... f) { ((out[std::string(f.key)] = to_json(value.*(f.member))), ...); },
                   desc.fields);
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no JSON writing for this type");
    }
}

} // namespace tolvex::json
