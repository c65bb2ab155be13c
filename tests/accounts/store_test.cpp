/*
 * Drives the account store through its free functions and checks both what they return and the
 * exact bytes left in accounts.json. Each test starts from a sandbox folder, puts the file in some
 * state by a save or by writing text straight into it, makes one or more changes, then loads
 * again. A change reads the whole file, alters the list and the active mark, seals the tokens and
 * writes the file back, so saving one account also rewrites the others. Tests share no accounts,
 * but they do depend on process-wide state: the environment variables that choose where the
 * sealing key lives, and the installed secret protector, which one test swaps and must clear
 * again.
 */
#include "core/accounts/accounts.hpp"
#include "platform/secret_protector.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <filesystem>
#include <regex>
#include <thread>

namespace tolvex::accounts {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Fixture that pins the key to token.key under the sandbox's config folder, so tests can inspect,
// damage or remove it as an ordinary file.
class StoreTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // No session bus: the key file path is the one under test.
        sandbox.set_env("DBUS_SESSION_BUS_ADDRESS", "");
    }
    fs::path file() const { return sandbox.app_dir() / "accounts.json"; }
    // Leaves both tokens unset. They are stored as null and need no key, so saving such an account
    // works even where sealing would fail.
    static Account offline(std::string uuid, std::string name) {
        return Account{.uuid = std::move(uuid), .username = std::move(name), .account_type = AccountType::Offline};
    }
    // Takes the tokens as plain text, the form callers see. Sealing happens on the way to disk and
    // is undone on load, so a loaded account can be compared directly with one built here.
    static Account microsoft(std::string uuid, std::string name, std::string access, std::string refresh) {
        return Account{.uuid = std::move(uuid),
                       .username = std::move(name),
                       .account_type = AccountType::Microsoft,
                       .access_token = std::move(access),
                       .refresh_token = std::move(refresh)};
    }
    // Keeps the stored order and any duplicates, so comparing the result checks positions as well
    // as membership.
    static std::vector<std::string> uuids(const AccountStore& s) {
        std::vector<std::string> out;
        for (const auto& a : s.accounts) out.push_back(a.uuid);
        return out;
    }
};

TEST_F(StoreTest, OfflineStoreIsWrittenInTheExactLayout) {
    // The second name covers the escaping rules: the letter ë stays as raw UTF-8, while quotes and
    // the backslash each gain a backslash. The active account is the second one, so the mark
    // cannot pass by merely naming the first entry.
    AccountStore store{.accounts = {offline("u-1", "Steve"), offline("u-2", "Zoë \"Z\" \\")}, .active_uuid = "u-2"};
    ASSERT_TRUE(save_account_store(store));
    EXPECT_EQ(read_file(file()), "{\n"
                                 "  \"accounts\": [\n"
                                 "    {\n"
                                 "      \"uuid\": \"u-1\",\n"
                                 "      \"username\": \"Steve\",\n"
                                 "      \"account_type\": \"offline\",\n"
                                 "      \"access_token\": null,\n"
                                 "      \"refresh_token\": null\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"uuid\": \"u-2\",\n"
                                 "      \"username\": \"Zoë \\\"Z\\\" \\\\\",\n"
                                 "      \"account_type\": \"offline\",\n"
                                 "      \"access_token\": null,\n"
                                 "      \"refresh_token\": null\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"active_uuid\": \"u-2\"\n"
                                 "}");
    EXPECT_EQ(load_account_store(), store);

    // Round trip: loading and saving again gives the same bytes.
    std::string first = read_file(file());
    ASSERT_TRUE(save_account_store(load_account_store()));
    EXPECT_EQ(read_file(file()), first);

    // An empty store still writes both keys: the list as [] on one line and the mark as null. A
    // file with neither key would be read as unreadable.
    ASSERT_TRUE(save_account_store({}));
    EXPECT_EQ(read_file(file()), "{\n  \"accounts\": [],\n  \"active_uuid\": null\n}");
}

TEST_F(StoreTest, StoreFileAndKeyFileAreOwnerOnly) {
    // The account must carry tokens: sealing them is what brings the key file into being.
    ASSERT_TRUE(upsert_account(microsoft("p1", "Alex", "mc-token", "ms-refresh")));
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving only the
    // permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::path key = sandbox.root() / "config" / "TolvexLauncher" / "token.key";
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key is exactly 32 raw bytes; a file of another length, such as the 5-byte one in the
    // damaged-key test, is refused.
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(StoreTest, TokensAreProtectedOnDiskAndReadBack) {
    Account a = microsoft("0123456789abcdef0123456789abcdef", "Alex", "eyJhbGciOiJIUzI1NiJ9.mc-access", "M.C105_refresh");
    ASSERT_TRUE(upsert_account(a));
    std::string text = read_file(file());
    EXPECT_EQ(text.find("mc-access"), std::string::npos);
    EXPECT_EQ(text.find("M.C105_refresh"), std::string::npos);
    // The stored values are standard Base64.
    std::smatch m;
    // The pattern must match the whole quoted value. The plain token contains a dot and a hyphen,
    // which are outside this alphabet, so an unsealed value could not match.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\"access_token\": \"([A-Za-z0-9+/=]+)\"")));
    // Standard Base64 with padding has a length that is a multiple of four; an unpadded form would
    // fail here.
    EXPECT_EQ(m[1].str().size() % 4, 0u);
    // Passes only if the upsert also made the account active and both tokens open to their
    // original text.
    EXPECT_EQ(get_active_account(), a);
}

TEST_F(StoreTest, PlainTokenValuesAreTakenAsTheyAreAndProtectedAtTheNextSave) {
    write_file(file(), R"({"accounts":[{"uuid":"p1","username":"Alex","account_type":"microsoft",
        "access_token":"plain-access","refresh_token":"QUJD"}],"active_uuid":"p1"})");
    auto active = get_active_account();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->access_token, "plain-access");
    // Valid Base64 that does not open is a token too.
    EXPECT_EQ(active->refresh_token, "QUJD");
    // The change concerns another account, yet the save rewrites the whole store, and that is when
    // p1's plain tokens get sealed.
    ASSERT_TRUE(upsert_account(offline("o1", "Steve")));
    EXPECT_EQ(read_file(file()).find("plain-access"), std::string::npos);
    // The upsert made o1 active, so p1 is looked up by its place at the front. It must still read
    // back with the same token values as before sealing.
    EXPECT_EQ(load_account_store().accounts.front(), *active);
}

TEST_F(StoreTest, ATokenThatCannotBeProtectedFailsTheSaveAndWritesNothing) {
    // A protector that can neither seal nor open. It shows that a sealing error stops the save
    // instead of letting the token reach the disk in plain form.
    struct Refusing : platform::SecretProtector {
        std::expected<std::string, std::string> protect(std::string_view) override {
            return std::unexpected(std::string("no key"));
        }
        std::optional<std::string> unprotect(std::string_view) override { return std::nullopt; }
    } refusing;
    // Saved with the normal protector first, so there are existing bytes that the failed save
    // could damage.
    ASSERT_TRUE(upsert_account(offline("o1", "Steve")));
    std::string before = read_file(file());
    use_secret_protector(&refusing);
    auto r = upsert_account(microsoft("p1", "Alex", "a", "r"));
    // Cleared before the first assertion on the result: a failed ASSERT returns from the test at
    // once and would leave the store pointing at a destroyed local object.
    use_secret_protector(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no key");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, UnreadableFilesReadAsEmpty) {
    struct Case {
        const char* name;
        std::string text;
    };
    // One defect rejects the whole file. A single account with a numeric token or no username is
    // not skipped or repaired; the load gives an empty store, just as for text that is not JSON.
    const Case cases[] = {
        {.name = "not JSON", .text = "hello"},
        {.name = "torn write", .text = R"({"accounts":[{"uuid":"a","username":"Steve","account_ty)"},
        {.name = "byte-order mark", .text = "\xEF\xBB\xBF{\"accounts\":[],\"active_uuid\":null}"},
        {.name = "array", .text = "[]"},
        {.name = "string", .text = "\"accounts\""},
        {.name = "invalid UTF-8", .text = "{\"accounts\":[{\"uuid\":\"a\",\"username\":\"\xff\",\"account_type\":\"offline\"}]}"},
        {.name = "capitalised type", .text = R"({"accounts":[{"uuid":"a","username":"S","account_type":"Offline"}]})"},
        {.name = "accounts null", .text = R"({"accounts":null,"active_uuid":null})"},
        {.name = "missing username", .text = R"({"accounts":[{"uuid":"a","account_type":"offline"}]})"},
        {.name = "token of wrong type", .text = R"({"accounts":[{"uuid":"a","username":"S","account_type":"offline","access_token":1}]})"},
        {.name = "active_uuid of wrong type", .text = R"({"accounts":[],"active_uuid":5})"},
        {.name = "trailing text", .text = R"({"accounts":[]} x)"},
        {.name = "neither key", .text = R"({"other":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.text);
        EXPECT_EQ(load_account_store(), AccountStore{});
        EXPECT_FALSE(get_active_account());
        // Reading never rewrites the file.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST_F(StoreTest, SavingOverAnUnreadableFileKeepsACopyFirst) {
    const std::string torn = R"({"accounts":[{"uuid":"a","username":"Steve","account_type":"offline","access_token":nu)";
    write_file(file(), torn);
    // The torn file loads as empty, so this save would wipe out whatever could still be recovered
    // by hand. That is why the old bytes must be set aside before the new file is written.
    ASSERT_TRUE(create_offline_account("Alex"));
    EXPECT_EQ(read_file(sandbox.app_dir() / "accounts.json.bak"), torn);
    // Only Alex is there: the entry for Steve in the torn text is kept in the copy but not
    // salvaged into the new store.
    ASSERT_EQ(load_account_store().accounts.size(), 1u);

    // Further saves over the now readable file keep no more copies.
    ASSERT_TRUE(create_offline_account("Bobby"));
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "accounts.json.bak.2"));
    EXPECT_EQ(read_file(sandbox.app_dir() / "accounts.json.bak"), torn);

    // A second broken file gets its own copy; the first stays.
    write_file(file(), "garbage");
    // The name ending in .bak is already taken, so this copy goes to .bak.2 instead of overwriting
    // the earlier one.
    ASSERT_TRUE(create_offline_account("Carol"));
    EXPECT_EQ(read_file(sandbox.app_dir() / "accounts.json.bak"), torn);
    EXPECT_EQ(read_file(sandbox.app_dir() / "accounts.json.bak.2"), "garbage");
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(sandbox.app_dir()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(StoreTest, AFileThatCannotBeCopiedIsNotReplaced) {
    // A folder in the file's place reads as unreadable and cannot be copied: the save is refused.
    write_file(file() / "inside", "x");
    // Without a copy the old content would be lost, so the creation must fail and leave the folder
    // and its content as they were.
    auto r = create_offline_account("Steve");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(read_file(file() / "inside"), "x");
}

TEST_F(StoreTest, ADamagedKeyIsNeverReplaced) {
    fs::path key = sandbox.root() / "config" / "TolvexLauncher" / "token.key";
    write_file(key, "short");
    // Succeeds despite the damaged key, because an offline account has nothing to seal.
    ASSERT_TRUE(upsert_account(offline("o1", "Steve")));
    std::string before = read_file(file());
    // This account has tokens, so the key is needed and the save fails as a whole: neither the
    // accounts file nor the key changes. Writing a fresh key here would make tokens sealed under
    // the old one impossible to open, even if the right key file were put back later.
    auto r = upsert_account(microsoft("p1", "Alex", "a", "r"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("The token key {} is damaged", key.string()));
    EXPECT_EQ(read_file(key), "short");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, ARemovedKeyFileIsMadeAgainAtTheNextSave) {
    fs::path key = sandbox.root() / "config" / "TolvexLauncher" / "token.key";
    ASSERT_TRUE(upsert_account(microsoft("p1", "Alex", "a", "r")));
    std::string first = read_file(key);
    fs::remove(key);
    // The key is gone, so sealing p2's tokens makes a new one. It differs from the first, which
    // means a new key was generated and not derived from something fixed.
    ASSERT_TRUE(upsert_account(microsoft("p2", "Bob", "b", "r2")));
    ASSERT_TRUE(fs::exists(key));
    EXPECT_NE(read_file(key), first);
    EXPECT_EQ(get_active_account()->access_token, "b");
}

// A token sealed under a key that is gone is not a plain token: read as one it would go to the
// services as garbage and be sealed again, garbled, at the next save.
TEST_F(StoreTest, ATokenSealedUnderALostKeyNeedsANewSignInAndIsKeptAsStored) {
    fs::path key = sandbox.root() / "config" / "TolvexLauncher" / "token.key";
    ASSERT_TRUE(upsert_account(microsoft("p1", "Alex", "eyJ.access", "M.refresh")));
    // Collects the name and value of each token in file order, access before refresh for each
    // account. A null counts as a value too, so an account contributes two entries whether or not
    // it has tokens.
    auto sealed_values = [&] {
        std::vector<std::string> out;
        std::string text = read_file(file());
        std::regex token("\"(access_token|refresh_token)\": (\"[^\"]*\"|null)");
        for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) out.push_back((*it)[0].str());
        return out;
    };
    const auto before = sealed_values();
    ASSERT_EQ(before.size(), 2u);
    fs::remove(key);

    // The account itself stays usable as the active one; only its tokens are withheld, which is
    // what makes it ask for a sign-in.
    auto active = get_active_account();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->access_token, std::nullopt);
    EXPECT_EQ(active->refresh_token, std::nullopt);
    EXPECT_TRUE(active->needs_sign_in());

    // Another change saves the store: the unreadable tokens are written back exactly as stored.
    ASSERT_TRUE(upsert_account(offline("o1", "Steve")));
    auto after = sealed_values();
    // Two entries for p1 and two nulls for o1. New accounts are appended, so p1's values are still
    // at positions 0 and 1.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);

    // A new sign-in of the account replaces them.
    ASSERT_TRUE(upsert_account(microsoft("p1", "Alex", "new-access", "new-refresh")));
    // The last upsert moved the active mark from o1 back to p1, so this reads the renewed account.
    auto renewed = get_active_account();
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(renewed->needs_sign_in());
    EXPECT_EQ(renewed->access_token, "new-access");
}

TEST_F(StoreTest, DuplicateKeysCountWithTheirLastOccurrence) {
    // Both levels of the document repeat a key. If the first active_uuid counted, the mark would
    // be x, which matches no account, and there would be no active one at all.
    write_file(file(), R"({"accounts":[{"uuid":"a","username":"First","username":"Last","account_type":"offline"}],
        "active_uuid":"x","active_uuid":"a"})");
    auto active = get_active_account();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->username, "Last");
}

TEST_F(StoreTest, TheSingleAccountShapeIsConvertedAtOnce) {
    write_file(file(), R"({"active":{"uuid":"a","username":"Steve","account_type":"offline"}})");
    // Unlike other reads, loading this older shape writes the file: the bytes checked below are
    // there without a save call.
    AccountStore store = load_account_store();
    EXPECT_EQ(store, (AccountStore{.accounts = {offline("a", "Steve")}, .active_uuid = "a"}));
    EXPECT_EQ(read_file(file()), "{\n  \"accounts\": [\n    {\n      \"uuid\": \"a\",\n      \"username\": \"Steve\",\n"
                                 "      \"account_type\": \"offline\",\n      \"access_token\": null,\n"
                                 "      \"refresh_token\": null\n    }\n  ],\n  \"active_uuid\": \"a\"\n}");

    // With both keys the current shape wins and "active" disappears at the next save.
    write_file(file(), R"({"accounts":[],"active_uuid":null,"active":{"uuid":"a","username":"Steve","account_type":"offline"}})");
    // The list wins even though it is empty; the account under "active" is not merged into it.
    EXPECT_EQ(load_account_store(), AccountStore{});
    ASSERT_TRUE(save_account_store(load_account_store()));
    // The search text ends with a quote, so it finds the key "active" but not "active_uuid", where
    // an underscore follows the word.
    EXPECT_EQ(read_file(file()).find("active\""), std::string::npos);
}

TEST_F(StoreTest, NoFileMeansNoAccountAndTheFirstOfflineAccountCreatesIt) {
    EXPECT_FALSE(get_active_account());
    // Asking for the active account must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(file()));
    auto a = create_offline_account("Steve");
    ASSERT_TRUE(a);
    // The shape of a random version 4 UUID in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a->uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(get_active_account(), a);
    EXPECT_FALSE(a->access_token);
    EXPECT_NE(read_file(file()).back(), '\n');
}

TEST_F(StoreTest, OfflineNameRules) {
    const std::string Length = "Username must be 3\u201316 characters";
    const std::string Unsafe = "Username must not contain control characters or \"${\"";
    struct Case {
        const char* name;
        std::string username;
        std::string error; // empty: accepted
    };
    // Length is counted in UTF-8 bytes: eight é make 16 and pass, nine make 18 and fail, and two
    // three-byte letters make 6 and pass. Names of nothing but white space get the length error
    // too, although three spaces are 3 bytes. The NUL case passes its length of 6 explicitly,
    // since otherwise the string would end at the NUL and become the acceptable "Ste".
    const Case cases[] = {
        {.name = "2 bytes", .username = "ab", .error = Length},
        {.name = "3 bytes", .username = "abc"},
        {.name = "16 bytes", .username = "abcdefghijklmnop"},
        {.name = "17 bytes", .username = "abcdefghijklmnopq", .error = Length},
        {.name = "spaces around are kept", .username = " Steve "},
        {.name = "three spaces", .username = "   ", .error = Length},
        {.name = "ideographic spaces only", .username = "\u3000\u3000", .error = Length},
        {.name = "eight two-byte letters (16 bytes)", .username = "ééééééèè"},
        {.name = "nine two-byte letters (18 bytes)", .username = "ééééééééé", .error = Length},
        {.name = "two three-byte letters (6 bytes)", .username = "日本"},
        {.name = "line feed", .username = "Ste\nve", .error = Unsafe},
        {.name = "tab", .username = "Ste\tve", .error = Unsafe},
        {.name = "NUL", .username = std::string("Ste\0ve", 6), .error = Unsafe},
        {.name = "DEL", .username = "Ste\x7fve", .error = Unsafe},
        {.name = "C1 control", .username = "Ste\u0085ve", .error = Unsafe},
        {.name = "placeholder", .username = "${auth}", .error = Unsafe},
        {.name = "dollar alone", .username = "$teve"},
    };
    // The file is not reset between cases, so accepted accounts pile up and each new one must take
    // over the active mark.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = create_offline_account(c.username);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->username, c.username);
            EXPECT_EQ(get_active_account(), *r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // Accepted names above have left a file behind; it has to go before a refused name can be
    // shown to create none.
    fs::remove(file());
    EXPECT_FALSE(create_offline_account("ab"));
    EXPECT_FALSE(fs::exists(file())) << "a refused name touches no file";
}

TEST_F(StoreTest, RemoveMovesTheActiveMarkToTheLastRemainingEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::optional<std::string> active;
        std::string remove;
        std::vector<std::string> after;
        std::optional<std::string> result;
    };
    // When the active account goes, the mark moves to the last entry left: removing A from A, B, C
    // gives C, not the neighbour B. Otherwise the mark stays, even if it names nobody: with X
    // marked, removing A leaves B in the list but no active account.
    const Case cases[] = {
        {.name = "active removed", .before = {"A", "B", "C"}, .active = "A", .remove = "A", .after = {"B", "C"}, .result = "C"},
        {.name = "other removed", .before = {"A", "B", "C"}, .active = "B", .remove = "C", .after = {"A", "B"}, .result = "B"},
        {.name = "only account", .before = {"A"}, .active = "A", .remove = "A", .after = {}, .result = std::nullopt},
        {.name = "unknown uuid", .before = {"A", "B"}, .active = "B", .remove = "Z", .after = {"A", "B"}, .result = "B"},
        {.name = "duplicates all go", .before = {"A", "B", "A"}, .active = "B", .remove = "A", .after = {"B"}, .result = "B"},
        {.name = "dangling mark stays", .before = {"A", "B"}, .active = "X", .remove = "A", .after = {"B"}, .result = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountStore store;
        for (const auto& u : c.before) store.accounts.push_back(offline(u, "Name" + u));
        store.active_uuid = c.active;
        ASSERT_TRUE(save_account_store(store));
        auto r = remove_account(c.remove);
        ASSERT_TRUE(r);
        // The outer result says whether the removal could be carried out, the inner one which
        // account is active afterwards. An unknown uuid is therefore a success that reports the
        // unchanged active account.
        EXPECT_EQ(*r ? std::optional((*r)->uuid) : std::nullopt, c.result);
        AccountStore now = load_account_store();
        EXPECT_EQ(uuids(now), c.after);
        // An empty result would also come from a mark that had been cleared, so this case looks at
        // the stored value itself. The name is wrapped in a string because comparing two char
        // pointers would compare addresses.
        if (std::string(c.name) == "dangling mark stays") {
            EXPECT_EQ(now.active_uuid, "X");
        }
    }
}

TEST_F(StoreTest, UpsertReplacesInPlaceOrAppends) {
    ASSERT_TRUE(save_account_store({.accounts = {offline("A", "a1"), offline("B", "b1"), offline("C", "c1")}, .active_uuid = "A"}));
    // B sits in the middle, so a version that removed and appended it would change the order to A,
    // C, B. The upsert also moves the active mark from A to B.
    ASSERT_TRUE(upsert_account(offline("B", "b2")));
    AccountStore s = load_account_store();
    EXPECT_EQ(uuids(s), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s.accounts[1].username, "b2");
    EXPECT_EQ(s.active_uuid, "B");
    ASSERT_TRUE(upsert_account(offline("D", "d1")));
    EXPECT_EQ(uuids(load_account_store()), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(StoreTest, SwitchToAnUnknownUuidChangesNothing) {
    ASSERT_TRUE(save_account_store({.accounts = {offline("A", "a1"), offline("B", "b1")}, .active_uuid = "A"}));
    std::string before = read_file(file());
    auto r = switch_active_account("Z");
    // An unknown uuid is not an error: the call succeeds with an empty inner value, and the mark
    // stays on A.
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(file()), before);
    r = switch_active_account("B");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->uuid, "B");
    EXPECT_EQ(get_active_account()->uuid, "B");
}

TEST_F(StoreTest, ConcurrentChangesAreAllKept) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each upsert reads, changes and rewrites the same file. If two overlapped, the later
            // write would drop the earlier one's account. The uuids run from 0-0 to 3-4, all
            // distinct, so nothing is replaced and a lost or failed change shows as a count below
            // 20.
            for (int i = 0; i < 5; ++i) (void)upsert_account(offline(fmt::format("{}-{}", t, i), "Player"));
        });
    // Destroying a jthread joins it, so the writers have all finished before the file is read.
    threads.clear();
    EXPECT_EQ(load_account_store().accounts.size(), 20u);
}

TEST_F(StoreTest, ASessionBusThatDoesNotAnswerFallsBackToTheKeyFile) {
    // A bus address whose socket is missing, then one that accepts and never answers.
    sandbox.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.root() / "no-bus").string());
    ASSERT_TRUE(upsert_account(microsoft("p1", "Alex", "a-token", "r-token")));
    EXPECT_TRUE(fs::exists(sandbox.root() / "config" / "TolvexLauncher" / "token.key"));
    EXPECT_EQ(get_active_account()->access_token, "a-token");

    fs::path silent = sandbox.root() / "silent-bus";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated even if it
    // had to be cut.
    std::strncpy(addr.sun_path, silent.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept. The kernel completes connections from the backlog, so a client
    // gets through and then waits for a reply that does not come.
    ASSERT_EQ(::listen(fd, 4), 0);
    sandbox.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silent.string());
    // A fresh config folder, because the first half already made a key in the old one; only a key
    // appearing here shows that this save fell back as well.
    sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config2").string());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(upsert_account(microsoft("p2", "Bob", "b-token", "r2-token")));
    // A generous upper limit: it checks that waiting for the bus is bounded, not how fast the
    // fallback is.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(fs::exists(sandbox.root() / "config2" / "TolvexLauncher" / "token.key"));
    ::close(fd);
}

TEST_F(StoreTest, ResultsCarryNoTokens) {
    Account a = microsoft("p1", "Alex", "secret-access", "secret-refresh");
    // The tokens are set in the account but come out as null, with their keys kept, so the result
    // has the same shape for both account types.
    EXPECT_EQ(json::write_compact(account_result(a)),
              R"({"uuid":"p1","username":"Alex","account_type":"microsoft","access_token":null,"refresh_token":null})");
    // The explicit optional type stands for no account, which becomes a bare null and not an
    // object with empty fields.
    EXPECT_EQ(json::write_compact(account_result(std::optional<Account>())), "null");
}

} // namespace
} // namespace tolvex::accounts
