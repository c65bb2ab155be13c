#pragma once
#include "core/common/result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvex::common {

// SHA-1 of `bytes` as 40 lower-case hexadecimal characters. Any thread; cannot fail.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

// A digest fed piece by piece, for bodies that are written to disk as they arrive. One thread at a
// time.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(Sha1Stream&&) noexcept;
    Sha1Stream& operator=(Sha1Stream&&) noexcept;
    void update(std::string_view bytes);
    // The digest of everything fed so far, as sha1_hex writes it; the stream starts again empty.
    [[nodiscard]] std::string finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The digest of a whole file read in pieces (never held whole). Any thread. Fails with the
// operating system's error text, as read_file does.
[[nodiscard]] Result<std::string> sha1_file(const std::filesystem::path& path);

} // namespace tolvex::common
