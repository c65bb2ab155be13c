/*
 * Builds the inputs that the library tests work on: small mod jars, metadata records, and
 * reference JSON laid out by Python. write_mod_jar picks the entries for a loader and hands them
 * to write_zip, which collects libarchive's output in a string and then writes it in one go.
 * python_pretty passes its data through files in a temporary folder and needs python3 on the path.
 * Failures to open the archive or to run Python are thrown as exceptions.
 */
#include "kit.hpp"

#include "support/sandbox.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace tolvex::test {
namespace fs = std::filesystem;

namespace {

// The write callback: out is the string given to archive_write_open2. Returning the full size
// tells libarchive that the whole block was taken; a smaller count would make it offer the rest
// again.
la_ssize_t append_to_string(archive*, void* out, const void* bytes, std::size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

} // namespace

// The archive is made in memory and written as one file, so the path never goes through
// libarchive's narrow-text file names (the ANSI code page on Windows).
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string zip;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Stops libarchive from padding the last block with zeros, so the string ends where the ZIP
    // does.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open2(a, &zip, nullptr, append_to_string, nullptr, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& [name, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        // A constant time, so the clock does not make two jars with the same entries differ.
        archive_entry_set_mtime(e, 1704067200, 0);
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    // Closing writes the central directory into the string, so it must come before the string is
    // saved.
    archive_write_close(a);
    archive_write_free(a);
    write_file(path, zip);
}

void write_mod_jar(const fs::path& path, const std::string& mod_id, Marker marker, std::size_t padding) {
    std::vector<std::pair<std::string, std::string>> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}};
    // The marker decides which loader's descriptor the jar carries, and that file is what
    // identifies the mod. In the format strings a doubled brace stands for one literal brace.
    switch (marker) {
    case Marker::Fabric:
        entries.emplace_back("fabric.mod.json", fmt::format(R"({{"schemaVersion":1,"id":"{}","version":"1.0.0"}})", mod_id));
        break;
    case Marker::Forge:
        entries.emplace_back("META-INF/mods.toml", fmt::format("modLoader=\"javafml\"\n[[mods]]\nmodId=\"{}\"\n", mod_id));
        break;
    case Marker::Quilt:
        entries.emplace_back("quilt.mod.json",
                             fmt::format(R"({{"schema_version":1,"quilt_loader":{{"id":"{}","version":"1.0.0"}}}})", mod_id));
        break;
    }
    // The padding sets the uncompressed size of this entry, which lets a test make jars with the
    // same id but different contents.
    entries.emplace_back(fmt::format("{}/Main.class", mod_id), std::string(padding, 'x'));
    write_zip(path, entries);
}

library::DownloadedMod record(std::string filename, std::string project_id, std::string title,
                              std::vector<std::string> required_deps) {
    library::DownloadedMod m;
    m.filename = std::move(filename);
    m.project_id = std::move(project_id);
    m.title = std::move(title);
    m.loader = "fabric";
    m.loaders = {"fabric"};
    m.required_deps = std::move(required_deps);
    return m;
}

std::vector<std::string> python_pretty(const std::vector<std::vector<library::DownloadedMod>>& sets) {
    // The compact form only carries the values; the layout under test comes from python alone.
    static int counter = 0;
    // The process id separates test binaries running side by side, and the counter separates calls
    // within one of them.
    fs::path dir = fs::temp_directory_path() / fmt::format("tolvex-pretty-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir);
    write_file(dir / "in.json", json::to_json(sets).dump());
    // The texts are joined with a NUL, which JSON always writes as an escape inside strings, so it
    // cannot occur within a text. The empty newline setting keeps Python from turning \n into CRLF
    // on Windows, and ensure_ascii=False leaves non-ASCII characters as they are.
    std::string cmd = fmt::format(
        "python3 -c 'import json,sys; sets=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "open(sys.argv[2], \"w\", encoding=\"utf-8\", newline=\"\").write("
        "\"\\0\".join(json.dumps(o, indent=2, ensure_ascii=False) for o in sets))' '{}' '{}'",
        (dir / "in.json").string(), (dir / "out.json").string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3 failed");
    std::string out = read_file(dir / "out.json");
    fs::remove_all(dir);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Cuts at each NUL and takes the rest as the last part: A, NUL, B gives A with start moving to
    // 2, then B. No sets at all still give one empty string.
    for (;;) {
        auto at = out.find('\0', start);
        parts.push_back(out.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}


} // namespace tolvex::test
