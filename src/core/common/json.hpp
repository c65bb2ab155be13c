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
#include "core/common/result.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace tolvex::json {

// Untyped values: objects keep their members sorted by key (ascending byte order).
using Value = nlohmann::json;
// Values written from records: members stay in declaration order.
using Ordered = nlohmann::ordered_json;

// Parses one whole document under the strict rules (duplicate keys fail, depth limit 128, a leading
// byte-order mark is skipped, nothing but white space may follow). Any thread. Every failure message
// ends with " at line {} column {}".
[[nodiscard]] Result<Value> parse(std::string_view text);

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

// Shortest text that reads back as the same 32-bit float, stored as the double of that text, so the
// writer prints 0.05 rather than 0.05000000074505806.
double float_for_writing(float f);

} // namespace detail

template <class T>
[[nodiscard]] Result<T> from_value(const Value& v);

namespace detail {

template <class T>
Result<T> read_record(const Value& v) {
    constexpr auto desc = describe(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(desc.fields)>;
    T out{};
    std::string error;
    if (v.is_object()) {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    if (!error.empty()) return;
                    using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                    auto it = v.find(std::string(fd.key));
                    if (it == v.end()) {
                        if constexpr (IsOptional<M>::value) {
                            return;
                        } else {
                            error = fmt::format("missing field `{}`", fd.key);
                            return;
                        }
                    }
                    auto r = from_value<M>(*it);
                    if (!r) {
                        error = std::move(r.error());
                        return;
                    }
                    out.*(fd.member) = std::move(*r);
                };
                (one(f), ...);
            },
            desc.fields);
    } else if (v.is_array()) {
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    if (!error.empty()) return;
                    using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                    if (index >= v.size()) {
                        error = fmt::format("invalid length {}, expected struct {} with {} elements", v.size(),
                                            desc.name, count);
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
        if (error.empty() && v.size() > count)
            error = fmt::format("invalid length {}, expected {} elements in sequence", v.size(), count);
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

// Parses a document and reads it as T; failures carry " at line {} column {}".
template <class T>
[[nodiscard]] Result<T> read_document(std::string_view text);

namespace detail {
// Appends the position of the document's end to a message of a record read from a parsed value.
std::string with_position_of(std::string_view text, const std::string& message);
} // namespace detail

template <class T>
Result<T> read_document(std::string_view text) {
    auto v = parse(text);
    if (!v) return fail(std::move(v.error()));
    auto r = from_value<T>(*v);
    if (!r) return fail(detail::with_position_of(text, r.error()));
    return r;
}

// Writes a value of type T: records as objects in declaration order, empty optionals as null.
template <class T>
[[nodiscard]] Ordered to_json(const T& value) {
    if constexpr (std::is_same_v<T, Value>) {
        return Ordered::parse(value.dump());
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
