// The account store: accounts.json in the application data folder.
#include "core/accounts/accounts.hpp"
#include "core/accounts/text.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "platform/secret_protector.hpp"

#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tolvex::accounts {
namespace fs = std::filesystem;

namespace {

// Every public operation holds this from its load to its save, so no change is lost between two
// operations and no reader sees a half-made store.
std::mutex account_store_lock;

// Not owned: whoever sets it must keep the object alive while the store may use it. Null selects
// the system protector.
std::atomic<platform::SecretProtector*> protector_override{nullptr};

platform::SecretProtector& protector() {
    if (auto* p = protector_override.load()) return *p;
    return platform::system_secret_protector();
}

// What load_unlocked found, which decides how the file may be replaced: Legacy is rewritten in the
// new shape by load_converting, and Unreadable makes save_unlocked keep a copy first.
enum class FileState { Missing, Store, Legacy, Unreadable };

// The store is empty for Missing and Unreadable, so callers that go on to save need the state to
// tell the two apart.
struct Loaded {
    AccountStore store;
    FileState state = FileState::Missing;
};

// The length macro counts a terminating NUL: 3 bytes need 4 characters plus the NUL, so the buffer
// is 5 long and the result is cut to 4.
std::string base64_encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Room for the largest possible result with some to spare: 8 characters give 8 / 4 * 3 + 3 = 9
    // bytes, where at most 6 are needed.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium reports success even when it stops at a foreign character, so
    // the end must also be compared with the end of the text. Otherwise a plain token with a valid
    // base64 prefix would pass as decoded.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// A stored token: the protected form opens to the token; any other text is the token itself. A
// protected form that does not open is no token at all (none): taking its text as the token would
// send garbage to the services and seal that garbage at the next save.
std::optional<std::string> token_from_file(const std::string& stored) {
    if (auto sealed = base64_decode(stored)) {
        if (auto plain = protector().unprotect(*sealed)) return *plain;
        if (protector().is_protected_form(*sealed)) return std::nullopt;
    }
    return stored;
}

// Reads one record, or none when a required field is missing, a field has the wrong type or the
// account type is unknown. A token that is absent or null is allowed and stays empty.
std::optional<Account> read_account(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    Account a;
    auto uuid = v.find("uuid");
    auto name = v.find("username");
    auto type = v.find("account_type");
    if (uuid == v.end() || !uuid->is_string() || name == v.end() || !name->is_string() || type == v.end() ||
        !type->is_string())
        return std::nullopt;
    a.uuid = uuid->get<std::string>();
    a.username = name->get<std::string>();
    const auto& t = type->get_ref<const std::string&>();
    if (t == "offline") a.account_type = AccountType::Offline;
    else if (t == "microsoft") a.account_type = AccountType::Microsoft;
    else return std::nullopt;
    for (auto [key, member] : {std::pair{"access_token", &Account::access_token},
                               std::pair{"refresh_token", &Account::refresh_token}}) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        const auto& stored = it->get_ref<const std::string&>();
        a.*member = token_from_file(stored);
        // Keeps the file's own text of a token that did not open, so store_text can write it back
        // unchanged instead of replacing it with null.
        if (!(a.*member)) a.unopened_tokens.emplace_back(key, stored);
    }
    return a;
}

// All or nothing: one bad record rejects the whole list. Skipping it instead would drop that
// account for good at the next save, whereas a rejected file is copied aside first. The caller
// must have checked that "accounts" exists, since at() throws without it.
std::optional<AccountStore> read_store(const nlohmann::json& v) {
    AccountStore store;
    const auto& list = v.at("accounts");
    if (!list.is_array()) return std::nullopt;
    for (const auto& e : list) {
        auto a = read_account(e);
        if (!a) return std::nullopt;
        store.accounts.push_back(std::move(*a));
    }
    if (auto it = v.find("active_uuid"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        store.active_uuid = it->get<std::string>();
    }
    return store;
}

// The caller must hold account_store_lock. Reads and classifies the file without writing anything;
// "accounts" is looked for first, so a file with both keys is read in the newer shape.
Loaded load_unlocked() {
    auto text = common::read_file(accounts_file_path());
    if (!text) return {{}, text.error().kind == common::ReadError::Missing ? FileState::Missing : FileState::Unreadable};
    // A byte-order mark is not part of the format; the JSON library would skip it silently.
    if (!detail::is_valid_utf8(*text) || text->starts_with("\xEF\xBB\xBF")) return {{}, FileState::Unreadable};
    // The store's own reader lets the last of two equal keys win, as the format allows.
    nlohmann::json v = nlohmann::json::parse(*text, nullptr, false);
    // Parsing runs with exceptions off, so malformed JSON arrives here as a discarded value.
    if (v.is_discarded() || !v.is_object()) return {{}, FileState::Unreadable};
    if (v.contains("accounts")) {
        auto store = read_store(v);
        if (!store) return {{}, FileState::Unreadable};
        return {std::move(*store), FileState::Store};
    }
    if (v.contains("active")) {
        auto a = read_account(v.at("active"));
        if (!a) return {{}, FileState::Unreadable};
        AccountStore store;
        // The old shape held a single account, which therefore becomes both the whole list and the
        // active one.
        store.active_uuid = a->uuid;
        store.accounts.push_back(std::move(*a));
        return {std::move(store), FileState::Legacy};
    }
    return {{}, FileState::Unreadable};
}

// Builds the file text, sealing each token with the protector and then encoding it as base64. One
// token that cannot be sealed fails the whole text, so no plain token is written in its place.
Result<std::string> store_text(const AccountStore& store) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& a : store.accounts) {
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        e["uuid"] = a.uuid;
        e["username"] = a.username;
        e["account_type"] = std::string(account_type_name(a.account_type));
        for (auto [key, token] : {std::pair{"access_token", &a.access_token}, std::pair{"refresh_token", &a.refresh_token}}) {
            if (!*token) {
                // An empty token has two meanings: if it was read but did not open, its original
                // text goes back as it was; otherwise the field is written as null.
                auto unopened = std::find_if(a.unopened_tokens.begin(), a.unopened_tokens.end(),
                                             [&](const auto& entry) { return entry.first == key; });
                e[key] = unopened != a.unopened_tokens.end() ? nlohmann::ordered_json(unopened->second) : nullptr;
                continue;
            }
            auto sealed = protector().protect(**token);
            if (!sealed) return fail(sealed.error());
            e[key] = base64_encode(*sealed);
        }
        list.push_back(std::move(e));
    }
    doc["accounts"] = std::move(list);
    doc["active_uuid"] = store.active_uuid ? nlohmann::ordered_json(*store.active_uuid) : nlohmann::ordered_json(nullptr);
    // The replace handler puts U+FFFD in place of invalid UTF-8 in a name or uuid; the default
    // handler would throw.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Keeps the bytes of a file that does not read as a store before it is replaced, under the first
// free name of accounts.json.bak, accounts.json.bak.2, ...
Status keep_unreadable_copy(const fs::path& path) {
    for (int n = 1; n < 1000; ++n) {
        fs::path copy = path;
        copy += n == 1 ? std::string(".bak") : fmt::format(".bak.{}", n);
        std::error_code ec;
        // A name that is taken, or whose existence cannot be determined, is passed over, so no
        // earlier copy is overwritten.
        if (fs::exists(copy, ec) || ec) continue;
        fs::copy_file(path, copy, ec);
        if (ec) return fail(common::os_error_text(ec));
        // The copy may hold tokens, so its access is narrowed to the owner. An error here is not
        // reported, because the bytes are already kept.
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        return ok();
    }
    return fail("Too many copies of an unreadable accounts.json");
}

// The caller must hold account_store_lock and pass the state from its own load. The text is built
// before anything on disk is replaced, so a sealing failure leaves the old file as it was.
Status save_unlocked(const AccountStore& store, FileState before) {
    fs::path path = accounts_file_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(common::os_error_text(ec));
    auto text = store_text(store);
    if (!text) return fail(text.error());
    // The copy must succeed before the write; if it fails, the save stops and the unreadable file
    // stays in place.
    if (before == FileState::Unreadable) {
        if (auto kept = keep_unreadable_copy(path); !kept) return kept;
    }
    return common::write_file_atomic(path, *text, common::FileMode::OwnerOnly);
}

// Loads, converting the old single-account shape on the way (a failed conversion save is
// ignored: the next load converts again).
Loaded load_converting() {
    // The converted store is returned whether or not the save worked. On success the state becomes
    // Store; otherwise it stays Legacy, which needs no backup copy when the caller saves.
    Loaded loaded = load_unlocked();
    if (loaded.state == FileState::Legacy) {
        if (save_unlocked(loaded.store, loaded.state)) loaded.state = FileState::Store;
    }
    return loaded;
}

// None when no account is active, and also when active_uuid names an account that is not in the
// list.
std::optional<Account> active_in(const AccountStore& store) {
    if (!store.active_uuid) return std::nullopt;
    for (const auto& a : store.accounts)
        if (a.uuid == *store.active_uuid) return a;
    return std::nullopt;
}

std::string new_uuid_v4() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version and variant bits that mark a random UUID: a byte 6 of 0xAB becomes 0x4B,
    // and a byte 8 of 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The caller must hold account_store_lock. A record with the same uuid is replaced whole and keeps
// its place in the list; a new one goes to the end. Either way it becomes the active account.
Result<Account> upsert_unlocked(const Account& account) {
    Loaded loaded = load_converting();
    auto& list = loaded.store.accounts;
    auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.uuid == account.uuid; });
    if (it != list.end()) *it = account;
    else list.push_back(account);
    loaded.store.active_uuid = account.uuid;
    if (auto saved = save_unlocked(loaded.store, loaded.state); !saved) return fail(saved.error());
    return account;
}

} // namespace

std::string_view account_type_name(AccountType type) {
    return type == AccountType::Microsoft ? "microsoft" : "offline";
}

fs::path accounts_file_path() { return common::app_data_dir() / "accounts.json"; }

void use_secret_protector(platform::SecretProtector* p) { protector_override.store(p); }

AccountStore load_account_store() {
    std::lock_guard lock(account_store_lock);
    return load_converting().store;
}

Status save_account_store(const AccountStore& store) {
    std::lock_guard lock(account_store_lock);
    // Loads just to learn the state of the file being replaced, so that an unreadable one is still
    // copied aside. Its contents are not merged into the given store.
    return save_unlocked(store, load_unlocked().state);
}

std::optional<Account> get_active_account() {
    std::lock_guard lock(account_store_lock);
    return active_in(load_converting().store);
}

Status check_offline_username(std::string_view username) {
    bool blank = true;
    bool control = false;
    std::size_t pos = 0;
    while (pos < username.size()) {
        // A malformed sequence is passed over without clearing blank, so a name made of nothing
        // else is refused. The decoder has already moved pos on, which keeps the loop going
        // forward.
        auto c = detail::next_code_point(username, pos);
        if (!c) continue;
        if (!is_unicode_space(*c)) blank = false;
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) control = true;
    }
    if (blank || username.size() < 3 || username.size() > 16) return fail("Username must be 3\u201316 characters");
    // The name goes onto the game's command line, where control characters and "${" would be
    // taken for line breaks or placeholders.
    if (control || username.find("${") != std::string_view::npos)
        return fail("Username must not contain control characters or \"${\"");
    return ok();
}

Result<Account> create_offline_account(std::string_view username) {
    if (auto valid = check_offline_username(username); !valid) return fail(valid.error());
    // sodium must be started before new_uuid_v4 draws random bytes. It returns 1 when already
    // running, so a negative value alone means failure.
    if (sodium_init() < 0) return fail("Cannot start the cryptography library");
    Account account{.uuid = new_uuid_v4(), .username = std::string(username), .account_type = AccountType::Offline};
    std::lock_guard lock(account_store_lock);
    // The unlocked form is needed here: upsert_account would lock the same non-recursive mutex a
    // second time.
    return upsert_unlocked(account);
}

Result<Account> upsert_account(const Account& account) {
    std::lock_guard lock(account_store_lock);
    return upsert_unlocked(account);
}

// An unknown uuid is not an error: it gives an empty optional and leaves the active account as it
// was. A failed result means the change could not be saved.
Result<std::optional<Account>> switch_active_account(std::string_view uuid) {
    std::lock_guard lock(account_store_lock);
    Loaded loaded = load_converting();
    for (const auto& a : loaded.store.accounts) {
        if (a.uuid != uuid) continue;
        Account found = a;
        loaded.store.active_uuid = std::string(uuid);
        if (auto saved = save_unlocked(loaded.store, loaded.state); !saved) return fail(saved.error());
        return std::optional<Account>(std::move(found));
    }
    return std::optional<Account>();
}

Result<std::optional<Account>> remove_account(std::string_view uuid) {
    std::lock_guard lock(account_store_lock);
    Loaded loaded = load_converting();
    auto& list = loaded.store.accounts;
    std::erase_if(list, [&](const Account& a) { return a.uuid == uuid; });
    // Removing the active account hands its place to the last in the list: with A, B, C and A
    // active, removing A makes C active. Removing another account leaves the active one alone.
    if (loaded.store.active_uuid == uuid) {
        if (list.empty()) loaded.store.active_uuid.reset();
        else loaded.store.active_uuid = list.back().uuid;
    }
    if (auto saved = save_unlocked(loaded.store, loaded.state); !saved) return fail(saved.error());
    return active_in(loaded.store);
}

// The token keys stay in the result as null, so its shape is the same for both account types.
json::Ordered account_result(const Account& account) {
    json::Ordered out = json::Ordered::object();
    out["uuid"] = account.uuid;
    out["username"] = account.username;
    out["account_type"] = std::string(account_type_name(account.account_type));
    // The web view never reads the tokens; keeping them out of it keeps them out of its memory,
    // its developer tools and any script running there.
    out["access_token"] = nullptr;
    out["refresh_token"] = nullptr;
    return out;
}

json::Ordered account_result(const std::optional<Account>& account) {
    if (!account) return json::Ordered(nullptr);
    return account_result(*account);
}

} // namespace tolvex::accounts
