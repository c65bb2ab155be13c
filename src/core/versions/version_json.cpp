/*
 * Turns a version document's text into a typed record, and separately extracts the client logging
 * configuration from it. The first step keeps `logging` as raw JSON, so a malformed `client`
 * surfaces only when the second function reads it.
 */
#include "core/versions/version_json.hpp"

#include "core/common/names.hpp"

#include <fmt/format.h>

namespace tolvex::versions {

Result<VersionJson> deserialize_version_json(std::string_view text) { return json::read_document<VersionJson>(text); }

Result<std::optional<LoggingClient>> logging_client(const VersionJson& version) {
    // A `logging` of another kind counts as absent, whereas a non-null `client` of the wrong kind
    // reaches from_value and fails.
    if (!version.logging || !version.logging->is_object()) return std::nullopt;
    auto client = version.logging->find("client");
    if (client == version.logging->end() || client->is_null()) return std::nullopt;
    auto read = json::from_value<LoggingClient>(*client);
    if (!read) return fail(fmt::format("Invalid logging configuration in version {}: {}", version.id, read.error()));
    // The id names the stored file; it comes from the downloaded document.
    if (!common::is_plain_name(read->file.id))
        return fail(fmt::format("Invalid logging configuration in version {}: file id {}", version.id, read->file.id));
    return std::optional<LoggingClient>(std::move(*read));
}

} // namespace tolvex::versions
