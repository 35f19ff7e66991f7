/*
 * Checks how the launcher builds its list of games from environment variables, its own path and an
 * optional library file. Sources stands in for all three: a test fills its maps, and build() hands
 * them to build_library through a Context, so these tests touch neither disk nor process
 * environment. The built-in game comes first in the result and entries of the library file follow,
 * which is why tests look at front() or at index 1. with_library and entry make a valid setup in
 * which a test then spoils one thing. Two tests go to the real system: one reads files through
 * read_library_file, the other, on Windows, sets process variables.
 */
#include "../support/temp_folder.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "launcher/library.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#ifdef _WIN32
#include <windows.h>
#endif

using namespace qb;
using namespace qb::launcher;

namespace {

// An absolute path of the fixtures, written the POSIX way: on Windows it lies on drive C: with
// backslashes, since "/opt/qb" has no drive and so is not absolute there.
std::string native(std::string posix)
{
#ifdef _WIN32
    for (char& c : posix) {
        if (c == '/')
            c = '\\';
    }
    // native("/etc/games.json") becomes C:\etc\games.json. The parameter is a copy, so the loop
    // may change it in place.
    return "C:" + posix;
#else
    return posix;
#endif
}

// A client path that the other platform would take for absolute and this one must not.
#ifdef _WIN32
const char* const k_rooted_without_drive = "/game.exe";
#else
// There is no leading slash, so on POSIX this is a relative path whose name happens to contain a
// colon and a backslash.
const char* const k_rooted_without_drive = "C:\\game.exe";
#endif

// build_library over a fixed environment, executable path and set of files.
struct Sources {
    // A key that is absent means not set; a key with an empty value means set to nothing.
    // build_library treats the two differently.
    std::map<std::string, std::string, std::less<>> variables;
    // File contents by path. The keys must be spelled just as utf8_from_path gives them, so tests
    // write them with native().
    std::map<std::string, std::string> files;
    // The built-in game's default paths are worked out from the folder of this file, which need
    // not exist.
    std::string executable = native("/opt/qb/quellbrand");

    Result<Library> build() const
    {
        // The context holds only a pointer to this environment, so it has to live until
        // build_library has returned.
        system::MapEnvironment environment(variables);
        Context sources;
        sources.environment = &environment;
        sources.executable = base::path_from_utf8(executable);
        // Captures this to reach the files map, which is fine because the context ends with this
        // call.
        sources.read_file = [this](const std::filesystem::path& path) -> Result<std::string> {
            auto found = files.find(base::utf8_from_path(path));
            // An unknown path fails as a missing file does on a real system, so tests can compare
            // with the system's text.
            if (found == files.end())
                return base::os_failure(ENOENT);
            return found->second;
        };
        return build_library(sources);
    }

    // Gives "built" on success, so an unexpected success fails the comparison readably.
    std::string error() const
    {
        auto library = build();
        return library ? std::string("built") : library.error();
    }
};

// The variable and the key of the file must be the same text, or the file would not be found.
Sources with_library(std::string text)
{
    Sources setup;
    setup.variables["QB_LIBRARY"] = native("/etc/games.json");
    setup.files[native("/etc/games.json")] = std::move(text);
    return setup;
}

// With the defaults each entry is valid, so a test overrides just the field it is about.
std::string entry(std::string_view id, std::string_view api = "https://games.example",
    const std::string& client = native("/opt/game/run"),
    std::string_view address = "192.0.2.1:27015")
{
    // The values go through quote, which also doubles the backslashes of Windows paths. Tests that
    // expect a column depend on this order and spacing.
    return "{\"id\": " + json::quote(id) + ", \"title\": \"T\", \"api\": " + json::quote(api)
        + ", \"client\": " + json::quote(client) + ", \"address\": " + json::quote(address) + "}";
}

} // namespace

TEST(build_library, with_nothing_set_holds_the_builtin_entry_beside_the_executable)
{
    auto library = Sources {}.build();
    ASSERT_TRUE(library.ok()) << library.error();
    ASSERT_EQ(library->size(), 1u);
    const Game& game = library->front();
    EXPECT_EQ(game.id, "bf1942");
    EXPECT_EQ(game.title, "Battlefield 1942");
    EXPECT_EQ(game.api, k_default_api);
    EXPECT_EQ(game.address, k_default_game_address);
    // The executable's own name is dropped and the rest hangs off its folder: /opt/qb/quellbrand
    // leads to /opt/qb/Quellbrand/bin/bf_client.exe.
    EXPECT_EQ(game.client, native("/opt/qb/Quellbrand/bin/bf_client.exe"));
    EXPECT_EQ(game.game_folder, base::path_from_utf8(native("/opt/qb/Quellbrand/data")));
    EXPECT_FALSE(game.own_client);
    EXPECT_FALSE(game.own_game_folder);
    // The folder's place is filled by play, from the path.
    EXPECT_EQ(game.args,
        (std::vector<std::string> {"--game-dir", "", "--mod", "bf1942", "--skip-intro"}));

    // The page gets id, title and API alone; client path, folder, arguments and game address stay
    // out of the view.
    json::Value view = page_view(*library);
    EXPECT_EQ(json::write(view),
        "[{\"id\":\"bf1942\",\"title\":\"Battlefield 1942\",\"api\":\"" + std::string(k_default_api)
            + "\"}]");
}

TEST(build_library, variables_replace_the_builtin_defaults)
{
    Sources setup;
    setup.variables = {
        {"QB_GAME_DIR", native("/games/bf")},
        {"QB_API", "http://LocalHost:8080/some/path?q=1#f"},
        {"QB_GAME_ADDR", "[2001:db8::7]:14567"},
        {"QB_CLIENT", native("/games/bf/client")},
    };
    auto library = setup.build();
    ASSERT_TRUE(library.ok()) << library.error();
    const Game& game = library->front();
    // The API is cut down to its origin: the host is lowercased, and path, query and fragment go.
    // Port 8080 stays, as it is not the default for http.
    EXPECT_EQ(game.api, "http://localhost:8080");
    EXPECT_EQ(game.address, "[2001:db8::7]:14567");
    EXPECT_EQ(game.client, native("/games/bf/client"));
    EXPECT_EQ(game.game_folder, base::path_from_utf8(native("/games/bf")));
}

TEST(build_library, the_player_sets_the_client_and_the_game_folder_by_naming_them_at_all)
{
    // Set counts, also when empty; the updater leaves what the player named alone. An empty
    // client is then refused as not absolute, so only the folder can be shown empty here.
    struct Case {
        std::map<std::string, std::string, std::less<>> variables;
        bool own_client;
        bool own_game_folder;
    };
    // The fourth case is the telling one: an empty QB_GAME_DIR still sets own_game_folder.
    const Case cases[] = {
        {{}, false, false},
        {{{"QB_CLIENT", native("/games/bf/client")}}, true, false},
        {{{"QB_GAME_DIR", native("/games/bf")}}, false, true},
        {{{"QB_GAME_DIR", ""}}, false, true},
        {{{"QB_CLIENT", native("/c")}, {"QB_GAME_DIR", native("/g")}}, true, true},
    };
    for (const Case& c : cases) {
        Sources setup;
        setup.variables = c.variables;
        auto library = setup.build();
        ASSERT_TRUE(library.ok()) << library.error();
        EXPECT_EQ(library->front().own_client, c.own_client);
        EXPECT_EQ(library->front().own_game_folder, c.own_game_folder);
    }
    // Library file entries take nothing from the variables, and name no game folder.
    auto file = with_library("[" + entry("g") + "]");
    // Set on purpose, to show that the file's entry ignores it; the built-in game alone takes it.
    file.variables["QB_GAME_DIR"] = native("/games/bf");
    auto library = file.build();
    ASSERT_TRUE(library.ok()) << library.error();
    // Index 0 is the built-in game, index 1 the entry from the file.
    EXPECT_EQ((*library)[1].game_folder, std::nullopt);
    EXPECT_FALSE((*library)[1].own_game_folder);
}

// The folder literal is split after \x9C because the b that follows is a hexadecimal digit and
// would be read as part of the escape.
TEST(build_library, paths_beyond_ascii_keep_their_characters_both_ways)
{
    // On Windows the texts become UTF-16 names and the game folder comes back as the same
    // UTF-8; one character per byte either way would name other files.
    const std::string folder = native("/Spiele/\xC3\x9C"
                                      "berfall \xE2\x98\x83");
    Sources setup;
    setup.executable = native("/Programme/Qu\xC3\xA9llbrand/quellbrand.exe");
    setup.variables["QB_GAME_DIR"] = folder;
    auto library = setup.build();
    ASSERT_TRUE(library.ok()) << library.error();
    const Game& game = library->front();
    EXPECT_EQ(game.game_folder, base::path_from_utf8(folder));
    EXPECT_EQ(game.client,
        base::path_from_utf8(native("/Programme/Qu\xC3\xA9llbrand/Quellbrand/bin/bf_client.exe")));
#ifdef _WIN32
    // Checks the UTF-16 form itself. Comparing two results of path_from_utf8 would not notice a
    // conversion that is wrong in the same way on both sides.
    EXPECT_EQ(
        game.client.native(), L"C:\\Programme\\Qu\u00E9llbrand\\Quellbrand\\bin\\bf_client.exe");
    EXPECT_EQ(game.game_folder->native(), L"C:\\Spiele\\\u00DCberfall \u2603");
#endif
}

#ifndef _WIN32
TEST(build_library, names_that_are_not_utf8_keep_their_bytes)
{
    // A POSIX name is bytes. Made text and back, "\xFF" would become U+FFFD and the files would
    // go to a sibling folder of that name.
    struct Case {
        const char* what;
        std::string executable;
        std::map<std::string, std::string, std::less<>> variables;
        std::string game_folder;
        std::string client;
    };
    // The first case has the odd byte in the launcher's folder, from which the default paths are
    // made; the second has it in the variables themselves.
    const Case cases[] = {
        {"the launcher's folder", "/opt/q\xFF/quellbrand", {}, "/opt/q\xFF/Quellbrand/data",
            "/opt/q\xFF/Quellbrand/bin/bf_client.exe"},
        {"QB_GAME_DIR and QB_CLIENT", "/opt/qb/quellbrand",
            {{"QB_GAME_DIR", "/games/\xFF\xFEx"}, {"QB_CLIENT", "/games/\xC0 client"}},
            "/games/\xFF\xFEx", "/games/\xC0 client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sources setup;
        setup.executable = c.executable;
        setup.variables = c.variables;
        auto library = setup.build();
        ASSERT_TRUE(library.ok()) << library.error();
        // native() compares raw bytes, with no conversion that could hide a replaced one.
        EXPECT_EQ(library->front().game_folder->native(), c.game_folder);
        EXPECT_EQ(library->front().client.native(), c.client);
        // A case sets either both variables or neither, so one condition serves for both flags.
        EXPECT_EQ(library->front().own_game_folder, !c.variables.empty());
        EXPECT_EQ(library->front().own_client, !c.variables.empty());
    }
}
#endif

// Text variables differ here from path variables, which keep such bytes. They also differ from
// empty ones: an empty QB_API is set and refused, while an undecodable one falls back to the
// default.
TEST(build_library, texts_that_are_not_unicode_count_as_not_set)
{
    Sources setup;
    setup.variables["QB_API"] = "https://\xFF.example";
    setup.variables["QB_GAME_ADDR"] = "\xC0";
    auto library = setup.build();
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_EQ(library->front().api, k_default_api);
    EXPECT_EQ(library->front().address, k_default_game_address);
}

// The client is checked before the API and the API before the address. Cases with two faults pin
// that order by expecting the earlier message.
TEST(build_library, validation_texts_in_their_order)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> variables;
        const char* error;
    };
    // Plain http is for this machine only, and narrowly so: a private address and even the IPv6
    // loopback [::1] are refused. Port 65536 is one above the largest, and ::1:80 is refused
    // because without brackets the port cannot be told from the address.
    const Case cases[] = {
        {"empty QB_API is set, so the default is not used", {{"QB_API", ""}}, "Invalid API URL"},
        {"not a URL", {{"QB_API", "games.example"}}, "Invalid API URL"},
        {"remote plain http", {{"QB_API", "http://games.example"}}, "Remote games require HTTPS"},
        {"private address over http", {{"QB_API", "http://192.168.1.5"}},
            "Remote games require HTTPS"},
        {"IPv6 loopback over http", {{"QB_API", "http://[::1]:3000"}},
            "Remote games require HTTPS"},
        {"other scheme", {{"QB_API", "ftp://localhost"}}, "Remote games require HTTPS"},
        {"relative client", {{"QB_CLIENT", "bin/game"}}, "Invalid local game entry"},
        {"empty client", {{"QB_CLIENT", ""}}, "Invalid local game entry"},
        {"client before api", {{"QB_CLIENT", "game"}, {"QB_API", "nope"}},
            "Invalid local game entry"},
        {"host name address", {{"QB_GAME_ADDR", "localhost:14567"}},
            "Use IP:port for game address"},
        {"address without port", {{"QB_GAME_ADDR", "192.0.2.1"}}, "Use IP:port for game address"},
        {"port above range", {{"QB_GAME_ADDR", "192.0.2.1:65536"}}, "Use IP:port for game address"},
        {"unbracketed IPv6", {{"QB_GAME_ADDR", "::1:80"}}, "Use IP:port for game address"},
        {"api before address", {{"QB_GAME_ADDR", "x"}, {"QB_API", "http://example.com"}},
            "Remote games require HTTPS"},
    };
    for (const Case& c : cases) {
        Sources setup;
        setup.variables = c.variables;
        EXPECT_EQ(setup.error(), c.error) << c.what;
    }
}

TEST(build_library, accepted_api_forms_are_stored_as_their_origin)
{
    struct Case {
        const char* api;
        const char* origin;
    };
    // A default port is dropped, 80 for http and 443 for https, while 8443 stays; user name and
    // password are dropped too. The host is normalised before the http rule is applied: in 0x7f.1
    // the first part is 127 and the last fills the other three bytes, giving 127.0.0.1. In the
    // umlaut case the c is written \x63, since a plain c would be read into the escape before it.
    const Case cases[] = {
        {"http://localhost:3000/path", "http://localhost:3000"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"https://localhost:443", "https://localhost"},
        {"HTTPS://User:Pw@Games.Example:8443/a/b?c#d", "https://games.example:8443"},
        {"https://b\xC3\xBC\x63her.example", "https://xn--bcher-kva.example"},
        {"http://0x7f.1/", "http://127.0.0.1"},
    };
    for (const Case& c : cases) {
        auto library = with_library("[" + entry("g", c.api) + "]").build();
        ASSERT_TRUE(library.ok()) << c.api << ": " << library.error();
        EXPECT_EQ((*library)[1].api, c.origin) << c.api;
    }
}

// The file's order is kept, white space around the array is allowed, "args" may be left out and
// unknown members such as "comment" are ignored.
TEST(build_library, library_file_entries_follow_the_builtin_entry)
{
    auto library = with_library("  [" + entry("alpha")
        + ",\n{\"id\": \"beta\", \"title\": \"B\", \"api\": \"https://b.example\", \"client\": "
        + json::quote(native("/b"))
        + ", \"address\": \"10.0.0.1:1\", \"args\": [\"-x\", \"y\"], \"comment\": {\"any\": "
          "[1, null]}}]\n")
                       .build();
    ASSERT_TRUE(library.ok()) << library.error();
    ASSERT_EQ(library->size(), 3u);
    EXPECT_EQ((*library)[1].id, "alpha");
    EXPECT_TRUE((*library)[1].args.empty());
    EXPECT_EQ((*library)[2].id, "beta");
    EXPECT_EQ((*library)[2].args, (std::vector<std::string> {"-x", "y"}));

    auto empty = with_library("[]").build();
    ASSERT_TRUE(empty.ok());
    // An empty array is a valid library and leaves just the built-in game.
    EXPECT_EQ(empty->size(), 1u);
}

// One bad entry refuses the whole library, good entries and built-in game included; nothing is
// skipped.
TEST(build_library, library_file_faults_fail_the_whole_build)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // Ids must be non-empty and unique, the built-in one included. In the fifth case both the id
    // is repeated and the API is no URL, and the id's message wins. In the fourth the relative
    // client wins over the bad API. Column 117 comes from the sizes: the bracket is 1, the entry's
    // 114 bytes take 2 to 115, the comma is 116, and the closing bracket stands where a value is
    // due.
    const Case cases[] = {
        {"[" + entry("bf1942") + "]", "Invalid local game entry"},
        {"[" + entry("a") + "," + entry("a") + "]", "Invalid local game entry"},
        {"[" + entry("") + "]", "Invalid local game entry"},
        {"[" + entry("a", "nope", "relative") + "]", "Invalid local game entry"},
        {"[" + entry("a") + "," + entry("a", "not a url") + "]", "Invalid local game entry"},
        {"[" + entry("a", "https://ok.example") + "," + entry("b", "http://remote.example") + "]",
            "Remote games require HTTPS"},
        {"[" + entry("a", "https://x.example", k_rooted_without_drive) + "]",
            "Invalid local game entry"},
        {"[" + entry("a") + "," + entry("b") + ","
                + entry("c", "https://x.example", native("/c"), "host:1") + "]",
            "Use IP:port for game address"},
        {"{}", "expected the library to be an array at line 1 column 1"},
        {"[1]", "expected a game entry to be an object at line 1 column 2"},
        {"[{\"id\": \"a\", \"title\": \"T\", \"api\": \"https://x\", \"address\": \"1.2.3.4:5\"}]",
            "missing member \"client\" at line 1 column 2"},
        {"[{\"id\": 1}]", "member \"id\" must be a string, not a number at line 1 column 9"},
        {"[{\"id\": \"a\", \"id\": \"b\"}]", "repeated member \"id\" at line 1 column 14"},
        // The client is spelled out: the column must not depend on the platform's path form.
        {"[" + entry("a", "https://games.example", "/opt/game/run") + ",]",
            "unexpected character, expected a value at line 1 column 117"},
        {"\xEF\xBB\xBF[]", "unexpected character, expected a value at line 1 column 1"},
        {"[] x", "unexpected text after the value at line 1 column 4"},
        {"[\"\xFF\"]", "invalid UTF-8 in a string at line 1 column 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_library(c.text).error(), c.error) << c.text;
}

// Ids are compared with case, so "BF1942" does not clash with "bf1942" and both games are listed.
TEST(build_library, a_case_variant_of_the_builtin_id_is_another_game)
{
    auto library = with_library("[" + entry("BF1942") + "]").build();
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_EQ(library->size(), 2u);
}

// ENOENT and the Windows code for a missing file are both 2, so the same expectation holds on
// either platform.
TEST(build_library, a_missing_library_file_fails_with_the_system_text)
{
    Sources setup;
    setup.variables["QB_LIBRARY"] = native("/nowhere.json");
    EXPECT_EQ(setup.error(), base::os_error_text(ENOENT));
    // An empty QB_LIBRARY counts as set: its empty path is looked up and not found. Were it taken
    // as not set, the build would succeed.
    setup.variables["QB_LIBRARY"] = "";
    EXPECT_EQ(setup.error(), base::os_error_text(ENOENT));
}

TEST(read_library_file, takes_a_regular_file_up_to_a_mebibyte_and_refuses_anything_else)
{
    test::TempFolder folder;
    // Spaces will do as content, because read_library_file hands back the bytes without parsing
    // them.
    const std::string limit(k_library_file_limit, ' ');
    test::write_file(folder / "small.json", "[]");
    test::write_file(folder / "limit.json", limit);
    // One byte over the limit must already be refused, while a file of exactly the limit is read
    // whole.
    test::write_file(folder / "over.json", limit + " ");
    test::write_file(folder / "large.json", limit + limit);
    std::filesystem::create_directory(folder / "folder.json");
    struct Case {
        std::filesystem::path path;
        // The content, or the failure text.
        bool read;
        std::string expected;
    };
    // Folders and devices get a text of their own, apart from the one for a file that is too large
    // and the system's for a missing one.
    const Case cases[] = {
        {folder / "small.json", true, "[]"},
        {folder / "limit.json", true, limit},
        {folder / "over.json", false, k_library_too_large},
        {folder / "large.json", false, k_library_too_large},
        {folder / "folder.json", false, k_library_not_a_file},
        {folder / "missing.json", false, base::os_error_text(ENOENT)},
    // Devices have no end (/dev/zero) or may wait for ever (a serial port); a read of one would
    // never come back or would take all the memory there is.
#ifdef _WIN32
        {L"NUL", false, k_library_not_a_file},
        {L"\\\\.\\COM1", false, k_library_not_a_file},
#else
        {"/dev/zero", false, k_library_not_a_file},
        {"/dev/null", false, k_library_not_a_file},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::utf8_from_path(c.path));
        auto read = read_library_file(c.path);
        // Stops here on a mismatch, since below the content or the error is taken according to
        // what the case expects.
        ASSERT_EQ(read.ok(), c.read) << (read ? "read" : read.error());
        // The contents are compared inside EXPECT_TRUE so that a failure does not print the whole
        // limit-sized text.
        if (c.read)
            EXPECT_TRUE(*read == c.expected);
        else
            EXPECT_EQ(read.error(), c.expected);
    }
}

#ifdef _WIN32
// QB_GAME_DIR and QB_CLIENT as the real process environment holds them, and nothing else: its
// Windows back end keeps an unpaired surrogate in a path, which no UTF-8 text (and so no
// MapEnvironment) can carry.
class PathsOfTheProcess final : public system::Environment {
public:
    // Other names count as not set, so a QB_API or QB_LIBRARY in the environment of whoever runs
    // the tests has no effect.
    std::optional<std::string> get(std::string_view name) const override
    {
        return ours(name) ? system::process_environment().get(name) : std::nullopt;
    }
    // This is the call that matters here: it returns a path, which can hold the unpaired surrogate
    // that the UTF-8 text of get cannot.
    std::optional<std::filesystem::path> get_path(std::string_view name) const override
    {
        return ours(name) ? system::process_environment().get_path(name) : std::nullopt;
    }

private:
    static bool ours(std::string_view name) { return name == "QB_GAME_DIR" || name == "QB_CLIENT"; }
};

// Windows counterpart of the POSIX test for names that are not UTF-8, run against the real process
// environment.
TEST(build_library, names_with_an_unpaired_surrogate_keep_it)
{
    // Such a name is no text, but NTFS holds it. Made text and back, it would become U+FFFD:
    // the archives would go to a folder the player never named, and the player's own client
    // would not count as set.
    const wchar_t lone = wchar_t(0xD800);
    // 0xD800 is the first half of a pair. What follows it here, an x, a dot or a backslash, is not
    // a second half, so it stays unpaired.
    const std::wstring folder = std::wstring(L"C:\\g") + lone + L"x";
    const std::wstring client = std::wstring(L"C:\\c") + lone + L".exe";
    const std::wstring launcher_folder = std::wstring(L"C:\\q") + lone;
    struct Case {
        const char* what;
        bool variables;
        std::wstring game_folder;
        std::wstring client;
    };
    // Without variables the surrogate comes in through the launcher's own folder and must survive
    // in the default paths made from it.
    const Case cases[] = {
        {"the launcher's folder", false, launcher_folder + L"\\Quellbrand\\data",
            launcher_folder + L"\\Quellbrand\\bin\\bf_client.exe"},
        {"QB_GAME_DIR and QB_CLIENT", true, folder, client},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.variables) {
            ASSERT_TRUE(::SetEnvironmentVariableW(L"QB_GAME_DIR", folder.c_str()));
            ASSERT_TRUE(::SetEnvironmentVariableW(L"QB_CLIENT", client.c_str()));
        }
        PathsOfTheProcess environment;
        Context sources;
        sources.environment = &environment;
        // Built straight from the wide string; going through path_from_utf8 would already lose the
        // surrogate.
        sources.executable = std::filesystem::path(launcher_folder + L"\\quellbrand.exe");
        // No file is expected to be read, as QB_LIBRARY is hidden by the environment class.
        sources.read_file
            = [](const std::filesystem::path&) -> Result<std::string> { return fail("no files"); };
        // Both variables are removed right after the build and before the assertions, so a failed
        // one does not leave them set for later cases or tests.
        auto library = build_library(sources);
        ::SetEnvironmentVariableW(L"QB_GAME_DIR", nullptr);
        ::SetEnvironmentVariableW(L"QB_CLIENT", nullptr);
        ASSERT_TRUE(library.ok()) << library.error();
        // Wide strings are compared unit by unit, so a surrogate turned into U+FFFD is noticed.
        EXPECT_EQ(library->front().game_folder->native(), c.game_folder);
        EXPECT_EQ(library->front().client.native(), c.client);
        // The flags must be set although the values are no valid text: being named is what counts,
        // not being readable.
        EXPECT_EQ(library->front().own_game_folder, c.variables);
        EXPECT_EQ(library->front().own_client, c.variables);
    }
}
#endif
