/*
 * Builds awkward inputs for tests: a named pipe, a file with a large size but no written data, and
 * a small zip whose one entry inflates to a chosen size. The two file makers create parent folders
 * first and report failure as false, while the zip is assembled entirely in memory and returned as
 * bytes.
 */
#include "support/odd_files.hpp"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tolvex::test {
namespace fs = std::filesystem;

bool make_fifo(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Fails when the path already exists, since mkfifo does not replace anything.
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool make_sparse_file(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // Extending with ftruncate writes no data, so a huge size costs almost no disk where the file
    // system supports holes.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
}

namespace {

// `count` spaces as raw Deflate from a fresh stream, ended with `flush`: a full flush ends on a byte
// boundary and refers to nothing before it, so such pieces can follow one another.
std::string deflate_spaces(std::uint32_t count, int flush) {
    const std::string input(count, ' ');
    // Negative window bits below select raw Deflate without the zlib header and trailer, the form
    // a zip entry holds.
    z_stream z{};
    ::deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = count;
    std::string packed;
    char out[1 << 16];
    int rc = Z_OK;
    // A completely filled buffer means more output may be pending, so the loop goes round again;
    // with Z_FINISH it also runs until the stream's end is reported.
    do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        rc = ::deflate(&z, flush);
        packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    ::deflateEnd(&z);
    return packed;
}

} // namespace

// For 2,621,440 bytes (2.5 MiB) the loop appends the packed piece twice and the final piece covers
// the remaining 524,288. The CRC is combined from the pieces' CRCs, so the full content never
// exists in memory.
std::string zip_inflating_to(const std::string& name, std::uint32_t inflated) {
    // One MiB of spaces deflated once and repeated, then the rest in a final piece: a stream of
    // any length at the cost of one MiB of compression.
    constexpr std::uint32_t Piece = 1u << 20;
    const std::string piece = deflate_spaces(Piece, Z_FULL_FLUSH);
    const std::string spaces(Piece, ' ');
    const uLong piece_crc = ::crc32(0, reinterpret_cast<const Bytef*>(spaces.data()), Piece);
    std::string packed;
    uLong crc = ::crc32(0, nullptr, 0);
    for (std::uint32_t i = 0; i < inflated / Piece; ++i) {
        packed += piece;
        crc = ::crc32_combine(crc, piece_crc, Piece);
    }
    const std::uint32_t rest = inflated % Piece;
    // Needed even when the rest is 0: the repeated pieces contain no final block, and this one
    // ends the stream.
    packed += deflate_spaces(rest, Z_FINISH);
    crc = ::crc32_combine(crc, ::crc32(0, reinterpret_cast<const Bytef*>(spaces.data()), rest), rest);
    // Zip fields are little-endian, so 0x04034b50 comes out as the bytes 50 4B 03 04.
    auto u16 = [](std::string& s, std::uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char((v >> 8) & 0xFF)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    const auto c = static_cast<std::uint32_t>(crc);
    const auto size = static_cast<std::uint32_t>(packed.size());
    std::string zip;
    // The local header can carry the CRC and both sizes because the data is packed beforehand;
    // method 8 is Deflate.
    u32(zip, 0x04034b50), u16(zip, 20), u16(zip, 0), u16(zip, 8), u16(zip, 0), u16(zip, 0x21);
    u32(zip, c), u32(zip, size), u32(zip, inflated), u16(zip, std::uint32_t(name.size())), u16(zip, 0);
    zip += name + packed;
    std::string central;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 8), u16(central, 0);
    u16(central, 0x21), u32(central, c), u32(central, size), u32(central, inflated);
    u16(central, std::uint32_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, 0);
    central += name;
    // Taken before the central directory is appended, so it equals the length of the local header,
    // name and packed data.
    const auto cd_offset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1), u32(zip, std::uint32_t(central.size()));
    u32(zip, cd_offset), u16(zip, 0);
    return zip;
}

} // namespace tolvex::test
