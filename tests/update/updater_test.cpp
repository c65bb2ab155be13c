// The updater against a loopback update host over HTTPS (a throw-away authority made by openssl),
// with packages signed by minisign: the check, the download with its progress and cap, and the
// install on Linux (the executable replaced in place) and on Windows (the installer started).
#include "core/update/updater.hpp"
#include "support/http_fake.hpp"
#include "support/odd_files.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"
#include "support/update_signing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

// 3007 bytes in all. The size matters to the tests: it lies above the caps of 1000 and 2000 bytes
// used for refusals, and a chunked reply needs several pieces for it.
const std::string Elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(3000, 'b');

// The fixture joins a loopback HTTPS host, a signing key, a client and an updater configuration
// that points at all of them. A test usually calls publish() to serve and sign bytes, offer() to
// wrap the result as an update, and then the download; install tests can skip the network with
// package_file(). temp_left() shows whether a step cleaned up after itself.
class UpdaterTest : public test::SandboxTest {
protected:
    void SetUp() override {
        auto tls = test::make_test_certificates(sandbox.root() / "tls");
        ASSERT_TRUE(tls) << "openssl is not installed";
        // Set before http_client() is called further down, so the throw-away authority is in place
        // whenever the client looks for it.
        sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
        host = std::make_unique<test::HttpFake>(*tls);
        auto k = test::make_signing_key(sandbox.root() / "keys");
        ASSERT_TRUE(k) << "minisign is not installed (scripts/install-deps.sh installs it)";
        key = *k;
        config.endpoint = host->url("/downloads/latest.json");
        config.public_key = key.setting;
        // A pre-release on purpose: in semver order it lies above 0.0.36 and below the final
        // 0.0.37, which the check test relies on.
        config.current_version = "0.0.37-preview";
        // Only a path at this point. Tests that install write the old program there first, and the
        // download failure test expects that it still does not exist.
        config.executable = sandbox.root() / "bin" / "tolvex-launcher";
        // The download's temporary folders go here, so a test sees what is left behind.
        tmp = sandbox.root() / "tmp";
        // The folder must exist even in a test that never downloads, because temp_left() iterates
        // it and a missing folder would throw.
        fs::create_directories(tmp);
        sandbox.set_env("TMPDIR", tmp.string());
        auto c = common::http_client();
        ASSERT_TRUE(c);
        client.emplace(std::move(*c));
    }

    // Serves `bytes` at `path` with a minisign signature; answers the signature value.
    std::string publish(const std::string& path, const std::string& bytes, bool content_length = true) {
        // The counter gives each published body its own file, so one test can sign several
        // packages without overwriting an earlier one.
        const fs::path file = sandbox.root() / ("pkg" + std::to_string(++m_published));
        test::write_file(file, bytes);
        if (content_length) {
            host->serve(path, test::Route{.body = bytes});
        } else {
            // `bytes` is copied into both lambdas because they run on a request, long after
            // publish() has returned and its reference argument may be gone.
            host->handle(path, [bytes](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
                    // The provider is called again with a growing offset. For Elf it writes 1000,
                    // 1000, 1000 and 7 bytes, and the call at offset 3007 ends the body.
                    if (offset >= bytes.size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(bytes.data() + offset, std::min<std::size_t>(1000, bytes.size() - offset));
                    return true;
                });
            });
        }
        return test::sign_file(key, file).value_or("");
    }

    // A package file in a folder of its own, as download_package leaves it.
    fs::path package_file(const std::string& bytes) {
        // The package needs a folder that holds nothing else, since installing removes that folder
        // along with the file; the counter keeps two packages of one test apart.
        const fs::path file = tmp / ("download-" + std::to_string(++m_packages)) / "package";
        test::write_file(file, bytes);
        return file;
    }

    // What is left in the temporary folder.
    std::vector<std::string> temp_left() const {
        // The order of a directory listing is unspecified, so the result suits a comparison with
        // an empty list, which is how the tests use it.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
        return left;
    }

    // The version is fixed because the download tests vary only the path and the signature. The
    // URL is built from the running host, whose address is known only at run time.
    update::UpdateInfo offer(const std::string& path, const std::string& signature) {
        return update::UpdateInfo{.version = "0.0.38", .current_version = "0.0.37-preview", .date = std::nullopt,
                                  .notes = std::nullopt,
                                  .package = {.target = "linux-x86_64", .url = host->url(path), .signature = signature}};
    }

    std::unique_ptr<test::HttpFake> host;
    test::SigningKey key;
    update::UpdaterConfig config;
    std::optional<common::HttpClient> client;
    fs::path tmp;
    int m_published = 0;
    int m_packages = 0;
};

// Collects what a download reports, so a test can tell "never started", "started with unknown
// length" and "finished" apart afterwards.
struct Recorded {
    // The outer optional says whether the callback ran at all, the inner one whether a length was
    // announced. A chunked reply therefore leaves an outer value that holds nullopt.
    std::optional<std::optional<std::uint64_t>> started;
    std::uint64_t received = 0;
    int chunks = 0;
    bool finished = false;
    // The callbacks hold `this`, so the object must stay in place and outlive the download that
    // uses them.
    update::DownloadEvents events() {
        return {.started = [this](std::optional<std::uint64_t> n) { started = n; },
                .progress = [this](std::size_t n) { received += n, ++chunks; },
                .finished = [this] { finished = true; }};
    }
};

// Stands in for the operating system's way of starting an installer, which lets the Windows path
// run on any host. A launch is recorded before the refusal is looked at, so refused attempts count
// in `launches` too.
class FakeStarter final : public update::InstallerStarter {
public:
    Status start(const update::InstallerLaunch& launch) override {
        launches.push_back(launch);
        if (!refuse.empty()) return fail(refuse);
        return ok();
    }
    std::vector<update::InstallerLaunch> launches;
    // Empty means that every start succeeds; otherwise this text is the error returned.
    std::string refuse;
};

} // namespace

// Each row is one answer of the manifest address. An empty `error` means the check itself
// succeeds, and `offered` then separates "nothing newer" from an update.
TEST_F(UpdaterTest, CheckAnswersTheOfferedUpdateOrNothing) {
    const std::string linux_entry = R"("platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p","signature":"c2ln"}})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> offered; // the version, when one is offered
        std::string error;
    };
    // The version rows surround the running 0.0.37-preview: 0.0.36 and the same version offer
    // nothing, while 0.0.37 is offered because a release ranks above its own pre-release. The
    // oversized row carries 1,048,576 letters of notes, so its body is slightly longer than 1 MiB.
    const Case cases[] = {
        {.name = "204", .status = 204, .body = "", .offered = std::nullopt, .error = ""},
        {.name = "same version", .status = 200, .body = R"({"version":"0.0.37-preview",)" + linux_entry + "}",
         .offered = std::nullopt, .error = ""},
        {.name = "older", .status = 200, .body = R"({"version":"0.0.36",)" + linux_entry + "}", .offered = std::nullopt, .error = ""},
        {.name = "the release above its pre-release", .status = 200, .body = R"({"version":"0.0.37","notes":"Fixes",)" + linux_entry + "}",
         .offered = "0.0.37", .error = ""},
        {.name = "404", .status = 404, .body = "missing", .offered = std::nullopt,
         .error = "Could not fetch a valid release JSON from the remote"},
        {.name = "500", .status = 500, .body = "{}", .offered = std::nullopt, .error = "Could not fetch a valid release JSON from the remote"},
        {.name = "not JSON", .status = 200, .body = "<html>", .offered = std::nullopt, .error = "expected value at line 1 column 1"},
        {.name = "Windows only", .status = 200,
         .body = R"({"version":"0.0.38","platforms":{"windows-x86_64":{"url":"https://127.0.0.1/p","signature":"c2ln"}}})",
         .offered = std::nullopt,
         .error = "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
        // The manifest is a small document: a huge one is refused before it is read whole.
        {.name = "larger than its cap", .status = 200,
         .body = R"({"version":"0.0.38","notes":")" + std::string(1 << 20, 'n') + R"(",)" + linux_entry + "}",
         .offered = std::nullopt, .error = "response body too large"},
        {.name = "bad version", .status = 200, .body = R"({"version":"next",)" + linux_entry + "}", .offered = std::nullopt,
         .error = "invalid value for `version`: invalid semver `next`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Serving the same path again replaces the previous row's answer, so the configured
        // endpoint can stay the same for the whole table.
        host->serve("/downloads/latest.json", test::Route{.status = c.status, .body = c.body, .content_type = "application/json"});
        auto r = update::check_for_update(*client, config);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            // A refused result holds no value, so the checks below must not be reached for it.
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->has_value(), c.offered.has_value());
        if (c.offered) {
            EXPECT_EQ((*r)->version, *c.offered);
            EXPECT_EQ((*r)->current_version, "0.0.37-preview");
            // Fixed text, because the single row that offers an update carries these notes.
            // Another offering row would need the same notes or a field of its own.
            EXPECT_EQ((*r)->notes, "Fixes");
        }
    }
    auto seen = host->requests_for("/downloads/latest.json");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().headers["accept"], "application/json");
    EXPECT_TRUE(seen.back().headers["user-agent"].starts_with("TolvexLauncher/")) << seen.back().headers["user-agent"];

    // Plain http is never asked.
    config.endpoint = "http://127.0.0.1:9/latest.json";
    // The expected message speaks of the protocol and not of a failed connection, so the refusal
    // has to come from the address itself.
    auto plain = update::check_for_update(*client, config);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "The update endpoint must use the `https` protocol: http://127.0.0.1:9/latest.json");
}

TEST_F(UpdaterTest, DownloadReportsProgressAndVerifiesTheWholePackage) {
    for (bool content_length : {true, false}) {
        SCOPED_TRACE(content_length ? "with Content-Length" : "chunked");
        // A path for each form keeps their request counts apart; the check for exactly one request
        // below depends on it.
        const std::string path = content_length ? "/pkg-sized" : "/pkg-chunked";
        auto update = offer(path, publish(path, Elf, content_length));
        Recorded rec;
        // On success the caller owns the returned file and the folder around it, which is why the
        // loop removes the folder itself once it has looked at both.
        auto package = update::download_package(*client, update, config, rec.events());
        ASSERT_TRUE(package) << package.error();
        EXPECT_EQ(test::read_file(*package), Elf);
        // The unverified bytes were written where only the user can read them.
        struct stat file{}, folder{};
        ASSERT_EQ(::stat(package->c_str(), &file), 0);
        ASSERT_EQ(::stat(package->parent_path().c_str(), &folder), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        // The download makes one folder directly inside TMPDIR and puts the package in it, with no
        // further level between.
        EXPECT_EQ(package->parent_path().parent_path(), tmp);
        fs::remove_all(package->parent_path());
        ASSERT_TRUE(rec.started);
        // The first dereference only says that `started` ran. The value inside is 3007 for the
        // sized reply and nullopt for the chunked one.
        EXPECT_EQ(*rec.started, content_length ? std::optional<std::uint64_t>(Elf.size()) : std::nullopt);
        EXPECT_EQ(rec.received, Elf.size());
        EXPECT_TRUE(rec.finished);
        auto seen = host->requests_for(path);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].headers["accept"], "application/octet-stream");
    }
}

// Whatever goes wrong, the caller gets an error and the temporary folder ends up empty, even when
// part or all of the body had already been written.
TEST_F(UpdaterTest, DownloadFailuresKeepNothing) {
    const std::string good_signature = publish("/pkg", Elf);
    // The signature answered here is dropped on purpose: the table pairs /other with the signature
    // of Elf, so a 3008-byte body meets a signature for 3007 bytes.
    publish("/other", Elf + "x");
    host->serve("/gone", test::Route{.status = 404, .body = "no"});
    auto other_key = test::make_signing_key(sandbox.root() / "other-key");
    ASSERT_TRUE(other_key);
    test::write_file(sandbox.root() / "foreign", Elf);
    // Signs the same bytes that /pkg serves, so that in the "another key" row nothing but the key
    // differs.
    const std::string foreign = test::sign_file(*other_key, sandbox.root() / "foreign").value_or("");

    struct Case {
        const char* name;
        std::string path;
        std::string signature;
        std::uint64_t cap;
        std::string error;
        bool bytes_flow; // whether any progress is reported before the failure
    };
    // The limit is worded in whole MiB, so the tiny caps of 1000 and 2000 bytes both read as 0.
    const std::string too_large = "The update package is larger than the limit of 0 MiB";
    // `bytes_flow` is true even for the row with bad Base64: progress is reported before the
    // signature is judged. The two rows without progress fail on the response's status or its
    // announced length.
    const Case cases[] = {
        {.name = "status", .path = "/gone", .signature = good_signature, .cap = update::MaxPackageBytes,
         .error = "Download request failed with status: 404 Not Found", .bytes_flow = false},
        {.name = "signed for other bytes", .path = "/other", .signature = good_signature, .cap = update::MaxPackageBytes,
         .error = "The signature verification failed", .bytes_flow = true},
        {.name = "another key", .path = "/pkg", .signature = foreign, .cap = update::MaxPackageBytes,
         .error = "The signature was created with a different key than the one provided", .bytes_flow = true},
        {.name = "bad Base64", .path = "/pkg", .signature = "%%%", .cap = update::MaxPackageBytes,
         .error = "The update signature is not valid Base64", .bytes_flow = true},
        // A Content-Length over the cap fails before a byte of the body is taken.
        {.name = "over the cap", .path = "/pkg", .signature = good_signature, .cap = 1000, .error = too_large, .bytes_flow = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row leaves a cap of 1000 in the shared config, so it has to be reset before the
        // redirect case, which would otherwise run under that small limit.
        config.max_package_bytes = c.cap;
        Recorded rec;
        auto r = update::download_package(*client, offer(c.path, c.signature), config, rec.events());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(rec.chunks > 0, c.bytes_flow);
        EXPECT_EQ(temp_left(), std::vector<std::string>{});
    }
    // A redirect to plain http is not followed.
    config.max_package_bytes = update::MaxPackageBytes;
    host->serve("/to-plain", test::Route{.status = 302, .redirect_to = "http://127.0.0.1:9/pkg"});
    Recorded redirected;
    auto plain = update::download_package(*client, offer("/to-plain", good_signature), config, redirected.events());
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();
    // No start was reported, so the transfer was given up before any package body was accepted.
    EXPECT_FALSE(redirected.started);

    // Without a Content-Length the cap ends the transfer once it is passed.
    config.max_package_bytes = 2000;
    Recorded rec;
    auto chunked = update::download_package(*client, offer("/chunked", publish("/chunked", Elf, false)), config, rec.events());
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error(), too_large);
    // An upper bound and not an exact count: the client may receive the body in other pieces than
    // the 1000 bytes the host writes, but it must not report more than the cap.
    EXPECT_LE(rec.received, 2000u);
    EXPECT_FALSE(rec.finished);
    // The fixture never created this file, so its absence shows that a failed download does not
    // touch the program's place.
    EXPECT_FALSE(fs::exists(config.executable));
    EXPECT_EQ(temp_left(), std::vector<std::string>{});
}

// Runs the whole path once with a big body, download and install, and then repeats the download
// under a smaller cap against the same served route.
TEST_F(UpdaterTest, ALargePackageWithoutALengthIsWrittenToAFileAsItArrives) {
    // 24 MiB sent chunked: the answer is the verified file, and a cap below the body's size ends
    // the transfer with the size message and leaves no temporary file.
    std::string large = Elf;
    large.reserve(24u << 20);
    // Grows Elf from 3007 bytes to exactly 25,165,824. The running alphabet makes a piece that is
    // lost or out of place visible in the content comparison, which a body of one repeated letter
    // would hide.
    for (unsigned i = 0; large.size() < (24u << 20); ++i) large += static_cast<char>('a' + i % 26);
    const std::string signature = publish("/large", large, false);
    Recorded rec;
    auto package = update::download_package(*client, offer("/large", signature), config, rec.events());
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(rec.received, large.size());
    EXPECT_EQ(fs::file_size(*package), large.size());
    // Compared as a bool because EXPECT_EQ would print both 24 MiB strings on a mismatch.
    EXPECT_TRUE(test::read_file(*package) == large);
    test::write_file(config.executable, "old program");
    FakeStarter starter;
    auto installed = update::install_package(*package, config, starter);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::file_size(config.executable), large.size());
    // Installing uses up the package: its download folder is gone once the program has been
    // replaced.
    EXPECT_EQ(temp_left(), std::vector<std::string>{});

    // 8,388,608 bytes, a third of the body, so the limit is passed in mid-transfer. The signature
    // is still good and cannot be the reason for the refusal.
    config.max_package_bytes = 8u << 20;
    Recorded capped;
    auto refused = update::download_package(*client, offer("/large", signature), config, capped.events());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The update package is larger than the limit of 8 MiB");
    EXPECT_LE(capped.received, 8u << 20);
    EXPECT_EQ(temp_left(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, PackageKindFromTheFirstBytes) {
    struct Case {
        std::string bytes;
        std::optional<update::PackageKind> kind;
    };
    // Explicit lengths are needed where a zero byte occurs. Without the 8, the "MZ\x90\x00rest"
    // literal would end at its zero and leave three bytes, which is below the four that are needed
    // to tell a kind.
    const Case cases[] = {
        {std::string("PK\x03\x04rest", 8), update::PackageKind::Zip},
        {std::string("PK\x05\x06rest", 8), update::PackageKind::Zip},
        {std::string("MZ\x90\x00rest", 8), update::PackageKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), update::PackageKind::Msi},
        {Elf, update::PackageKind::Elf},
        {"MZ", std::nullopt}, // fewer than four bytes
        {"#!/bin/sh\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 4));
        auto k = update::package_kind(c.bytes);
        if (c.kind) {
            // Compares the whole result with the expected kind, so a refusal fails the check
            // without being dereferenced.
            EXPECT_EQ(k, *c.kind);
        }
        else {
            ASSERT_FALSE(k);
            EXPECT_EQ(k.error(), "invalid updater binary format");
        }
    }
}

// Refusals come first, against an existing program, so the same old file also serves as the
// starting point for the successful replacement.
TEST_F(UpdaterTest, LinuxReplacesTheExecutableKeepingItsMode) {
    test::write_file(config.executable, "old program");
    // chmod is not subject to the umask, so the mode is exactly 0750. It is also a mode that a
    // newly created file would hardly get by itself, which makes a forgotten mode visible.
    ASSERT_EQ(::chmod(config.executable.c_str(), 0750), 0);
    struct stat before{};
    ASSERT_EQ(::stat(config.executable.c_str(), &before), 0);
    FakeStarter starter;

    // Anything but an ELF executable is refused and the program stays.
    for (std::string bad : {std::string("MZ\x90\x00 installer", 14), std::string("PK\x03\x04 zip", 8), std::string("abc")}) {
        auto r = update::install_package(package_file(bad), config, starter);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "invalid updater binary format");
        EXPECT_EQ(test::read_file(config.executable), "old program");
        EXPECT_EQ(temp_left(), std::vector<std::string>{});
    }

    auto r = update::install_package(package_file(Elf), config, starter);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, update::Installed::ExecutableReplaced);
    EXPECT_EQ(test::read_file(config.executable), Elf);
    struct stat after{};
    ASSERT_EQ(::stat(config.executable.c_str(), &after), 0);
    // The wider mask also takes in the set-user-ID, set-group-ID and sticky bits, so none of them
    // may appear on the new file.
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    // At the moment of the rename both files exist, so they cannot share an inode number. A
    // process still running the old program keeps its old inode.
    EXPECT_NE(after.st_ino, before.st_ino) << "renamed over, not rewritten in place";
    EXPECT_TRUE(starter.launches.empty());
    // Nothing is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(config.executable.parent_path())) ++files;
    // Just the executable itself; a staging file left behind would make it two.
    EXPECT_EQ(files, 1);
    EXPECT_EQ(temp_left(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, APackageOnAnotherFileSystemIsCopiedBesideTheExecutable) {
    // The temporary folder is often a memory file system apart from the program's own: the rename
    // cannot cross it, so the package is copied beside the executable and renamed over it there.
    test::write_file(config.executable, "old program");
    ASSERT_EQ(::chmod(config.executable.c_str(), 0750), 0);
    // This folder lies outside the sandbox, so the test has to remove it itself; the pid keeps
    // test processes running at the same time apart.
    const fs::path other = fs::path("/dev/shm") / ("tolvex-update-test-" + std::to_string(::getpid()));
    std::error_code ec;
    struct stat shm{}, bin{};
    // The device numbers decide: on one file system a plain rename would succeed and the copying
    // path would go untested, so the test is skipped. The folder must be created before it can be
    // asked for its device.
    if (!fs::create_directory(other, ec) || ::stat(other.c_str(), &shm) != 0 ||
        ::stat(config.executable.parent_path().c_str(), &bin) != 0 || shm.st_dev == bin.st_dev) {
        fs::remove_all(other, ec);
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // One level below `other`, so the install can remove the package's folder while the test still
    // owns the outer one.
    const fs::path package = other / "download" / "package";
    test::write_file(package, Elf);
    FakeStarter starter;
    auto r = update::install_package(package, config, starter);
    // Noted before the clean-up deletes everything, and the clean-up runs before the first fatal
    // check, since a failed ASSERT returns at once and would leave the folder in /dev/shm.
    const bool folder_left = fs::exists(package.parent_path());
    fs::remove_all(other, ec);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(config.executable), Elf);
    struct stat after{};
    ASSERT_EQ(::stat(config.executable.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    EXPECT_FALSE(folder_left);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(config.executable.parent_path())) beside.push_back(e.path().filename().string());
    // The name is compared and not just the count: the copy made beside the program must have
    // become the program, with no second file remaining.
    EXPECT_EQ(beside, std::vector<std::string>{"tolvex-launcher"});
}

TEST_F(UpdaterTest, TheLinuxReplacementsTemporaryFileIsNoGuessableName) {
    test::write_file(config.executable, "old program");
    // A link planted under a name made from the pid would make the write land in its target.
    const fs::path victim = sandbox.root() / "victim";
    test::write_file(victim, "precious");
    const fs::path dir = config.executable.parent_path();
    // For this program the link is called .tolvex-launcher.update- followed by the pid.
    // install_package runs in this same process, so it would arrive at the same number.
    fs::create_symlink(victim, dir / fmt::format(".{}.update-{}", config.executable.filename().string(), ::getpid()));
    FakeStarter starter;
    auto r = update::install_package(package_file(Elf), config, starter);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(config.executable), Elf);
    // Had the link been written through, the package bytes would be here. The link itself is left
    // out of the checks; what counts is its target.
    EXPECT_EQ(test::read_file(victim), "precious");
}

TEST_F(UpdaterTest, AFailedWindowsInstallLeavesNoTemporaryFolder) {
    // The system is a setting and not a compile-time choice, so the Windows steps run here with a
    // fake starter.
    config.os = update::HostOs::Windows;
    const fs::path zip = sandbox.root() / "no-installer.zip";
    auto made = test::run_command(fmt::format(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('{}', 'w'); z.writestr('readme.txt', 'r'); z.close()\"",
        zip.string()));
    ASSERT_EQ(made.status, 0);
    FakeStarter refusing;
    refusing.refuse = "The system cannot find the file specified. (os error 2)";
    struct Case {
        const char* what;
        std::string package;
    } cases[] = {
        {"the shell refuses the installer", std::string("MZ\x90\x00 installer", 14) + std::string(4096, 'x')},
        {"a zip without an installer", test::read_file(zip)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the failure is checked, not its wording, because the two rows fail for different
        // reasons. What they share is that the unpacked or copied files must be gone afterwards.
        EXPECT_FALSE(update::install_package(package_file(c.package), config, refusing));
        EXPECT_EQ(temp_left(), std::vector<std::string>{});
    }
    // An installer entry that inflates past what a package may hold is refused as it is read,
    // never held or written whole (the ZIP itself is a few KiB).
    config.max_package_bytes = 8u << 20;
    const std::string bomb = test::zip_inflating_to("setup.exe", 64u << 20);
    // Makes sure the archive itself is well below the 8 MiB cap. The refusal must then come from
    // the 64 MiB that the entry inflates to, not from the size of the package.
    ASSERT_LT(bomb.size(), 1u << 20);
    auto refused = update::install_package(package_file(bomb), config, refusing);
    ASSERT_FALSE(refused);
    // 8388608 is the cap set above, 8 << 20, given in bytes here and not in MiB.
    EXPECT_EQ(refused.error(), "Entry setup.exe holds more than 8388608 bytes");
    EXPECT_EQ(temp_left(), std::vector<std::string>{});
}

TEST_F(UpdaterTest, WindowsStartsTheInstallerWithItsArgumentLists) {
    config.os = update::HostOs::Windows;
    config.app_args = {"--minimized", "two words"};
    config.system_root = "C:\\Windows";

    // The fixture leaves the mode at its default, which has to give /P and /R. Quiet changes /P to
    // /S, and BasicUi passes neither of the two. The application's arguments follow /ARGS as
    // separate items, so "two words" stays one item.
    EXPECT_EQ(update::nsis_launch("C:\\t\\setup.exe", config).args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--minimized", "two words"}));
    config.mode = update::InstallMode::Quiet;
    EXPECT_EQ(update::nsis_launch("s.exe", config).args,
              (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "--minimized", "two words"}));
    config.mode = update::InstallMode::BasicUi;
    config.extra_installer_args = {"/EXTRA"};
    // For this installer the extra arguments come last, after the application's own.
    EXPECT_EQ(update::nsis_launch("s.exe", config).args,
              (std::vector<std::string>{"/UPDATE", "/ARGS", "--minimized", "two words", "/EXTRA"}));
    // Here the order differs: extras stand before the two properties, and the application's
    // arguments are joined by spaces inside one quoted property. The program is a full path built
    // from system_root, so no search path decides which msiexec runs.
    EXPECT_EQ(update::msi_launch("C:\\t\\p.msi", config),
              (update::InstallerLaunch{.program = "C:\\Windows\\System32\\msiexec.exe",
                                       .args = {"/i", "C:\\t\\p.msi", "/qb+", "/promptrestart", "/EXTRA",
                                                "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--minimized two words\""}}));
    config.mode = update::InstallMode::Passive;
    // Cleared so that the expected list shows the plain form; with no extras nothing stands
    // between /promptrestart and the properties.
    config.extra_installer_args.clear();
    EXPECT_EQ(update::msi_launch("p.msi", config).args,
              (std::vector<std::string>{"/i", "p.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                        "LAUNCHAPPARGS=\"--minimized two words\""}));

    // A ZIP package: only the base name of its first installer entry is written, beside nothing else.
    const fs::path zip = sandbox.root() / "update.zip";
    // Three entries test the choice: a text file to pass over, an installer with a climbing path
    // and upper-case extension, and a second installer that must lose to the first.
    auto made = test::run_command(fmt::format(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('{}', 'w'); z.writestr('readme.txt', 'r');"
        " z.writestr('../../evil/Setup.EXE', 'MZ installer'); z.writestr('second.msi', 'msi'); z.close()\"",
        zip.string()));
    ASSERT_EQ(made.status, 0);
    FakeStarter starter;
    auto r = update::install_package(package_file(test::read_file(zip)), config, starter);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, update::Installed::InstallerStarted);
    ASSERT_EQ(starter.launches.size(), 1u);
    const fs::path installer = starter.launches[0].program;
    EXPECT_EQ(installer.filename(), "Setup.EXE");
    EXPECT_EQ(test::read_file(installer), "MZ installer");
    // The mode is still Passive from the checks above, hence /P.
    EXPECT_EQ(starter.launches[0].args[0], "/P");
    // After a successful start the unpacked installer has to stay on disk for the program that was
    // started. The test therefore removes it, or the final check for an empty temporary folder
    // would fail.
    fs::remove_all(installer.parent_path());

    // An installer the shell cannot start is an error; the application is not told to end.
    starter.refuse = "The system cannot find the file specified. (os error 2)";
    auto refused = update::install_package(package_file(std::string("MZ\x90\x00 installer", 14)), config, starter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), starter.refuse);
    // One launch from the ZIP and one from this refused attempt, which the fake records as well.
    ASSERT_EQ(starter.launches.size(), 2u);
    // An ELF package is no Windows installer.
    EXPECT_FALSE(update::install_package(package_file(Elf), config, starter));
    EXPECT_EQ(temp_left(), std::vector<std::string>{});
}
