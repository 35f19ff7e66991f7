// Contract tests of the development host and the release tool, against the real programs:
// the host is started on a free port of 127.0.0.1 and spoken to over HTTP, the tool is run
// as a process. The records are checked as the launcher page reads them, and the releases as
// the launcher's updater reads them, up to the real launcher installing a game from the host.

#include "../support/child.h"
#include "../support/devhost_process.h"
#include "../support/executables.h"
#include "../support/file_stamp.h"
#include "../support/http_probe.h"
#include "../support/temp_folder.h"
#include "base/ascii.h"
#include "base/files.h"
#include "base/json.h"
#include "net/http.h"
#include "release.h"
#include "shell/assets.h"
#include "update/release_fetch.h"

#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <openssl/sha.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Processes.

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs a program to its end (bounded by the test's own time-out) and collects its output.
Finished run(const std::vector<std::string>& arguments)
{
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Finished finished;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0];
        ::close(out[0]);
        ::close(err[0]);
        return finished;
    }
    std::thread error_reader([&] { finished.err = read_all(err[0]); });
    finished.out = read_all(out[0]);
    error_reader.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// A running development host on a port it picked itself.
class DevHost : public qb::test::DevHostProcess {
public:
    explicit DevHost(const std::vector<std::string>& extra)
        : DevHostProcess(command_line(extra))
    {
    }

    static std::vector<std::string> command_line(const std::vector<std::string>& extra)
    {
        // The Windows launcher is named too, so that what the host serves does not depend on
        // whether a Windows build lies beside this one.
        std::vector<std::string> arguments = {QB_DEVHOST, "--port", "0", "--quiet", "--launcher",
            launcher_file(), "--windows-launcher", launcher_file(), "--client", client_file()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    static std::string launcher_file()
    {
#ifdef QB_LAUNCHER
        return QB_LAUNCHER;
#else
        // Any executable file stands in for the launcher when the window is not built.
        return QB_RELEASE_TOOL;
#endif
    }
    static std::string client_file()
    {
#ifdef QB_DEVHOST_CLIENT
        return QB_DEVHOST_CLIENT;
#else
        return QB_RELEASE_TOOL;
#endif
    }
};

// ---------------------------------------------------------------------------------------------
// HTTP, with libcurl, to 127.0.0.1 only.

struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target)
{
    std::string line(data, size * count);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = qb::to_ascii_lower(c);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

Reply request(const std::string& url, const std::string& method = "GET",
    const std::vector<std::string>& headers = {}, const std::optional<std::string>& body = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    // Browsers send an explicit zero length for a POST without a body; so does this client.
    if (!body && (method == "POST" || method == "PUT"))
        list = curl_slist_append(list, "Content-Length: 0");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    CURLcode result = curl_easy_perform(curl);
    EXPECT_EQ(result, CURLE_OK) << method << " " << url << ": " << curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

qb::json::Document parse(const Reply& reply)
{
    auto document = qb::json::Document::parse(reply.body);
    EXPECT_TRUE(document.ok()) << "answer is not JSON: " << reply.body;
    if (!document)
        return qb::json::Document::parse("null").value();
    return std::move(document).value();
}

const qb::json::Value* find(const qb::json::Value& object, std::string_view name)
{
    for (const auto& member : object.members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

qb::json::Kind kind_of(const qb::json::Value& object, std::string_view name)
{
    const qb::json::Value* value = find(object, name);
    return value ? value->kind : qb::json::Kind::null;
}

std::string text_of(const qb::json::Value& object, std::string_view name)
{
    const qb::json::Value* value = find(object, name);
    return value && value->kind == qb::json::Kind::string ? value->text : std::string();
}

double number_of(const qb::json::Value& object, std::string_view name)
{
    const qb::json::Value* value = find(object, name);
    return value && value->kind == qb::json::Kind::number ? std::stod(value->text) : -1;
}

// The error shape the page reads: a failure status and a non-empty `error` text.
void expect_error(const Reply& reply, long status, const std::string& contains = "")
{
    EXPECT_EQ(reply.status, status) << reply.body;
    auto document = parse(reply);
    ASSERT_EQ(document.root().kind, qb::json::Kind::object) << reply.body;
    std::string error = text_of(document.root(), "error");
    EXPECT_FALSE(error.empty()) << reply.body;
    EXPECT_NE(error.find(contains), std::string::npos) << error;
}

bool is_hex64(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return qb::release::to_hex(digest);
}

std::string file_bytes(const fs::path& path)
{
    return qb::test::read_file(path);
}

void write_bytes(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using qb::test::content_range;
using qb::test::range_from;
using qb::test::TempFolder;

// ---------------------------------------------------------------------------------------------
// One host shared by the API tests: two-second rounds so that the status visibly moves, and
// "Commander" as the one player with host rights.

class DevHostApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new DevHost({"--round-seconds", "2", "--admin", "Commander", "--allow-origin",
            "http://localhost:5173"});
        ASSERT_FALSE(s_host->base().empty()) << "the development host did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_host && !s_host->base().empty());
        control(R"({"offline":false,"oauth":true,"discord":true,"slow_ms":0,"fail":0})");
    }

    static std::string url(const std::string& path) { return s_host->base() + path; }

    static void control(const std::string& body)
    {
        Reply reply = request(url("/_control"), "POST", {"Content-Type: application/json"}, body);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // A desktop sign-in: the sign-in page's button issues a launcher code, which is exchanged.
    static std::string code_for(const std::string& name)
    {
        Reply page = request(url("/auth/start"), "POST",
            {"Content-Type: application/x-www-form-urlencoded"}, "desktop=1&name=" + name);
        EXPECT_EQ(page.status, 200);
        std::smatch match;
        EXPECT_TRUE(std::regex_search(page.body, match, std::regex("<code>([^<]+)</code>")))
            << page.body;
        return match.size() > 1 ? match[1].str() : std::string();
    }
    static Reply exchange(const std::string& code)
    {
        qb::json::Value body = qb::json::make_object({{"code", 0, qb::json::make_string(code)}});
        return request(url("/auth/exchange"), "POST", {"Content-Type: application/json"},
            qb::json::write(body));
    }
    static std::string sign_in(const std::string& name)
    {
        Reply reply = exchange(code_for(name));
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::string token = text_of(parse(reply).root(), "token");
        EXPECT_FALSE(token.empty());
        return token;
    }
    static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

    static DevHost* s_host;
};

DevHost* DevHostApi::s_host = nullptr;

TEST_F(DevHostApi, status_record_has_the_members_the_page_draws_and_moves_on_its_own)
{
    auto snapshot = [] {
        Reply reply = request(url("/v1/status"));
        EXPECT_EQ(reply.status, 200);
        return parse(reply);
    };
    auto first = snapshot();
    const auto& status = first.root();
    ASSERT_EQ(status.kind, qb::json::Kind::object);
    EXPECT_TRUE(find(status, "online")->boolean);
    EXPECT_TRUE(find(status, "discord")->boolean);
    EXPECT_TRUE(find(status, "oauth")->boolean);
    for (const char* name : {"round", "rounds", "humans", "bots", "capacity"})
        EXPECT_EQ(kind_of(status, name), qb::json::Kind::number) << name;
    EXPECT_GE(number_of(status, "round"), 1);
    EXPECT_LE(number_of(status, "round"), number_of(status, "rounds"));
    EXPECT_LE(
        number_of(status, "humans") + number_of(status, "bots"), number_of(status, "capacity"));
    const auto* tickets = find(status, "tickets");
    ASSERT_TRUE(tickets && tickets->kind == qb::json::Kind::array);
    ASSERT_EQ(tickets->items.size(), 2u);
    for (const auto& count : tickets->items)
        EXPECT_EQ(count.kind, qb::json::Kind::number);
    const auto* rotation = find(status, "rotation");
    ASSERT_TRUE(rotation && rotation->kind == qb::json::Kind::array);
    std::vector<std::string> maps;
    for (const auto& map : rotation->items)
        maps.push_back(map.text);
    EXPECT_EQ(maps.size(), 12u);
    EXPECT_NE(std::find(maps.begin(), maps.end(), "Wake_Island"), maps.end());
    EXPECT_NE(std::find(maps.begin(), maps.end(), text_of(status, "level")), maps.end())
        << "the level being played must be one of the rotation";

    // With two-second rounds the round or the map changes within a few seconds, and the
    // tickets change with it.
    std::string before
        = text_of(status, "level") + "/" + std::to_string(number_of(status, "round"));
    bool moved = false;
    for (int i = 0; i < 30 && !moved; ++i) {
        std::this_thread::sleep_for(200ms);
        auto later = snapshot();
        moved = text_of(later.root(), "level") + "/"
                + std::to_string(number_of(later.root(), "round"))
            != before;
    }
    EXPECT_TRUE(moved) << "the simulated round never advanced";
}

TEST_F(DevHostApi, offline_server_still_answers_status_me_and_feed_with_success)
{
    control(R"({"offline":true})");
    Reply status = request(url("/v1/status"));
    EXPECT_EQ(status.status, 200);
    auto document = parse(status);
    EXPECT_FALSE(find(document.root(), "online")->boolean);
    EXPECT_TRUE(find(document.root(), "oauth")->boolean);
    EXPECT_EQ(request(url("/v1/me")).status, 200);
    EXPECT_EQ(request(url("/v1/feed")).status, 200);
    std::string token = sign_in("Offline_Player");
    expect_error(request(url("/v1/ticket"), "POST", {bearer(token)}), 503, "offline");

    control(R"({"offline":false,"oauth":false})");
    auto no_oauth = parse(request(url("/v1/status")));
    EXPECT_TRUE(find(no_oauth.root(), "online")->boolean);
    EXPECT_FALSE(find(no_oauth.root(), "oauth")->boolean);
    EXPECT_EQ(request(url("/auth/start?desktop=1")).status, 503);
}

TEST_F(DevHostApi, me_is_null_without_a_valid_sign_in)
{
    for (const std::vector<std::string>& headers : std::vector<std::vector<std::string>> {{},
             {bearer(std::string(64, 'a'))}, {"Authorization: Basic dXNlcjpwYXNz"},
             {"Authorization: Bearer"}, {"Cookie: qb_session=forged"}}) {
        Reply reply = request(url("/v1/me"), "GET", headers);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(parse(reply).root().kind, qb::json::Kind::null) << reply.body;
    }
}

TEST_F(DevHostApi, launcher_code_is_single_use_and_its_token_works_until_logout)
{
    Reply page = request(url("/auth/start?desktop=1"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<form method=\"post\" action=\"/auth/start\">"), std::string::npos);

    std::string code = code_for("Kowalski");
    Reply first = exchange(code);
    ASSERT_EQ(first.status, 200) << first.body;
    std::string token = text_of(parse(first).root(), "token");
    EXPECT_TRUE(is_hex64(token)) << token;
    expect_error(exchange(code), 400, "launcher code");
    expect_error(exchange("NOPE-NOPE"), 400);
    expect_error(
        request(url("/auth/exchange"), "POST", {"Content-Type: application/json"}, "{}"), 400);
    expect_error(
        request(url("/auth/exchange"), "POST", {"Content-Type: application/json"}, "{"), 400);

    auto me = parse(request(url("/v1/me"), "GET", {bearer(token)}));
    EXPECT_EQ(text_of(me.root(), "name"), "Kowalski");
    EXPECT_FALSE(find(me.root(), "admin")->boolean);
    EXPECT_EQ(request(url("/v1/ticket"), "POST", {bearer(token)}).status, 200);

    Reply logout = request(url("/auth/logout"), "POST", {bearer(token)});
    EXPECT_EQ(logout.status, 200);
    parse(logout);
    EXPECT_EQ(
        parse(request(url("/v1/me"), "GET", {bearer(token)})).root().kind, qb::json::Kind::null);
    expect_error(request(url("/v1/ticket"), "POST", {bearer(token)}), 401);
    expect_error(request(url("/auth/logout"), "POST", {bearer(token)}), 401);
}

TEST_F(DevHostApi, career_holds_wins_losses_and_draws_and_a_ticket_marks_the_player_in_game)
{
    std::string token = sign_in("Tanaka");
    auto before = parse(request(url("/v1/me"), "GET", {bearer(token)}));
    EXPECT_FALSE(find(before.root(), "playing")->boolean);
    const auto* matches = find(before.root(), "matches");
    ASSERT_TRUE(matches && matches->kind == qb::json::Kind::array);
    int wins = 0, losses = 0, draws = 0;
    for (const auto& match : matches->items) {
        for (const char* name : {"at", "level"})
            EXPECT_EQ(kind_of(match, name), qb::json::Kind::string) << name;
        for (const char* name : {"points", "deaths", "winner", "team"})
            EXPECT_EQ(kind_of(match, name), qb::json::Kind::number) << name;
        EXPECT_EQ(kind_of(match, "mixed"), qb::json::Kind::boolean);
        double winner = number_of(match, "winner");
        (winner == 0 ? draws : winner == number_of(match, "team") ? wins : losses) += 1;
    }
    EXPECT_GT(wins, 0);
    EXPECT_GT(losses, 0);
    EXPECT_GT(draws, 0);

    Reply first = request(url("/v1/ticket"), "POST", {bearer(token)});
    Reply second = request(url("/v1/ticket"), "POST", {bearer(token)});
    std::string ticket = text_of(parse(first).root(), "ticket");
    EXPECT_TRUE(is_hex64(ticket)) << first.body;
    EXPECT_NE(ticket, text_of(parse(second).root(), "ticket"));
    EXPECT_TRUE(
        find(parse(request(url("/v1/me"), "GET", {bearer(token)})).root(), "playing")->boolean);
    expect_error(request(url("/v1/ticket"), "POST"), 401);
}

TEST_F(DevHostApi, host_settings_are_for_players_with_host_rights_only)
{
    expect_error(request(url("/v1/admin/settings")), 401);
    std::string player = sign_in("Brennan");
    expect_error(request(url("/v1/admin/settings"), "GET", {bearer(player)}), 403);
    expect_error(request(url("/v1/admin/settings"), "PUT",
                     {bearer(player), "Content-Type: application/json"}, "{}"),
        403);

    std::string admin = sign_in("Commander");
    EXPECT_TRUE(
        find(parse(request(url("/v1/me"), "GET", {bearer(admin)})).root(), "admin")->boolean);
    Reply loaded = request(url("/v1/admin/settings"), "GET", {bearer(admin)});
    ASSERT_EQ(loaded.status, 200);
    auto settings = parse(loaded);
    for (const char* name : {"target", "reserve", "rounds", "difficulty"})
        EXPECT_EQ(kind_of(settings.root(), name), qb::json::Kind::number) << name;
    EXPECT_EQ(kind_of(settings.root(), "maps"), qb::json::Kind::array);
    EXPECT_EQ(kind_of(settings.root(), "posts"), qb::json::Kind::array);
}

TEST_F(DevHostApi, settings_outside_the_form_limits_are_refused_and_the_rest_take_effect)
{
    std::string admin = sign_in("Commander");
    auto put = [&](const std::string& body) {
        return request(url("/v1/admin/settings"), "PUT",
            {bearer(admin), "Content-Type: application/json"}, body);
    };
    auto record
        = [](const std::string& numbers, const std::string& maps, const std::string& posts) {
              return "{" + numbers + R"(,"maps":)" + maps + R"(,"posts":)" + posts + "}";
          };
    std::string good_numbers = R"("target":0,"reserve":64,"rounds":99,"difficulty":3)";
    std::string post = R"({"type":"news","date":"2026-12-18T10:00:00.000Z","title":"T","text":""})";
    std::string fifty = "[" + post;
    for (int i = 1; i < 50; ++i)
        fifty += "," + post;

    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    const Case refused[] = {
        {"target above 64",
            record(R"("target":65,"reserve":1,"rounds":1,"difficulty":0)", R"(["Berlin"])", "[]"),
            "target"},
        {"reserve 0",
            record(R"("target":1,"reserve":0,"rounds":1,"difficulty":0)", R"(["Berlin"])", "[]"),
            "reserve"},
        {"rounds 100",
            record(R"("target":1,"reserve":1,"rounds":100,"difficulty":0)", R"(["Berlin"])", "[]"),
            "rounds"},
        {"difficulty 4",
            record(R"("target":1,"reserve":1,"rounds":1,"difficulty":4)", R"(["Berlin"])", "[]"),
            "difficulty"},
        {"fraction",
            record(R"("target":1.5,"reserve":1,"rounds":1,"difficulty":0)", R"(["Berlin"])", "[]"),
            "target"},
        {"negative",
            record(R"("target":-1,"reserve":1,"rounds":1,"difficulty":0)", R"(["Berlin"])", "[]"),
            "target"},
        {"number as text",
            record(R"("target":"5","reserve":1,"rounds":1,"difficulty":0)", R"(["Berlin"])", "[]"),
            "target"},
        {"no maps", R"({"target":1,"reserve":1,"rounds":1,"difficulty":0,"posts":[]})", "maps"},
        {"51 posts", record(good_numbers, R"(["Berlin"])", fifty + "," + post + "]"), "50"},
        {"post of another type",
            record(good_numbers, R"(["Berlin"])",
                R"([{"type":"memo","date":"x","title":"T","text":""}])"),
            "type"},
        {"title of 121",
            record(good_numbers, R"(["Berlin"])",
                R"([{"type":"news","date":"x","title":")" + std::string(121, 'x')
                    + R"(","text":""}])"),
            "title"},
        {"not JSON", "target=1", ""},
    };
    for (const Case& item : refused) {
        SCOPED_TRACE(item.what);
        expect_error(put(item.body), 400, item.error);
    }

    // The edges of every range, 50 posts and an empty map entry (the page keeps those) pass.
    Reply saved = put(record(good_numbers, R"(["Tobruk","Kharkov",""])", fifty + "]"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    parse(saved);
    auto status = parse(request(url("/v1/status")));
    const auto* rotation = find(status.root(), "rotation");
    ASSERT_TRUE(rotation);
    ASSERT_EQ(rotation->items.size(), 3u);
    EXPECT_EQ(rotation->items[0].text, "Tobruk");
    EXPECT_EQ(number_of(status.root(), "rounds"), 99);
    EXPECT_NE(text_of(status.root(), "level"), "") << "an empty rotation entry is never played";
    auto feed = parse(request(url("/v1/feed")));
    EXPECT_EQ(feed.root().items.size(), 50u);

    // Leave the sample rotation for the other tests.
    std::vector<qb::json::Value> maps;
    for (const char* map :
        {"El_Alamein", "Wake_Island", "Omaha_Beach", "Stalingrad", "Berlin", "Battle_of_Midway",
            "Guadalcanal", "Kharkov", "Market_Garden", "Battle_of_the_Bulge", "Tobruk", "Iwo_Jima"})
        maps.push_back(qb::json::make_string(map));
    std::string sample = qb::json::write(qb::json::make_object({
        {"target", 0, qb::json::make_number(24)},
        {"reserve", 0, qb::json::make_number(8)},
        {"rounds", 0, qb::json::make_number(2)},
        {"difficulty", 0, qb::json::make_number(1)},
        {"maps", 0, qb::json::make_array(std::move(maps))},
        {"posts", 0, qb::json::make_array({})},
    }));
    ASSERT_EQ(put(sample).status, 200);
}

TEST_F(DevHostApi, ladder_answers_both_modes_in_rank_order_and_refuses_others)
{
    for (const char* mode : {"pvp", "coop"}) {
        SCOPED_TRACE(mode);
        Reply reply = request(url(std::string("/v1/ladder?mode=") + mode));
        ASSERT_EQ(reply.status, 200);
        auto rows = parse(reply);
        ASSERT_EQ(rows.root().kind, qb::json::Kind::array);
        ASSERT_FALSE(rows.root().items.empty());
        double previous = 1e300;
        for (const auto& row : rows.root().items) {
            EXPECT_FALSE(text_of(row, "name").empty());
            for (const char* name : {"matches", "wins", "deaths"})
                EXPECT_GE(number_of(row, name), 0) << name;
            EXPECT_LE(number_of(row, "points"), previous);
            previous = number_of(row, "points");
        }
    }
    expect_error(request(url("/v1/ladder?mode=ranked")), 400);
    expect_error(request(url("/v1/ladder")), 400);
}

TEST_F(DevHostApi, cross_origin_calls_are_admitted_for_the_launcher_page_only)
{
    struct Case {
        const char* origin;
        const char* method;
        long status;
        bool admitted;
    };
    const Case cases[] = {
        {"app://localhost", "PUT", 200, true},
        {"app://localhost", "POST", 200, true},
        {"app://localhost", "GET", 200, true},
        {"http://localhost:5173", "GET", 200, true},
        {"app://localhost", "DELETE", 405, true},
        {"https://evil.example", "GET", 403, false},
        {"app://localhost.evil.example", "GET", 403, false},
        // The Windows window's origin, and origins that only look like it.
        {"http://quellbrand.localhost", "PUT", 200, true},
        {"http://quellbrand.localhost", "GET", 200, true},
        {"http://quellbrand.localhost", "DELETE", 405, true},
        {"https://quellbrand.localhost", "GET", 403, false},
        {"http://quellbrand.localhost:8080", "GET", 403, false},
        {"http://quellbrand.localhost.evil.example", "GET", 403, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.origin) + " " + item.method);
        Reply reply = request(url("/v1/admin/settings"), "OPTIONS",
            {std::string("Origin: ") + item.origin,
                std::string("Access-Control-Request-Method: ") + item.method,
                "Access-Control-Request-Headers: authorization,content-type"});
        EXPECT_EQ(reply.status, item.status);
        EXPECT_EQ(reply.header("access-control-allow-origin"), item.admitted ? item.origin : "");
        if (item.status == 200) {
            EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, PUT");
            EXPECT_EQ(reply.header("access-control-allow-headers"), "Authorization, Content-Type");
        }
    }
    // The answers themselves carry the origin too, error answers included, so the page can
    // read the `error` text.
    Reply denied = request(url("/v1/admin/settings"), "GET", {"Origin: app://localhost"});
    EXPECT_EQ(denied.status, 401);
    EXPECT_EQ(denied.header("access-control-allow-origin"), "app://localhost");
    EXPECT_EQ(request(url("/v1/admin/settings"), "GET", {"Origin: http://quellbrand.localhost"})
                  .header("access-control-allow-origin"),
        "http://quellbrand.localhost");
    EXPECT_EQ(request(url("/v1/status"), "GET", {"Origin: https://evil.example"})
                  .header("access-control-allow-origin"),
        "");
}

TEST_F(DevHostApi, failures_have_the_error_shape_and_fault_switches_apply)
{
    expect_error(request(url("/v1/nothing")), 404);
    expect_error(request(url("/v1/releases/" + std::string(64, '0'))), 404);
    expect_error(request(url("/v1/releases/xyz")), 404);

    control(R"({"fail":500})");
    for (const char* path : {"/v1/status", "/v1/me", "/v1/feed", "/v1/releases"})
        expect_error(request(url(path)), 500);
    control(R"({"fail":0,"slow_ms":300})");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request(url("/v1/status")).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    control(R"({"slow_ms":0})");

    // Control requests that a foreign page could send are refused.
    expect_error(
        request(url("/_control"), "POST", {"Content-Type: text/plain"}, R"({"fail":500})"), 415);
    expect_error(
        request(url("/_control"), "POST",
            {"Content-Type: application/json", "Origin: https://evil.example"}, R"({"fail":500})"),
        403);
    expect_error(
        request(url("/_control"), "POST", {"Content-Type: application/json"}, R"({"fail":200})"),
        400);
    EXPECT_EQ(request(url("/v1/status")).status, 200);
}

TEST_F(DevHostApi, browser_sign_in_sets_a_session_cookie_and_returns_to_the_page)
{
    Reply reply = request(url("/auth/start"), "POST",
        {"Content-Type: application/x-www-form-urlencoded"}, "name=Moreau");
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.header("location"), "/");
    std::smatch match;
    std::string cookie = reply.header("set-cookie");
    ASSERT_TRUE(std::regex_search(cookie, match, std::regex("^qb_session=([0-9a-f]{64});")));
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    std::string session = "Cookie: qb_session=" + match[1].str();
    EXPECT_EQ(text_of(parse(request(url("/v1/me"), "GET", {session})).root(), "name"), "Moreau");
    Reply out = request(url("/auth/logout"), "POST", {session});
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(out.header("set-cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(parse(request(url("/v1/me"), "GET", {session})).root().kind, qb::json::Kind::null);
}

TEST_F(DevHostApi, page_and_launcher_download_are_the_files_the_launcher_carries)
{
    const auto* index = qb::shell::find_asset(qb::shell::page_assets(), "/index.html");
    ASSERT_NE(index, nullptr);
    for (const char* path : {"/", "/index.html"}) {
        Reply page = request(url(path));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, index->bytes) << path;
        EXPECT_EQ(page.header("content-type"), index->content_type);
    }
    for (const auto& asset : qb::shell::page_assets())
        EXPECT_EQ(request(url(std::string(asset.path))).body.size(), asset.bytes.size())
            << asset.path;

    Reply download = request(url("/download/quellbrand.exe"));
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.body == file_bytes(DevHost::launcher_file()));
}

// ---------------------------------------------------------------------------------------------
// Releases, signed by the tool and served by the host.

std::string tool()
{
    return QB_RELEASE_TOOL;
}

std::string lower_case(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = qb::to_ascii_lower(c);
    return lowered;
}

// The launcher's own reading of a release document in hand: its shape, the signature with
// `key_hex`, then every entry.
qb::Result<std::vector<qb::update::File>> launcher_reads(
    std::string_view document, std::string_view key_hex)
{
    qb::update::Manifest manifest = QB_TRY(qb::update::read_manifest(document));
    return qb::update::verified_release(manifest, key_hex);
}

void expect_same_entries(
    const std::vector<qb::update::File>& read, const std::vector<qb::update::File>& written)
{
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, written[i].name) << "entry " << i;
        EXPECT_EQ(read[i].sha, written[i].sha) << "entry " << i;
        EXPECT_EQ(read[i].size, written[i].size) << "entry " << i;
    }
}

// The launcher's real HTTP client, as a synchronisation run makes it.
std::unique_ptr<qb::net::Client> launcher_client()
{
    auto client = qb::net::make_client();
    EXPECT_TRUE(client.ok()) << client.error();
    return client ? std::move(client).value() : nullptr;
}

// The public half of the development key in the source tree, which a host started without
// --key signs with.
std::string development_key_hex()
{
    auto key = qb::release::parse_public_key(
        std::string(QB_TEST_DATA_DIR) + "/../../tools/release/dev-key/private.pem");
    EXPECT_TRUE(key.ok()) << key.error();
    return key ? qb::release::to_hex(*key) : std::string();
}

TEST(ReleaseTool, keygen_writes_a_private_key_once_with_owner_only_access)
{
    TempFolder folder;
    fs::path key = folder.path() / "release.pem";
    Finished made = run({tool(), "keygen", key.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string public_hex = made.out.substr(0, made.out.find('\n'));
    EXPECT_TRUE(is_hex64(public_hex)) << made.out;
    struct stat info { };
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string content = file_bytes(key);
    EXPECT_EQ(content.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    Finished again = run({tool(), "keygen", key.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Refusing to overwrite"), std::string::npos) << again.err;
    EXPECT_EQ(file_bytes(key), content);

    Finished shown = run({tool(), "pubkey", key.string()});
    EXPECT_EQ(shown.out, public_hex + "\n");
}

TEST(ReleaseTool, signed_document_verifies_and_any_one_byte_change_is_refused)
{
    TempFolder folder;
    fs::path key = folder.path() / "release.pem";
    Finished made = run({tool(), "keygen", key.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string public_hex = made.out.substr(0, 64);

    fs::path archives = folder.path() / "archives";
    write_bytes(archives / "zeta.rfa", "zeta archive");
    write_bytes(archives / "Bf1942.RFA", "upper-case suffix");
    write_bytes(archives / "maps" / "desert combat.rfa", "archive in a subfolder");
    const std::string launcher_bytes = qb::test::windows_program("launcher bytes");
    write_bytes(folder.path() / "launcher.exe", launcher_bytes);
    write_bytes(folder.path() / "client.exe", "client bytes");
    fs::path out = folder.path() / "release.json";
    Finished signed_run = run({tool(), "sign", "--key", key.string(), "--launcher",
        (folder.path() / "launcher.exe").string(), "--client",
        (folder.path() / "client.exe").string(), "--archives", archives.string(), "--out",
        out.string()});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;

    Finished verified = run({tool(), "verify", "--key", public_hex, out.string()});
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out,
        sha256_hex(launcher_bytes) + "  " + std::to_string(launcher_bytes.size()) + "  launcher\n"
            + sha256_hex("client bytes") + "  12  client\n" + sha256_hex("upper-case suffix")
            + "  17  Bf1942.RFA\n" + sha256_hex("archive in a subfolder")
            + "  22  maps/desert combat.rfa\n" + sha256_hex("zeta archive")
            + "  12  zeta.rfa\nSignature valid: 5 entries\n");
    // The key may also be given as the private key file.
    EXPECT_EQ(run({tool(), "verify", "--key", key.string(), out.string()}).status, 0);

    // The payload is the compact array the launcher parses, signed as it stands.
    std::string document = file_bytes(out);
    auto parsed = qb::json::Document::parse(document);
    ASSERT_TRUE(parsed.ok());
    std::string payload = text_of(parsed->root(), "payload");
    EXPECT_EQ(payload.rfind(R"([{"name":"launcher","sha":")", 0), 0u) << payload;
    EXPECT_TRUE(
        std::regex_match(text_of(parsed->root(), "signature"), std::regex("[0-9a-f]{128}")));

    auto public_key = qb::release::parse_public_key(public_hex);
    ASSERT_TRUE(public_key.ok());
    auto tool_entries = qb::release::verify_document(document, *public_key);
    ASSERT_TRUE(tool_entries.ok()) << tool_entries.error();
    for (std::size_t i = 0; i < document.size(); ++i) {
        std::string changed = document;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(qb::release::verify_document(changed, *public_key).ok()) << "byte " << i;
    }
    std::string tampered = document;
    tampered[tampered.find("zeta") + 1] = 'E';
    write_bytes(out, tampered);
    Finished refused = run({tool(), "verify", "--key", public_hex, out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Invalid update signature"), std::string::npos) << refused.err;

    // The launcher's own reading agrees: it yields the same five entries, and refuses every
    // one of the changed documents above, and the tampered one.
    auto read = launcher_reads(document, public_hex);
    ASSERT_TRUE(read.ok()) << read.error();
    expect_same_entries(*read, *tool_entries);
    for (std::size_t i = 0; i < document.size(); ++i) {
        std::string changed = document;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(launcher_reads(changed, public_hex).ok()) << "byte " << i;
    }
    auto refused_by_launcher = launcher_reads(tampered, public_hex);
    ASSERT_FALSE(refused_by_launcher.ok());
    EXPECT_EQ(refused_by_launcher.error(), "Invalid update signature");
}

TEST(ReleaseTool, signs_a_document_for_each_system_that_differ_in_their_launcher_only)
{
    TempFolder folder;
    fs::path key = folder.path() / "release.pem";
    Finished made = run({tool(), "keygen", key.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string public_hex = made.out.substr(0, 64);
    write_bytes(folder.path() / "quellbrand.exe", qb::test::windows_program("for Windows"));
    write_bytes(folder.path() / "quellbrand", qb::test::linux_program("for Linux"));
    write_bytes(folder.path() / "client.exe", "client bytes");
    write_bytes(folder.path() / "archives" / "maps" / "a.rfa", "an archive");
    fs::path windows_out = folder.path() / "release.json";
    fs::path linux_out = folder.path() / "release-linux.json";
    Finished signed_run = run({tool(), "sign", "--key", key.string(), "--launcher",
        (folder.path() / "quellbrand.exe").string(), "--linux-launcher",
        (folder.path() / "quellbrand").string(), "--client",
        (folder.path() / "client.exe").string(), "--archives",
        (folder.path() / "archives").string(), "--out", windows_out.string(), "--linux-out",
        linux_out.string()});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_NE(
        signed_run.out.find("Signed 3 entries for Windows and 3 for Linux"), std::string::npos)
        << signed_run.out;

    auto public_key = qb::release::parse_public_key(public_hex);
    ASSERT_TRUE(public_key.ok());
    auto windows = qb::release::verify_document(file_bytes(windows_out), *public_key);
    auto linux_release = qb::release::verify_document(file_bytes(linux_out), *public_key);
    ASSERT_TRUE(windows.ok()) << windows.error();
    ASSERT_TRUE(linux_release.ok()) << linux_release.error();
    ASSERT_EQ(windows->size(), 3u);
    EXPECT_EQ((*windows)[0].sha, sha256_hex(qb::test::windows_program("for Windows")));
    EXPECT_EQ((*linux_release)[0].sha, sha256_hex(qb::test::linux_program("for Linux")));
    std::vector<qb::update::File> shared(windows->begin() + 1, windows->end());
    expect_same_entries(
        std::vector<qb::update::File>(linux_release->begin() + 1, linux_release->end()), shared);

    // verify takes both documents and lists each under its file.
    Finished verified
        = run({tool(), "verify", "--key", public_hex, windows_out.string(), linux_out.string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out.find(windows_out.string() + ":\n"), 0u) << verified.out;
    EXPECT_NE(verified.out.find(linux_out.string() + ":\n"), std::string::npos) << verified.out;
    EXPECT_EQ(std::count(verified.out.begin(), verified.out.end(), '\n'), 10) << verified.out;
    // One bad document among them fails the run, naming it, and the other is still listed.
    const std::string linux_document = file_bytes(linux_out);
    std::string tampered = linux_document;
    tampered[tampered.find("launcher") + 1] = 'A';
    write_bytes(linux_out, tampered);
    Finished one_bad
        = run({tool(), "verify", "--key", public_hex, linux_out.string(), windows_out.string()});
    EXPECT_EQ(one_bad.status, 1);
    EXPECT_NE(
        one_bad.err.find(linux_out.string() + ": Invalid update signature"), std::string::npos)
        << one_bad.err;
    EXPECT_NE(one_bad.out.find("Signature valid: 3 entries"), std::string::npos) << one_bad.out;

    // Only the Linux launcher: its document alone, the same as the run with both wrote (pure
    // Ed25519 signatures are deterministic).
    fs::path only_linux = folder.path() / "only-linux.json";
    Finished linux_only = run({tool(), "sign", "--key", key.string(), "--linux-launcher",
        (folder.path() / "quellbrand").string(), "--client",
        (folder.path() / "client.exe").string(), "--archives",
        (folder.path() / "archives").string(), "--linux-out", only_linux.string()});
    ASSERT_EQ(linux_only.status, 0) << linux_only.err;
    EXPECT_EQ(file_bytes(only_linux), linux_document);
    EXPECT_NE(linux_only.out.find("Signed 3 entries with public key"), std::string::npos)
        << linux_only.out;

    // Each launcher needs its output, and the other way round.
    for (const std::vector<std::string>& options :
        {std::vector<std::string> {"--linux-launcher", (folder.path() / "quellbrand").string()},
            std::vector<std::string> {"--launcher", (folder.path() / "quellbrand.exe").string(),
                "--linux-out", (folder.path() / "stray.json").string()},
            std::vector<std::string> {}}) {
        std::vector<std::string> command = {tool(), "sign", "--key", key.string(), "--client",
            (folder.path() / "client.exe").string(), "--archives",
            (folder.path() / "archives").string()};
        command.insert(command.end(), options.begin(), options.end());
        Finished refused = run(command);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_FALSE(fs::exists(folder.path() / "stray.json"));
    }
}

TEST(ReleaseTool, inputs_the_launcher_would_refuse_fail_with_a_clear_text)
{
    TempFolder folder;
    fs::path key = folder.path() / "release.pem";
    ASSERT_EQ(run({tool(), "keygen", key.string()}).status, 0);
    write_bytes(folder.path() / "launcher.exe", qb::test::windows_program("launcher bytes"));
    write_bytes(folder.path() / "client.exe", "client bytes");
    write_bytes(folder.path() / "empty.exe", "");
    write_bytes(folder.path() / "bad.pem", "not a key");
    write_bytes(folder.path() / "good" / "ok.rfa", "ok");

    struct Case {
        const char* what;
        std::string key, launcher, archive;
        std::string_view archive_bytes;
        const char* error;
    };
    std::string launcher = (folder.path() / "launcher.exe").string();
    const Case cases[] = {
        {"missing key file", (folder.path() / "none.pem").string(), launcher, "", "",
            "Cannot read key file"},
        {"bad key", (folder.path() / "bad.pem").string(), launcher, "", "", "Invalid private key"},
        {"missing launcher", key.string(), (folder.path() / "none.exe").string(), "", "",
            "No such file"},
        {"empty launcher", key.string(), (folder.path() / "empty.exe").string(), "", "",
            "is empty"},
        {"wrong suffix", key.string(), launcher, "readme.txt", "x",
            "Archive name the launcher would refuse: \"readme.txt\""},
        {"character outside the rule", key.string(), launcher, "maps/dune!.rfa", "x",
            "would refuse: \"maps/dune!.rfa\""},
        {"segment ending in a space", key.string(), launcher, "maps /a.rfa", "x", "would refuse"},
        {"empty archive", key.string(), launcher, "zero.rfa", "", "is empty"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        fs::path archives = folder.path() / "good";
        if (!item.archive.empty()) {
            archives = folder.path() / (std::string("case-") + std::to_string(&item - cases));
            write_bytes(archives / "fine.rfa", "fine");
            write_bytes(archives / item.archive, item.archive_bytes);
        }
        fs::path out = folder.path() / "out.json";
        Finished result = run({tool(), "sign", "--key", item.key, "--launcher", item.launcher,
            "--client", (folder.path() / "client.exe").string(), "--archives", archives.string(),
            "--out", out.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(item.error), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing may be written on a failure";
    }

    // A launcher that the launchers reading its document would refuse: the other system's, or
    // no program at all. Nothing is written, not even the document of the sound launcher.
    fs::path windows_exe = folder.path() / "launcher.exe";
    fs::path linux_exe = folder.path() / "quellbrand";
    fs::path script = folder.path() / "script";
    write_bytes(linux_exe, qb::test::linux_program("linux launcher"));
    write_bytes(script, "#!/bin/sh\nexec quellbrand\n");
    struct KindCase {
        const char* what;
        fs::path windows, linux_launcher;
        std::string error;
    };
    const KindCase kind_cases[] = {
        {"a Linux launcher given as the Windows one", linux_exe, linux_exe,
            "The Windows launcher \"" + linux_exe.string()
                + "\" is a Linux x86-64 program; Windows launchers would refuse to install it"},
        {"a Windows launcher given as the Linux one", windows_exe, windows_exe,
            "The Linux launcher \"" + windows_exe.string()
                + "\" is a Windows x86-64 program; Linux launchers would refuse to install it"},
        {"a script given as the Linux one", windows_exe, script,
            "The Linux launcher \"" + script.string()
                + "\" is not a Linux x86-64 program; Linux launchers would refuse to install it"},
    };
    for (const KindCase& item : kind_cases) {
        SCOPED_TRACE(item.what);
        fs::path out = folder.path() / "out.json";
        fs::path linux_out = folder.path() / "out-linux.json";
        Finished result = run({tool(), "sign", "--key", key.string(), "--launcher",
            item.windows.string(), "--linux-launcher", item.linux_launcher.string(), "--client",
            (folder.path() / "client.exe").string(), "--archives",
            (folder.path() / "good").string(), "--out", out.string(), "--linux-out",
            linux_out.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "quellbrand-release: " + item.error + "\n");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(linux_out));
    }

    Finished other_key = run({tool(), "keygen", (folder.path() / "other.pem").string()});
    fs::path out = folder.path() / "out.json";
    ASSERT_EQ(run({tool(), "sign", "--key", key.string(), "--launcher", launcher, "--client",
                      (folder.path() / "client.exe").string(), "--archives",
                      (folder.path() / "good").string(), "--out", out.string()})
                  .status,
        0);
    Finished wrong = run({tool(), "verify", "--key", other_key.out.substr(0, 64), out.string()});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("Invalid update signature"), std::string::npos);
    Finished short_key = run({tool(), "verify", "--key", "abcd", out.string()});
    EXPECT_EQ(short_key.status, 1);
    EXPECT_NE(short_key.err.find("Invalid public key"), std::string::npos) << short_key.err;
}

TEST(DevHostRelease,
    serves_a_release_for_each_system_signed_with_the_given_key_from_one_set_of_files)
{
    TempFolder folder;
    fs::path key = folder.path() / "release.pem";
    Finished made = run({tool(), "keygen", key.string()});
    ASSERT_EQ(made.status, 0);
    fs::path windows_launcher = folder.path() / "quellbrand.exe";
    write_bytes(windows_launcher, qb::test::windows_program("the Windows launcher"));
    fs::path state = folder.path() / "state";
    DevHost host({"--key", key.string(), "--state", state.string(), "--windows-launcher",
        windows_launcher.string()});
    ASSERT_FALSE(host.base().empty());
    auto public_key = qb::release::parse_public_key(made.out.substr(0, 64));
    ASSERT_TRUE(public_key.ok());

    struct Served {
        const qb::update::ReleaseDocument& document;
        fs::path kept;
        std::string launcher;
    };
    const Served served[] = {
        {qb::update::k_windows_release_document, state / "release.json",
            file_bytes(windows_launcher)},
        {qb::update::k_linux_release_document, state / "release-linux-x86_64.json",
            file_bytes(DevHost::launcher_file())},
    };
    std::vector<std::vector<qb::update::File>> releases;
    for (const Served& item : served) {
        SCOPED_TRACE(std::string(item.document.system));
        Reply document = request(host.base() + std::string(item.document.path));
        ASSERT_EQ(document.status, 200);
        EXPECT_EQ(document.body, file_bytes(item.kept));
        auto entries = qb::release::verify_document(document.body, *public_key);
        ASSERT_TRUE(entries.ok()) << entries.error();
        ASSERT_GE(entries->size(), 4u);
        EXPECT_EQ((*entries)[0].name, "launcher");
        EXPECT_EQ((*entries)[0].sha, sha256_hex(item.launcher));
        EXPECT_EQ((*entries)[1].name, "client");
        bool in_subfolder = false;
        for (const auto& entry : *entries) {
            SCOPED_TRACE(entry.name);
            in_subfolder = in_subfolder || entry.name.find('/') != std::string::npos;
            Reply file = request(host.base() + "/v1/releases/" + entry.sha);
            EXPECT_EQ(file.status, 200);
            EXPECT_EQ(file.body.size(), entry.size);
            EXPECT_EQ(sha256_hex(file.body), entry.sha);
            // Digests are not case-sensitive as keys.
            std::string upper = entry.sha;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(request(host.base() + "/v1/releases/" + upper).status, 200);
        }
        EXPECT_TRUE(in_subfolder) << "the sample release has an archive in a subfolder";

        // Each system's launcher fetches and accepts its release over its own client when it
        // trusts this key, and refuses it with the key built into it, which is another.
        auto client = launcher_client();
        ASSERT_TRUE(client);
        auto loaded = qb::update::load_release(
            *client, host.base(), qb::release::to_hex(*public_key), item.document);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        expect_same_entries(*loaded, *entries);
        auto foreign = qb::update::load_release(
            *client, host.base(), qb::update::release_key(), item.document);
        ASSERT_FALSE(foreign.ok());
        EXPECT_EQ(foreign.error(), "Invalid update signature");
        releases.push_back(std::move(*entries));
    }
    // The same client and archives in both.
    ASSERT_EQ(releases.size(), 2u);
    expect_same_entries(std::vector<qb::update::File>(releases[0].begin() + 1, releases[0].end()),
        std::vector<qb::update::File>(releases[1].begin() + 1, releases[1].end()));
    // Browsers download the Windows launcher.
    Reply download = request(host.base() + "/download/quellbrand.exe");
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.body == file_bytes(windows_launcher));
}

TEST(
    DevHostRelease, the_windows_release_names_the_windows_build_beside_the_build_tree_or_else_linux)
{
    // The host's program in a build tree of its own, as build/dev/tools/devhost is, with the
    // Windows build tree's place beside it.
    TempFolder folder;
    fs::path program = folder.path() / "build" / "dev" / "tools" / "devhost" / "quellbrand-devhost";
    fs::create_directories(program.parent_path());
    fs::copy_file(QB_DEVHOST, program);
    fs::path cross_built = folder.path() / "build" / "windows" / "quellbrand.exe";
    auto windows_launcher_of = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {program.string(), "--port", "0", "--quiet",
            "--launcher", DevHost::launcher_file(), "--client", DevHost::client_file()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        qb::test::DevHostProcess host(arguments);
        EXPECT_FALSE(host.base().empty()) << "the development host did not start";
        Reply document = request(host.base() + "/v1/releases");
        auto entries = launcher_reads(document.body, development_key_hex());
        EXPECT_TRUE(entries.ok()) << entries.error();
        Reply download = request(host.base() + "/download/quellbrand.exe");
        EXPECT_EQ(download.status, 200);
        EXPECT_EQ(sha256_hex(download.body), entries ? (*entries)[0].sha : "")
            << "the download is the Windows release's launcher";
        Reply linux_document = request(host.base() + "/v1/releases/linux-x86_64.json");
        auto linux_entries = launcher_reads(linux_document.body, development_key_hex());
        EXPECT_TRUE(linux_entries.ok()) << linux_entries.error();
        EXPECT_EQ(linux_entries ? (*linux_entries)[0].sha : "",
            sha256_hex(file_bytes(DevHost::launcher_file())));
        return entries ? (*entries)[0].sha : std::string();
    };

    // No Windows build: the Linux launcher, as a host serving one launcher did.
    EXPECT_EQ(windows_launcher_of({}), sha256_hex(file_bytes(DevHost::launcher_file())));
    // A Windows build beside it: its quellbrand.exe.
    write_bytes(cross_built, qb::test::windows_program("cross-built"));
    EXPECT_EQ(windows_launcher_of({}), sha256_hex(qb::test::windows_program("cross-built")));
    // A launcher named on the command line wins.
    fs::path named = folder.path() / "named.exe";
    write_bytes(named, qb::test::windows_program("named"));
    EXPECT_EQ(windows_launcher_of({"--windows-launcher", named.string()}),
        sha256_hex(qb::test::windows_program("named")));
}

TEST(DevHostRelease, without_a_key_the_host_signs_with_the_development_key)
{
    DevHost host({});
    ASSERT_FALSE(host.base().empty());
    auto client = launcher_client();
    ASSERT_TRUE(client);
    std::string development = development_key_hex();
    auto loaded = qb::update::load_release(*client, host.base(), development);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->size(), 5u) << "launcher, client and the three sample archives";

    // A build that trusts the development key (every development preset) therefore installs
    // the host's release as it is; one built with a deployment's own key refuses it.
    auto with_built_in_key = qb::update::load_release(*client, host.base());
    if (lower_case(qb::update::release_key()) == development) {
        ASSERT_TRUE(with_built_in_key.ok()) << with_built_in_key.error();
        EXPECT_EQ(with_built_in_key->size(), loaded->size());
    } else {
        ASSERT_FALSE(with_built_in_key.ok());
        EXPECT_EQ(with_built_in_key.error(), "Invalid update signature");
    }
}

TEST(DevHostRelease, release_files_are_answered_in_ranges_with_exactly_the_bytes_asked)
{
    DevHost host({});
    ASSERT_FALSE(host.base().empty());
    auto entries
        = launcher_reads(request(host.base() + "/v1/releases").body, development_key_hex());
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_GE(entries->size(), 2u);
    const qb::update::File& client = (*entries)[1];
    ASSERT_GT(client.size, 1000u);
    std::string url = host.base() + "/v1/releases/" + client.sha;
    Reply whole = request(url);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(sha256_hex(whole.body), client.sha);
    std::string tag = whole.header("etag");
    EXPECT_EQ(tag, '"' + client.sha.substr(0, 16) + '"') << "a strong tag of the content";
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");

    std::uint64_t size = client.size;
    std::uint64_t middle = size / 2 + 1;
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
        std::string content_range;
        // The bytes of the file the body holds: [from, to).
        std::uint64_t from;
        std::uint64_t to;
    };
    const Case cases[] = {
        {"the rest from an offset", {range_from(middle)}, 206,
            content_range(middle, size - 1, size), middle, size},
        {"the last byte", {range_from(size - 1)}, 206, content_range(size - 1, size - 1, size),
            size - 1, size},
        {"a bounded range", {"Range: bytes=100-199"}, 206, content_range(100, 199, size), 100, 200},
        {"while the tag is the file's", {range_from(100), "If-Range: " + tag}, 206,
            content_range(100, size - 1, size), 100, size},
        {"once the tag is another", {range_from(100), R"(If-Range: "0000000000000000")"}, 200, "",
            0, size},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Reply part = request(url, "GET", item.headers);
        EXPECT_EQ(part.status, item.status);
        EXPECT_EQ(part.header("content-range"), item.content_range);
        EXPECT_TRUE(part.body == whole.body.substr(item.from, item.to - item.from))
            << part.body.size() << " bytes";
        EXPECT_EQ(part.header("etag"), tag);
        EXPECT_EQ(part.header("accept-ranges"), "bytes");
    }
    // A range that starts at the end has nothing to send.
    Reply past = request(url, "GET", {range_from(size)});
    expect_error(past, 416);
    EXPECT_EQ(past.header("content-range"), "bytes */" + std::to_string(size));

    // The launcher download is a file like the others.
    Reply download = request(host.base() + "/download/quellbrand.exe", "GET", {range_from(7)});
    EXPECT_EQ(download.status, 206);
    EXPECT_TRUE(download.body == file_bytes(DevHost::launcher_file()).substr(7));
    EXPECT_EQ(download.header("etag"), '"' + (*entries)[0].sha.substr(0, 16) + '"');
}

// ---------------------------------------------------------------------------------------------
// The real launcher in its --sync mode against the real host: a private copy of the launcher
// in an empty folder, with the default data folder beside it.

class DevHostSync : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path launcher = folder.path() / "quellbrand";
    fs::path client_path = folder.path() / "Quellbrand" / "bin" / "bf_client.exe";
    fs::path archives = folder.path() / "Quellbrand" / "data" / "Mods" / "bf1942" / "Archives";
    fs::path log_file = folder.path() / "Quellbrand" / "logs" / "launcher.log";

    void SetUp() override
    {
        if (lower_case(qb::update::release_key()) != development_key_hex())
            GTEST_SKIP() << "this build's QB_RELEASE_KEY is not the development key";
        fs::copy_file(QB_LAUNCHER, launcher);
        fs::permissions(launcher,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
    }

    qb::test::ChildResult sync(const DevHost& host)
    {
        return qb::test::run_child({launcher.string(), "--sync"},
            qb::test::clean_environment(
                {{"QB_API", host.base()}, {"QB_GAME_ADDR", "127.0.0.1:14567"}}),
            60s, folder.path().string());
    }

    // A --sync that ended by itself with status 0 and printed nothing, as a good run does.
    static void expect_quiet_success(const qb::test::ChildResult& run)
    {
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }

    // The release as the launcher reads it from the host.
    std::vector<qb::update::File> served(const DevHost& host)
    {
        auto client = launcher_client();
        if (!client)
            return {};
        auto release = qb::update::load_release(*client, host.base());
        EXPECT_TRUE(release.ok()) << release.error();
        return release ? std::move(release).value() : std::vector<qb::update::File> {};
    }

    fs::path destination(const qb::update::File& entry) const
    {
        if (entry.name == "launcher")
            return launcher;
        if (entry.name == "client")
            return client_path;
        return archives / entry.name;
    }

    // Every entry of the release is on disk with its size and digest, and the programs can be
    // started.
    void expect_installed(const std::vector<qb::update::File>& release) const
    {
        for (const auto& entry : release) {
            SCOPED_TRACE(entry.name);
            std::string bytes = file_bytes(destination(entry));
            EXPECT_EQ(bytes.size(), entry.size);
            EXPECT_EQ(sha256_hex(bytes), entry.sha);
        }
        for (const fs::path& program : {launcher, client_path}) {
            struct stat info { };
            ASSERT_EQ(::stat(program.c_str(), &info), 0) << program;
            EXPECT_EQ(info.st_mode & 0111, 0111u) << program << " is not executable";
        }
    }

    // Leftover temporary files of an interrupted or failed download.
    std::vector<std::string> temporary_files() const
    {
        return qb::test::temporary_files(folder.path());
    }
};

using qb::test::Stamp;
using qb::test::stamp_of;

TEST_F(DevHostSync, installs_the_served_release_into_an_empty_folder_then_changes_nothing)
{
    std::vector<qb::update::File> release;
    {
        DevHost host({});
        ASSERT_FALSE(host.base().empty());
        release = served(host);
        ASSERT_EQ(release.size(), 5u);

        auto first = sync(host);
        expect_quiet_success(first);
    }
    expect_installed(release);
    EXPECT_EQ(file_bytes(client_path), file_bytes(DevHost::client_file()));
    EXPECT_TRUE(fs::is_regular_file(archives / "maps" / "el_alamein_night.rfa"));
    EXPECT_FALSE(fs::exists(folder.path() / "quellbrand.exe.previous"))
        << "the launcher was current and must not have replaced itself";
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});

    // A host started afresh generates its sample archives anew; they are the same bytes, so
    // the installation is current and nothing is written.
    std::map<std::string, Stamp> before;
    for (const auto& entry : release)
        before[destination(entry).string()] = stamp_of(destination(entry));
    DevHost restarted({});
    ASSERT_FALSE(restarted.base().empty());
    auto second = sync(restarted);
    expect_quiet_success(second);
    for (const auto& [path, stamp] : before) {
        EXPECT_NE(stamp.inode, 0u) << path;
        EXPECT_TRUE(stamp_of(path) == stamp) << path << " was rewritten";
    }
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST_F(DevHostSync, a_kept_part_of_an_archive_is_completed_with_the_rest_the_host_sends)
{
    DevHost host({});
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_EQ(release.size(), 5u);
    // The largest of the sample archives, tens of kilobytes: room enough for a range.
    const qb::update::File* archive = &release[2];
    for (std::size_t i = 3; i < release.size(); ++i) {
        if (release[i].size > archive->size)
            archive = &release[i];
    }
    ASSERT_GT(archive->size, 10000u);
    Reply whole = request(host.base() + "/v1/releases/" + archive->sha);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(sha256_hex(whole.body), archive->sha);
    fs::path partial = destination(*archive).parent_path() / qb::base::partial_name(archive->sha);

    // A part as a cut run leaves it, ending at no round number; and one of the same length
    // whose bytes are not the file's, which only the whole digest can tell.
    std::uint64_t kept = archive->size * 2 / 5 + 3;
    std::string changed = whole.body.substr(0, kept);
    changed[kept / 2] = static_cast<char>(changed[kept / 2] ^ 0x01);
    std::string file = "file " + archive->name + " (" + std::to_string(archive->size) + " bytes): ";
    std::string going_on
        = file + "going on from the " + std::to_string(kept) + " bytes an earlier run kept";
    struct Case {
        const char* name;
        std::string part;
        // The one line saying the file was fetched again from its start, if it must be.
        std::string restart;
    };
    const Case cases[] = {
        {"the part a cut run kept", whole.body.substr(0, kept), ""},
        {"a kept part with one byte changed", changed,
            file + "the pieces do not make the file; fetching it from the start"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(destination(*archive));
        write_bytes(partial, item.part);
        std::size_t logged_before = file_bytes(log_file).size();

        auto run_result = sync(host);
        expect_quiet_success(run_result);
        expect_installed(release);
        EXPECT_EQ(temporary_files(), std::vector<std::string> {});
        std::string log = file_bytes(log_file).substr(logged_before);
        EXPECT_NE(log.find(going_on), std::string::npos) << log;
        if (!item.restart.empty()) {
            EXPECT_NE(log.find(item.restart), std::string::npos) << log;
        }
        // No other file, and no other answer, was started again.
        std::size_t restarts = 0;
        for (auto at = log.find("from the start"); at != std::string::npos;
             at = log.find("from the start", at + 1))
            ++restarts;
        EXPECT_EQ(restarts, item.restart.empty() ? 0u : 1u) << log;
    }
}

TEST_F(DevHostSync, a_host_publishing_another_launcher_hands_over_to_it_and_it_finishes_the_run)
{
    // Another working launcher: the same program with one byte more at its end, which the
    // system's loader ignores.
    fs::path newer = folder.path() / "published" / "quellbrand";
    write_bytes(newer, file_bytes(QB_LAUNCHER) + '\n');
    DevHost host({"--launcher", newer.string()});
    ASSERT_FALSE(host.base().empty());
    auto release = served(host);
    ASSERT_FALSE(release.empty());
    ASSERT_EQ(release[0].sha, sha256_hex(file_bytes(newer)));

    // The new launcher inherits the standard streams, so the run ends when it has ended too.
    auto run_result = sync(host);
    expect_quiet_success(run_result);
    EXPECT_EQ(file_bytes(folder.path() / "quellbrand.exe.previous"), file_bytes(QB_LAUNCHER));
    expect_installed(release);
    EXPECT_EQ(temporary_files(), std::vector<std::string> {});
}

TEST(DevHostAdmins, without_an_admin_list_the_first_player_to_sign_in_gets_host_rights)
{
    DevHost host({});
    ASSERT_FALSE(host.base().empty());
    auto token_for = [&](const std::string& name) {
        Reply page = request(host.base() + "/auth/start", "POST",
            {"Content-Type: application/x-www-form-urlencoded"}, "desktop=1&name=" + name);
        std::smatch match;
        EXPECT_TRUE(std::regex_search(page.body, match, std::regex("<code>([^<]+)</code>")));
        qb::json::Value body
            = qb::json::make_object({{"code", 0, qb::json::make_string(match[1].str())}});
        Reply reply = request(host.base() + "/auth/exchange", "POST",
            {"Content-Type: application/json"}, qb::json::write(body));
        return text_of(parse(reply).root(), "token");
    };
    std::string first = token_for("First");
    std::string second = token_for("Second");
    EXPECT_EQ(request(host.base() + "/v1/admin/settings", "GET", {"Authorization: Bearer " + first})
                  .status,
        200);
    EXPECT_EQ(
        request(host.base() + "/v1/admin/settings", "GET", {"Authorization: Bearer " + second})
            .status,
        403);
}

} // namespace
