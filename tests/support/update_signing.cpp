/*
 * Makes keys and signatures by running minisign in a shell, then wraps the files it writes in
 * Base64. The key files from make_signing_key must still be on disk when sign_file runs, as
 * SigningKey holds only the path of the secret one.
 */
#include "support/update_signing.hpp"

#include "support/run_command.hpp"
#include "support/sandbox.hpp"

namespace tolvex::test {

namespace {

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

} // namespace

std::string base64(std::string_view bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(Alphabet[(v >> s) & 63]);
    }
    // One or two bytes are left over: "M" gives TQ== and "Ma" gives TWE=, the missing bytes
    // counting as zero bits and = filling up to four characters.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(Alphabet[(v >> 18) & 63]);
        out.push_back(Alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<SigningKey> make_signing_key(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    SigningKey key{.public_file = folder / "test.pub", .secret_file = folder / "test.key", .setting = ""};
    // -W leaves the key without a password and -f replaces old files; with /dev/null as input the
    // tool cannot sit waiting for an answer.
    auto r = run_command("minisign -G -f -W -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file) +
                         " </dev/null 2>&1");
    if (r.status != 0) return std::nullopt;
    key.setting = base64(read_file(key.public_file));
    return key;
}

std::optional<std::string> sign_file(const SigningKey& key, const std::filesystem::path& file, SignatureForm form,
                                     std::string_view trusted_comment) {
    // The signature lands beside the file: pack.zip gives pack.zip.minisig.
    const auto sig = std::filesystem::path(file.string() + ".minisig");
    auto r = run_command(std::string("minisign -S ") + (form == SignatureForm::Legacy ? "-l " : "") + "-s " +
                         quoted(key.secret_file) + " -m " + quoted(file) + " -x " + quoted(sig) + " -t '" +
                         std::string(trusted_comment) + "' </dev/null 2>&1");
    if (r.status != 0) return std::nullopt;
    return base64(read_file(sig));
}

} // namespace tolvex::test
