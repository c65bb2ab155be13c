#include "core/common/json.hpp"

#include <cmath>

namespace tolvex::json {

// Interim reader on nlohmann's parser; the strict single-pass reader replaces it.
Result<Value> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return fail("invalid JSON at line 1 column 1");
    return v;
}

std::string write_pretty(const Ordered& value) { return value.dump(2); }
std::string write_pretty(const Value& value) { return value.dump(2); }
std::string write_compact(const Ordered& value) { return value.dump(); }
std::string write_compact(const Value& value) { return value.dump(); }

namespace detail {

std::string describe_found(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("floating point `{:.1f}`", d);
        return fmt::format("floating point `{}`", d);
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
    }
}

double float_for_writing(float f) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

std::string with_position_of(std::string_view text, const std::string& message) {
    std::size_t line = 1, column = 0;
    for (char c : text) {
        if (c == '\n') { ++line; column = 0; } else { ++column; }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

} // namespace detail
} // namespace tolvex::json
