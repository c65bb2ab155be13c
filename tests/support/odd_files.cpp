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
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool make_sparse_file(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
}

std::string zip_inflating_to(const std::string& name, std::uint32_t inflated) {
    const std::string chunk(1 << 20, ' ');
    std::string packed;
    uLong crc = ::crc32(0, nullptr, 0);
    z_stream z{};
    ::deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    char out[1 << 16];
    for (std::uint32_t left = inflated;;) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, chunk.size()));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), n);
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            rc = ::deflate(&z, flush);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    ::deflateEnd(&z);
    auto u16 = [](std::string& s, std::uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char((v >> 8) & 0xFF)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    const auto c = static_cast<std::uint32_t>(crc);
    const auto size = static_cast<std::uint32_t>(packed.size());
    std::string zip;
    u32(zip, 0x04034b50), u16(zip, 20), u16(zip, 0), u16(zip, 8), u16(zip, 0), u16(zip, 0x21);
    u32(zip, c), u32(zip, size), u32(zip, inflated), u16(zip, std::uint32_t(name.size())), u16(zip, 0);
    zip += name + packed;
    std::string central;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 8), u16(central, 0);
    u16(central, 0x21), u32(central, c), u32(central, size), u32(central, inflated);
    u16(central, std::uint32_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, 0);
    central += name;
    const auto cd_offset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1), u32(zip, std::uint32_t(central.size()));
    u32(zip, cd_offset), u16(zip, 0);
    return zip;
}

} // namespace tolvex::test
