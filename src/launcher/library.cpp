#include "launcher/library.h"

#include "base/files.h"
#include "base/path_text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "net/socket_address.h"
#include "system/path_rules.h"

#include <set>

namespace qb::launcher {

const char* const k_default_api = QB_DEFAULT_API;
const char* const k_default_game_address = QB_DEFAULT_GAME_ADDR;

namespace {

Result<void> validate(Game& game, std::set<std::string, std::less<>>& seen)
{
    if (game.id.empty())
        return fail("Invalid local game entry");
    if (!seen.insert(game.id).second)
        return fail("Invalid local game entry");
    if (!system::is_absolute_path(game.client))
        return fail("Invalid local game entry");

    auto parsed = url::parse(game.api);
    if (!parsed)
        return fail("Invalid API URL");
    const url::Url& api = *parsed;
    bool local_http = api.scheme == "http" && (api.host == "localhost" || api.host == "127.0.0.1");
    if (api.scheme != "https" && !local_http)
        return fail("Remote games require HTTPS");
    game.api = api.origin();

    if (!net::is_socket_address(game.address))
        return fail("Use IP:port for game address");
    return {};
}

} // namespace

std::optional<std::string> text_variable(
    const system::Environment& environment, std::string_view name)
{
    auto value = environment.get(name);
    if (value && !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

std::filesystem::path launcher_data_folder(const std::filesystem::path& executable)
{
    return executable.parent_path() / "Quellbrand";
}

Result<std::string> read_library_file(const std::filesystem::path& path)
{
    auto opened = QB_TRY(base::File::open_regular_for_reading(path));
    if (!opened)
        return fail(k_library_not_a_file);
    if (QB_TRY(opened->size()) > k_library_file_limit)
        return fail(k_library_too_large);
    // The size was only what the file had when asked; one that grows meanwhile is still cut
    // off at one byte past the limit.
    std::string content;
    char buffer[65536];
    for (;;) {
        std::size_t got = QB_TRY(opened->read(buffer));
        if (got == 0)
            return content;
        content.append(buffer, got);
        if (content.size() > k_library_file_limit)
            return fail(k_library_too_large);
    }
}

Result<Library> parse_library_file(std::string_view text)
{
    const json::Document document = QB_TRY(json::Document::parse(text));
    const std::vector<json::Value>* items
        = QB_TRY(json::array_items(document, document.root(), "the library"));

    Library games;
    for (const json::Value& item : *items) {
        json::ObjectReader entry = QB_TRY(json::ObjectReader::open(document, item, "a game entry"));
        Game game;
        game.id = QB_TRY(entry.string("id"));
        game.title = QB_TRY(entry.string("title"));
        game.api = QB_TRY(entry.string("api"));
        game.client = base::path_from_utf8(QB_TRY(entry.string("client")));
        game.address = QB_TRY(entry.string("address"));
        auto args = QB_TRY(entry.string_array("args", false));
        if (args)
            game.args = std::move(*args);
        games.push_back(std::move(game));
    }
    return games;
}

Result<Library> build_library(const Context& context)
{
    const system::Environment& environment = *context.environment;

    std::filesystem::path executable = QB_TRY(context.executable);
    std::filesystem::path data_folder = launcher_data_folder(executable);

    // Both are paths to the end: a name that is no text (bytes that are not UTF-8, an unpaired
    // surrogate) still names the player's own folder and client, and whether the player set
    // them at all does not depend on what their names hold.
    std::optional<std::filesystem::path> own_game_folder = environment.get_path("QB_GAME_DIR");
    std::optional<std::filesystem::path> own_client = environment.get_path("QB_CLIENT");

    Game builtin;
    builtin.id = k_builtin_id;
    builtin.title = "Battlefield 1942";
    builtin.api = text_variable(environment, "QB_API").value_or(k_default_api);
    builtin.address = text_variable(environment, "QB_GAME_ADDR").value_or(k_default_game_address);
    builtin.client = own_client.value_or(data_folder / "bin" / "bf_client.exe");
    builtin.own_client = own_client.has_value();
    builtin.game_folder = own_game_folder.value_or(data_folder / "data");
    builtin.own_game_folder = own_game_folder.has_value();
    // The game folder's place among the arguments is left empty: play gives the game the
    // folder's text there, or refuses to start it when the folder's name has none.
    builtin.args = {"--game-dir", std::string(), "--mod", "bf1942", "--skip-intro"};

    Library games;
    games.push_back(std::move(builtin));

    if (auto library_path = environment.get_path("QB_LIBRARY")) {
        std::string text = QB_TRY(context.read_file(*library_path));
        Library entries = QB_TRY(parse_library_file(text));
        for (Game& game : entries)
            games.push_back(std::move(game));
    }

    std::set<std::string, std::less<>> seen;
    for (Game& game : games)
        QB_TRY(validate(game, seen));
    return games;
}

json::Value page_view(const Library& games)
{
    std::vector<json::Value> items;
    items.reserve(games.size());
    for (const Game& game : games) {
        items.push_back(json::make_object({
            {"id", 0, json::make_string(game.id)},
            {"title", 0, json::make_string(game.title)},
            {"api", 0, json::make_string(game.api)},
        }));
    }
    return json::make_array(std::move(items));
}

} // namespace qb::launcher
