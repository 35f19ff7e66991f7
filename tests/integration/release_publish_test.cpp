// Publishing a release on an ordinary static web server: the release tool lays out a folder
// with a document for each system, Debian's nginx serves it on 127.0.0.1 with the one rule that
// docs/operator.md gives (read from the document itself, so the text operators copy is the text
// tested), the real Linux launcher installs from it with --sync, and the tool's check reports
// what a tampered site serves.

#include "../support/child.h"
#include "../support/executables.h"
#include "../support/file_stamp.h"
#include "../support/http_probe.h"
#include "../support/temp_folder.h"
#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "net/http.h"
#include "release.h"
#include "update/release_fetch.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <ostream>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user nginx runs as when the tests run as root: nobody, so that the web server is an
// unprivileged process, as a server for other people's files should be.
constexpr uid_t k_nobody = 65534;

void write_bytes(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256_hex(std::string_view bytes)
{
    qb::crypto::Sha256 hash;
    hash.update(bytes);
    return qb::to_hex(hash.finish());
}

std::string source_file(const std::string& relative)
{
    return std::string(QB_TEST_DATA_DIR) + "/../../" + relative;
}

std::string development_key_file()
{
    return source_file("tools/release/dev-key/private.pem");
}

std::string development_public_hex()
{
    auto key = qb::release::parse_public_key(development_key_file());
    EXPECT_TRUE(key.ok()) << key.error();
    return key ? qb::release::to_hex(*key) : std::string();
}

std::string lower_case(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = qb::to_ascii_lower(c);
    return lowered;
}

// The server rule as docs/operator.md prints it: the one fenced block marked `nginx`.
std::string documented_nginx_rule()
{
    std::string document = qb::test::read_file(source_file("docs/operator.md"));
    const std::string opening = "```nginx\n";
    auto start = document.find(opening);
    if (start == std::string::npos)
        return {};
    start += opening.size();
    auto end = document.find("```", start);
    if (end == std::string::npos || document.find(opening, end) != std::string::npos)
        return {};
    return document.substr(start, end - start);
}

// A port of 127.0.0.1 that was free a moment ago. Another program may take it before nginx
// binds it, so the fixture retries with a new one.
int free_port()
{
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket_fd);
    return port;
}

bool accepts_connections(int port)
{
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected
        = ::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket_fd);
    return connected;
}

// One request for a file as the test server's access log records it.
struct Access {
    // The Range field of the request, "-" without one.
    std::string range;
    long status = 0;
    std::uint64_t body_bytes = 0;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& access)
{
    return out << "{" << access.range << ", " << access.status << ", " << access.body_bytes
               << " bytes}";
}

// What a test adds to the server's configuration: rules for the http block and for the server.
struct MoreRules {
    std::string http;
    std::string server;
};

// Debian's nginx serving `root` on a free port of 127.0.0.1 with a private configuration, its
// work files in `work`, and the documented rule as its only rule besides `more`. As root it
// runs as nobody. Its access log records what was asked and what was sent, so that a test can
// tell a range request from a plain one by the server's own account.
class Nginx {
public:
    Nginx(const fs::path& root, const fs::path& work, const MoreRules& more = {})
        : m_access_log(work / "access.log")
    {
        std::string rule = documented_nginx_rule();
        if (rule.empty()) {
            ADD_FAILURE() << "docs/operator.md has no single ```nginx block";
            return;
        }
        fs::create_directories(work / "temp");
        bool as_root = ::geteuid() == 0;
        if (as_root) {
            for (const fs::path& path : {work, work / "temp"})
                EXPECT_EQ(::chown(path.c_str(), k_nobody, k_nobody), 0) << path;
        }
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            int port = free_port();
            fs::path config = work / "nginx.conf";
            write_bytes(config,
                "daemon off;\n"
                "worker_processes 1;\n"
                "pid "
                    + (work / "nginx.pid").string()
                    + ";\n"
                      "events { worker_connections 64; }\n"
                      "http {\n"
                      "  log_format ranges '$status $body_bytes_sent \"$request\" "
                      "\"$http_range\"';\n"
                      "  access_log "
                    + m_access_log.string()
                    + " ranges;\n"
                      "  default_type application/octet-stream;\n"
                    + more.http + "  client_body_temp_path " + (work / "temp" / "body").string()
                    + ";\n  proxy_temp_path " + (work / "temp" / "proxy").string()
                    + ";\n  fastcgi_temp_path " + (work / "temp" / "fastcgi").string()
                    + ";\n  uwsgi_temp_path " + (work / "temp" / "uwsgi").string()
                    + ";\n  scgi_temp_path " + (work / "temp" / "scgi").string()
                    + ";\n"
                      "  server {\n"
                      "    listen 127.0.0.1:"
                    + std::to_string(port) + ";\n    root " + root.string() + ";\n" + rule
                    + more.server + "  }\n}\n");
            std::vector<std::string> command;
            if (as_root)
                command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(k_nobody),
                    "--regid=" + std::to_string(k_nobody), "--clear-groups", "--"};
            command.insert(command.end(),
                {"/usr/sbin/nginx", "-p", work.string(), "-c", config.string(), "-e",
                    (work / "error.log").string()});
            pid_t pid = qb::test::start_child(
                command, qb::test::clean_environment(), (work / "output.log").string());
            if (pid < 0) {
                ADD_FAILURE() << "cannot start nginx";
                return;
            }
            auto deadline = std::chrono::steady_clock::now() + 10s;
            bool ended = false;
            while (std::chrono::steady_clock::now() < deadline) {
                if (accepts_connections(port)) {
                    m_pid = pid;
                    m_port = port;
                    break;
                }
                // nginx ends at once when it cannot start, for example when the port was
                // taken in the meantime; it is then started again on another one.
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            // One that neither listens nor ends within the limit is killed.
            if (m_pid < 0 && !ended)
                (void)qb::test::wait_child(pid, 0ms);
        }
        if (m_port == 0)
            ADD_FAILURE() << "nginx did not start: " << qb::test::read_file(work / "error.log")
                          << qb::test::read_file(work / "output.log");
    }
    ~Nginx()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            (void)qb::test::wait_child(m_pid, 10s);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string base() const
    {
        return m_port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(m_port);
    }

    // The requests for `path` in the access log, once there are at least `count` of them or
    // ten seconds have passed: nginx writes a request's line when it has finished with it,
    // which may be a moment after its client has read the last byte or gone.
    std::vector<Access> requests_for(const std::string& path, std::size_t count) const
    {
        const std::regex line_form(R"re((\d+) (\d+) "GET ([^ "]*) [^"]*" "([^"]*)")re");
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::vector<Access> found;
            std::istringstream lines(qb::test::read_file(m_access_log));
            std::smatch match;
            for (std::string line; std::getline(lines, line);) {
                if (std::regex_match(line, match, line_form) && match[3] == path)
                    found.push_back({match[4], std::stol(match[1]), std::stoull(match[2])});
            }
            if (found.size() >= count || std::chrono::steady_clock::now() >= deadline)
                return found;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    fs::path m_access_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

using qb::test::Stamp;
using qb::test::stamp_of;

// A release laid out by `quellbrand-release publish` and served by nginx: the launcher of this
// build (which trusts the development key) for Linux, a stand-in for the Windows launcher (the
// headers of an x86-64 PE image: this build cannot make the real one), a client and three
// archives, one in a subfolder, signed with the development key.
class PublishedRelease : public ::testing::Test {
protected:
    qb::test::TempFolder folder;
    fs::path dist = folder.path() / "dist";
    fs::path site = folder.path() / "site";
    fs::path install = folder.path() / "install";
    fs::path archives = install / "Quellbrand" / "data" / "Mods" / "bf1942" / "Archives";
    fs::path log_file = install / "Quellbrand" / "logs" / "launcher.log";
    const qb::update::ReleaseDocument& windows = qb::update::k_windows_release_document;
    const qb::update::ReleaseDocument& linux_document = qb::update::k_linux_release_document;

    void SetUp() override
    {
        if (lower_case(qb::update::release_key()) != development_public_hex())
            GTEST_SKIP() << "this build's QB_RELEASE_KEY is not the development key";
        // Readable by nobody, who serves the site when the tests run as root.
        fs::permissions(folder.path(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dist);
        fs::copy_file(QB_LAUNCHER, dist / "quellbrand");
        write_bytes(dist / "quellbrand.exe", qb::test::windows_program("the Windows launcher"));
        fs::copy_file(QB_STANDIN_CLIENT, dist / "bf_client");
        write_bytes(dist / "Archives" / "bf1942.rfa", "base archive content");
        write_bytes(dist / "Archives" / "Objects.rfa", "objects archive content");
        write_bytes(dist / "Archives" / "maps" / "el_alamein_night.rfa", "map in a subfolder");
    }

    // Publishes with the Windows launcher, and with the Linux one unless told otherwise.
    qb::test::ChildResult publish(bool with_linux = true)
    {
        std::vector<std::string> command
            = {QB_RELEASE_TOOL, "publish", "--key", development_key_file(), "--launcher",
                (dist / "quellbrand.exe").string(), "--client", (dist / "bf_client").string(),
                "--archives", (dist / "Archives").string(), "--out", site.string()};
        if (with_linux)
            command.insert(command.end(), {"--linux-launcher", (dist / "quellbrand").string()});
        return qb::test::run_child(command, qb::test::clean_environment(), 60s);
    }

    qb::test::ChildResult check(const std::string& address, const std::string& key)
    {
        return qb::test::run_child(
            {QB_RELEASE_TOOL, "check", "--key", key, address}, qb::test::clean_environment(), 60s);
    }

    // Adds an archive of `size` bytes, no two of its lines the same, to what is published.
    std::string add_archive(const std::string& name, std::size_t size)
    {
        std::string content;
        for (int i = 0; content.size() < size; ++i)
            content += "line " + std::to_string(i) + " of " + name + "\n";
        content.resize(size);
        write_bytes(dist / "Archives" / name, content);
        return content;
    }

    // The launcher, copied into an empty folder the first time.
    fs::path launcher()
    {
        fs::create_directories(install);
        if (!fs::exists(install / "quellbrand"))
            fs::copy_file(QB_LAUNCHER, install / "quellbrand");
        return install / "quellbrand";
    }

    static std::map<std::string, std::string> environment(const std::string& address)
    {
        return qb::test::clean_environment(
            {{"QB_API", address}, {"QB_GAME_ADDR", "127.0.0.1:14567"}});
    }

    // The launcher run with --sync against `address`.
    qb::test::ChildResult sync(const std::string& address)
    {
        return qb::test::run_child(
            {launcher().string(), "--sync"}, environment(address), 60s, install.string());
    }

    // The launcher's log from byte `from` on.
    std::string log_since(std::size_t from) const
    {
        std::string log = qb::test::read_file(log_file);
        return from < log.size() ? log.substr(from) : std::string();
    }

    std::vector<qb::update::File> published_entries(const qb::update::ReleaseDocument& document)
    {
        auto key = qb::release::parse_public_key(development_key_file());
        auto entries = qb::release::verify_document(
            qb::test::read_file(qb::release::published_document(site, document)), *key);
        EXPECT_TRUE(entries.ok()) << entries.error();
        return entries ? std::move(entries).value() : std::vector<qb::update::File> {};
    }

    // Every file below the published folder, relative to it.
    std::vector<std::string> site_files() const
    {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(site)) {
            if (item.is_regular_file())
                found.push_back(item.path().lexically_relative(site).generic_string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(PublishedRelease, nginx_serves_both_documents_and_the_linux_launcher_installs_with_sync)
{
    auto published = publish();
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(published.out.find("Published 5 entries for Windows and 5 for Linux signed with"),
        std::string::npos)
        << published.out;
    // Each file once: the two launchers, and the client and archives that both documents name.
    EXPECT_NE(published.out.find("6 files written, 0 already there"), std::string::npos)
        << published.out;
    auto windows_entries = published_entries(windows);
    auto linux_entries = published_entries(linux_document);
    ASSERT_EQ(windows_entries.size(), 5u);
    ASSERT_EQ(linux_entries.size(), 5u);
    EXPECT_EQ(qb::release::published_document(site, windows), site / "v1" / "releases.json");
    EXPECT_EQ(qb::release::published_document(site, linux_document),
        site / "v1" / "releases" / "linux-x86_64.json");
    EXPECT_EQ(windows_entries[0].sha, sha256_hex(qb::test::read_file(dist / "quellbrand.exe")));
    EXPECT_EQ(linux_entries[0].sha, sha256_hex(qb::test::read_file(dist / "quellbrand")));
    std::vector<std::string> expected = {"v1/releases.json", "v1/releases/linux-x86_64.json"};
    for (const auto* entries : {&windows_entries, &linux_entries}) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const auto& entry = (*entries)[i];
            SCOPED_TRACE(entry.name);
            if (i > 0) {
                EXPECT_EQ(entry.sha,
                    (entries == &windows_entries ? linux_entries : windows_entries)[i].sha)
                    << "both documents name the same client and archives";
            }
            fs::path served = qb::release::published_file(site, entry.sha);
            EXPECT_EQ(served, site / "v1" / "releases" / entry.sha);
            std::string bytes = qb::test::read_file(served);
            EXPECT_EQ(bytes.size(), entry.size);
            EXPECT_EQ(sha256_hex(bytes), entry.sha);
            EXPECT_EQ(
                fs::status(served).permissions() & fs::perms::others_read, fs::perms::others_read);
            expected.push_back("v1/releases/" + entry.sha);
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(site_files(), expected);

    Nginx nginx(site, folder.path() / "nginx");
    ASSERT_FALSE(nginx.base().empty());

    // nginx serves each document as published; the Linux one is a plain file below the folder.
    auto client = qb::net::make_client();
    ASSERT_TRUE(client.ok()) << client.error();
    for (const auto* document : {&windows, &linux_document}) {
        auto served
            = qb::update::load_release(**client, nginx.base(), development_public_hex(), *document);
        ASSERT_TRUE(served.ok()) << document->path << ": " << served.error();
        EXPECT_EQ(
            (*served)[0].sha, (document == &windows ? windows_entries : linux_entries)[0].sha);
    }

    auto installed = sync(nginx.base());
    EXPECT_FALSE(installed.timed_out);
    ASSERT_EQ(installed.status, 0) << installed.err;
    fs::path data = install / "Quellbrand";
    EXPECT_EQ(qb::test::read_file(data / "bin" / "bf_client.exe"),
        qb::test::read_file(dist / "bf_client"));
    EXPECT_EQ(qb::test::read_file(
                  data / "data" / "Mods" / "bf1942" / "Archives" / "maps" / "el_alamein_night.rfa"),
        "map in a subfolder");
    EXPECT_FALSE(fs::exists(install / "quellbrand.exe.previous"))
        << "the published Linux launcher is this one, so it must not have replaced itself";

    auto checked = check(nginx.base() + "/", development_public_hex());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("Windows release (/v1/releases):\nok   launcher\n"), 0u)
        << checked.out;
    EXPECT_NE(checked.out.find("Linux release (/v1/releases/linux-x86_64.json):\nok   launcher\n"),
        std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("Release valid: both signatures and all 10 files match"),
        std::string::npos)
        << checked.out;

    // Publishing the same release again writes the documents only; the served files stay the
    // very files they were, so a server in the middle of sending one is not disturbed.
    std::vector<Stamp> before;
    for (const auto& entry : windows_entries)
        before.push_back(stamp_of(qb::release::published_file(site, entry.sha)));
    auto again = publish();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 files written, 6 already there"), std::string::npos) << again.out;
    for (std::size_t i = 0; i < windows_entries.size(); ++i)
        EXPECT_TRUE(
            stamp_of(qb::release::published_file(site, windows_entries[i].sha)) == before[i])
            << windows_entries[i].name;

    // A new archive makes a new release; the files of the old one stay for launchers that are
    // still fetching it.
    std::string old_document
        = qb::test::read_file(qb::release::published_document(site, linux_document));
    write_bytes(dist / "Archives" / "bf1942.rfa", "base archive, second edition");
    ASSERT_EQ(publish().status, 0);
    EXPECT_NE(
        qb::test::read_file(qb::release::published_document(site, linux_document)), old_document);
    for (const auto& entry : windows_entries)
        EXPECT_TRUE(fs::exists(qb::release::published_file(site, entry.sha))) << entry.name;
    EXPECT_EQ(sync(nginx.base()).status, 0);
    EXPECT_EQ(qb::test::read_file(data / "data" / "Mods" / "bf1942" / "Archives" / "bf1942.rfa"),
        "base archive, second edition");
}

TEST_F(PublishedRelease, nginx_answers_a_range_of_a_published_file_with_exactly_the_bytes_asked)
{
    ASSERT_EQ(publish().status, 0);
    auto entries = published_entries(linux_document);
    ASSERT_GE(entries.size(), 2u);
    const qb::update::File& client = entries[1];
    std::string content = qb::test::read_file(qb::release::published_file(site, client.sha));
    ASSERT_GT(content.size(), 1000u);
    Nginx nginx(site, folder.path() / "nginx");
    ASSERT_FALSE(nginx.base().empty());
    std::string url = nginx.base() + "/v1/releases/" + client.sha;

    qb::test::Probe whole = qb::test::probe(url);
    ASSERT_EQ(whole.result, CURLE_OK);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == content);
    EXPECT_EQ(whole.field("accept-ranges"), "bytes");
    // A strong tag: a weak one (W/"...") never matches an If-Range.
    std::string tag = whole.field("etag");
    EXPECT_EQ(tag.size() > 2 ? tag.front() : 0, '"') << tag;

    std::uint64_t size = content.size();
    std::uint64_t first = size / 3 + 1;
    std::string rest = qb::test::content_range(first, size - 1, size);
    std::string from = qb::test::range_from(first);
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
        std::string content_range;
        std::string body;
    };
    const Case cases[] = {
        {"the rest from an offset", {from}, 206, rest, content.substr(first)},
        {"while the tag is the file's", {from, "If-Range: " + tag}, 206, rest,
            content.substr(first)},
        {"once the tag is another", {from, R"(If-Range: "0-0")"}, 200, "", content},
        {"from the end", {qb::test::range_from(size)}, 416, "bytes */" + std::to_string(size), ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        qb::test::Probe answer = qb::test::probe(url, item.headers);
        EXPECT_EQ(answer.result, CURLE_OK);
        EXPECT_EQ(answer.status, item.status);
        EXPECT_EQ(answer.field("content-range"), item.content_range);
        if (item.status != 416) {
            EXPECT_TRUE(answer.body == item.body) << answer.body.size() << " bytes";
            EXPECT_EQ(answer.field("etag"), tag);
        }
    }
}

// How often a log names a file fetched again from its start, for whatever reason.
std::size_t restarts_in(const std::string& log)
{
    std::size_t count = 0;
    for (auto at = log.find("from the start"); at != std::string::npos;
         at = log.find("from the start", at + 1))
        ++count;
    return count;
}

TEST_F(PublishedRelease, a_part_an_earlier_run_kept_is_completed_with_one_range_request_to_nginx)
{
    const std::string content = add_archive("maps/resumed.rfa", 300 * 1024 + 17);
    ASSERT_EQ(publish().status, 0);
    const std::string path = "/v1/releases/" + sha256_hex(content);
    Nginx nginx(site, folder.path() / "nginx");
    ASSERT_FALSE(nginx.base().empty());
    fs::path archive = archives / "maps" / "resumed.rfa";
    fs::path partial = archive.parent_path() / qb::base::partial_name(sha256_hex(content));

    // A part as a cut run leaves it, ending at no round number; and one of the same length
    // whose bytes are not the file's, which only the whole digest can tell.
    const std::uint64_t size = content.size();
    const std::uint64_t kept = size * 2 / 5 + 3;
    std::string changed = content.substr(0, kept);
    changed[kept / 2] = static_cast<char>(changed[kept / 2] ^ 0x01);
    const std::string file = "file maps/resumed.rfa (" + std::to_string(size) + " bytes): ";
    const std::string going_on
        = file + "going on from the " + std::to_string(kept) + " bytes an earlier run kept";
    const Access rest {"bytes=" + std::to_string(kept) + "-", 206, size - kept};
    struct Case {
        const char* name;
        std::string part;
        // The one line saying the file was fetched again from its start, if it must be.
        std::string restart;
        // What nginx was asked for the archive, and what it sent.
        std::vector<Access> requests;
    };
    const Case cases[] = {
        {"the part a cut run kept", content.substr(0, kept), "", {rest}},
        {"a kept part with one byte changed", changed,
            file + "the pieces do not make the file; fetching it from the start",
            {rest, {"-", 200, size}}},
    };
    std::size_t asked_before = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(archive);
        write_bytes(partial, item.part);
        std::size_t logged_before = qb::test::read_file(log_file).size();

        auto run = sync(nginx.base());
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(qb::test::read_file(archive) == content);
        EXPECT_EQ(qb::test::temporary_files(install), std::vector<std::string> {});
        std::string log = log_since(logged_before);
        EXPECT_NE(log.find(going_on), std::string::npos) << log;
        if (!item.restart.empty()) {
            EXPECT_NE(log.find(item.restart), std::string::npos) << log;
        }
        EXPECT_EQ(restarts_in(log), item.restart.empty() ? 0u : 1u) << log;
        auto requests = nginx.requests_for(path, asked_before + item.requests.size());
        EXPECT_EQ(std::vector<Access>(
                      requests.begin() + std::min(asked_before, requests.size()), requests.end()),
            item.requests);
        asked_before = requests.size();
    }
}

TEST_F(PublishedRelease, a_run_killed_in_the_middle_of_an_archive_leaves_a_part_nginx_completes)
{
    const std::string content = add_archive("slow.rfa", 8 * 1024 * 1024);
    ASSERT_EQ(publish().status, 0);
    const std::string path = "/v1/releases/" + sha256_hex(content);
    // The whole file goes at 1 MB/s, so that the run is killed in the middle of it; the rest,
    // asked for with a range, goes at full speed.
    Nginx nginx(site, folder.path() / "nginx",
        {"  map $http_range $whole_file_rate { \"\" 1m; default 0; }\n",
            "    location = " + path + " { limit_rate $whole_file_rate; }\n"});
    ASSERT_FALSE(nginx.base().empty());
    fs::path partial = archives / qb::base::partial_name(sha256_hex(content));

    fs::path output = folder.path() / "killed.log";
    pid_t killed = qb::test::start_child(
        {launcher().string(), "--sync"}, environment(nginx.base()), output, install.string());
    ASSERT_GT(killed, 0);
    auto part_size = [&]() -> std::uint64_t {
        std::error_code error;
        std::uintmax_t size = fs::file_size(partial, error);
        return error ? 0 : size;
    };
    // Until the first bytes of the file are on disk, bounded.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && part_size() == 0)
        std::this_thread::sleep_for(10ms);
    ::kill(killed, SIGKILL);
    EXPECT_EQ(qb::test::wait_child(killed, 30s), 128 + SIGKILL);
    const std::uint64_t kept = part_size();
    ASSERT_GT(kept, 0u) << "the killed run kept no part: " << qb::test::read_file(output);
    ASSERT_LT(kept, content.size());
    EXPECT_FALSE(fs::exists(archives / "slow.rfa")) << "a part is never put in place";
    EXPECT_TRUE(qb::test::read_file(partial) == content.substr(0, kept));

    std::size_t logged_before = qb::test::read_file(log_file).size();
    auto resumed = sync(nginx.base());
    EXPECT_FALSE(resumed.timed_out);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(qb::test::read_file(archives / "slow.rfa") == content);
    EXPECT_EQ(qb::test::temporary_files(install), std::vector<std::string> {});
    std::string log = log_since(logged_before);
    EXPECT_NE(
        log.find("file slow.rfa (" + std::to_string(content.size()) + " bytes): going on from the "
            + std::to_string(kept) + " bytes an earlier run kept"),
        std::string::npos)
        << log;
    EXPECT_EQ(restarts_in(log), 0u) << log;

    // The killed run's plain request, cut after at least what it kept; then one range.
    auto requests = nginx.requests_for(path, 2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_GE(requests[0].body_bytes, kept);
    EXPECT_LT(requests[0].body_bytes, content.size());
    EXPECT_EQ(
        requests[1], (Access {"bytes=" + std::to_string(kept) + "-", 206, content.size() - kept}));
}

TEST_F(PublishedRelease, a_run_with_the_windows_launcher_alone_publishes_what_it_always_did)
{
    // What `sign` writes for the same files, which is what a publishing run given only the
    // Windows launcher wrote before there was a Linux document.
    fs::path signed_document = folder.path() / "signed.json";
    auto signed_run = qb::test::run_child(
        {QB_RELEASE_TOOL, "sign", "--key", development_key_file(), "--launcher",
            (dist / "quellbrand.exe").string(), "--client", (dist / "bf_client").string(),
            "--archives", (dist / "Archives").string(), "--out", signed_document.string()},
        qb::test::clean_environment(), 60s);
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;

    auto published = publish(false);
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(published.out.find("Published 5 entries signed with public key "), std::string::npos)
        << published.out;
    EXPECT_NE(published.out.find("(5 files written, 0 already there)"), std::string::npos)
        << published.out;
    EXPECT_EQ(qb::test::read_file(qb::release::published_document(site, windows)),
        qb::test::read_file(signed_document));
    std::vector<std::string> expected = {"v1/releases.json"};
    for (const auto& entry : published_entries(windows))
        expected.push_back("v1/releases/" + entry.sha);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(site_files(), expected);

    // Such a host has no release for Linux: the Linux launcher changes nothing and says so, and
    // the check tells the operator.
    Nginx nginx(site, folder.path() / "nginx");
    ASSERT_FALSE(nginx.base().empty());
    auto refused = sync(nginx.base());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_FALSE(fs::exists(install / "Quellbrand" / "bin"));
    EXPECT_FALSE(fs::exists(install / "Quellbrand" / "data"));
    EXPECT_EQ(qb::test::temporary_files(install), std::vector<std::string> {});
    auto client = qb::net::make_client();
    ASSERT_TRUE(client.ok()) << client.error();
    auto linux_release = qb::update::load_release(
        **client, nginx.base(), development_public_hex(), linux_document);
    ASSERT_FALSE(linux_release.ok());
    EXPECT_EQ(linux_release.error(), "This host publishes no release for Linux");

    auto checked = check(nginx.base(), development_public_hex());
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("ok   launcher\n"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err,
        "quellbrand-release: The Linux release at " + nginx.base()
            + " cannot be installed: This host publishes no release for Linux\n");
}

TEST_F(PublishedRelease, check_names_every_file_that_differs_the_document_it_is_in_and_what_differs)
{
    ASSERT_EQ(publish().status, 0);
    auto windows_entries = published_entries(windows);
    auto linux_entries = published_entries(linux_document);
    ASSERT_EQ(windows_entries.size(), 5u);
    auto served = [&](const std::vector<qb::update::File>& entries, std::string_view name) {
        for (const auto& entry : entries) {
            if (entry.name == name)
                return qb::release::published_file(site, entry.sha);
        }
        ADD_FAILURE() << "no entry " << name;
        return fs::path();
    };

    struct Tampering {
        const char* name;
        // The documents that name the tampered file.
        std::vector<const char*> documents;
        fs::path path;
        std::string content; // empty: the file is removed
        std::string reported;
    };
    std::string client = qb::test::read_file(served(windows_entries, "client"));
    std::string changed_client = client;
    changed_client[changed_client.size() / 2] ^= 0x20;
    const Tampering cases[] = {
        {"launcher", {"Windows"}, served(windows_entries, "launcher"), "cut",
            "served 3 bytes, the release lists "},
        {"launcher", {"Linux"}, served(linux_entries, "launcher"), "",
            "HTTP status client error (404"},
        {"client", {"Windows", "Linux"}, served(windows_entries, "client"), changed_client,
            "served content has SHA-256 " + sha256_hex(changed_client) + ", the release lists "},
        {"bf1942.rfa", {"Windows", "Linux"}, served(windows_entries, "bf1942.rfa"), "base archive",
            "served 12 bytes, the release lists 20"},
        {"Objects.rfa", {"Windows", "Linux"}, served(windows_entries, "Objects.rfa"),
            "objects archive content, and more", "served more than the 23 bytes the release lists"},
    };
    for (const Tampering& item : cases) {
        if (item.content.empty())
            fs::remove(item.path);
        else
            write_bytes(item.path, item.content);
    }

    Nginx nginx(site, folder.path() / "nginx");
    ASSERT_FALSE(nginx.base().empty());
    auto checked = check(nginx.base(), development_public_hex());
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("ok   maps/el_alamein_night.rfa\n"), std::string::npos)
        << checked.out;
    std::size_t lines = 0;
    for (const Tampering& item : cases) {
        for (const char* system : item.documents) {
            SCOPED_TRACE(std::string(item.name) + " of the " + system + " release");
            ++lines;
            std::string start = "BAD  " + std::string(item.name) + " (";
            std::string of = ") of the " + std::string(system) + " release: ";
            bool found = false;
            for (std::size_t at = checked.out.find(start); at != std::string::npos && !found;
                 at = checked.out.find(start, at + 1)) {
                std::string line = checked.out.substr(at, checked.out.find('\n', at) - at);
                found = line.find(of) != std::string::npos
                    && line.find(item.reported) != std::string::npos;
            }
            EXPECT_TRUE(found) << checked.out;
        }
    }
    EXPECT_EQ(lines, 8u);
    EXPECT_NE(checked.out.find("8 of 10 files differ from their signed release"), std::string::npos)
        << checked.out;

    // What the check predicts is what a player's launcher meets.
    auto refused_install = sync(nginx.base());
    EXPECT_EQ(refused_install.status, 1) << refused_install.err;

    // A document that does not verify is reported as the launcher would refuse it, and so is
    // each of them.
    auto foreign = check(nginx.base(), std::string(64, 'a'));
    EXPECT_EQ(foreign.status, 1);
    for (const char* system : {"Windows", "Linux"}) {
        EXPECT_NE(foreign.err.find("The " + std::string(system) + " release at " + nginx.base()
                      + " cannot be installed: Invalid update signature"),
            std::string::npos)
            << foreign.err;
    }
    std::string document
        = qb::test::read_file(qb::release::published_document(site, linux_document));
    document[document.find("launcher") + 2] = 'U';
    write_bytes(qb::release::published_document(site, linux_document), document);
    auto tampered = check(nginx.base(), development_public_hex());
    EXPECT_EQ(tampered.status, 1);
    EXPECT_EQ(tampered.err,
        "quellbrand-release: The Linux release at " + nginx.base()
            + " cannot be installed: Invalid update signature\n");

    // A host that does not answer at all fails the check too.
    auto nobody_there
        = check("http://127.0.0.1:" + std::to_string(free_port()), development_public_hex());
    EXPECT_EQ(nobody_there.status, 1);
    EXPECT_NE(nobody_there.err.find("cannot be installed: "), std::string::npos)
        << nobody_there.err;
}

} // namespace
