// The parts of the bounded reader that are the same on every system.
#include "core/common/files.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvex::common {

std::expected<void, ReadFailure> ForeignFile::read_chunks(const std::function<void(std::string_view)>& chunk,
                                                          std::uint64_t offset, std::uint64_t count) {
    const auto too_large = [this] {
        return std::unexpected(
            ReadFailure{ReadError::Unreadable, fmt::format("File is larger than the {} bytes allowed for it", m_cap)});
    };
    // At most cap + 1 bytes from the start are ever read: one byte past the cap tells a file that
    // grew beyond it from one that ends exactly there.
    if (offset > m_cap) return too_large();
    const std::uint64_t room = m_cap - offset;
    const bool whole = count > room;
    std::uint64_t left = whole ? room + 1 : count;
    char buf[65536];
    while (left > 0) {
        auto n = read_at(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)), offset);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        if (whole && *n == left) return too_large();
        chunk(std::string_view(buf, *n));
        offset += *n;
        left -= *n;
    }
    return {};
}

std::expected<std::string, ReadFailure> ForeignFile::read_all() {
    std::string out;
    out.reserve(static_cast<std::size_t>(m_identity.size));
    auto read = read_chunks([&](std::string_view piece) { out.append(piece); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<std::string, ReadFailure> read_foreign_file(const std::filesystem::path& path, std::uint64_t cap,
                                                          Links links) {
    auto file = ForeignFile::open(path, cap, links);
    if (!file) return std::unexpected(std::move(file.error()));
    return file->read_all();
}

} // namespace tolvex::common
