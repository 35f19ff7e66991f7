// The HTTPS client against real servers on 127.0.0.1: cpp-httplib for well-behaved answers,
// raw sockets where a server has to misbehave in a way httplib cannot (stall before answering,
// pace a body, reset a connection). The same tests run for the Windows build under Wine, where
// the client is curl with Schannel and winsock.

#include "../support/temp_folder.h"
#include "net/http.h"
#include "update/release_fetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iostream>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// The few socket calls the raw servers below make, in each system's form. httplib names the
// socket type (socket_t, INVALID_SOCKET) for both and starts Winsock when the program starts.
#ifdef _WIN32
constexpr int k_no_wait = 0;
constexpr int k_no_signal = 0;

socket_t open_tcp_socket(bool nonblocking = false)
{
    socket_t socket = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    if (socket != INVALID_SOCKET && nonblocking)
        ::ioctlsocket(socket, FIONBIO, &on);
    return socket;
}
void close_socket(socket_t socket)
{
    ::closesocket(socket);
}
socket_t accept_connection(socket_t listener)
{
    return ::accept(listener, nullptr, nullptr);
}
bool wait_readable(socket_t socket, std::chrono::milliseconds limit)
{
    WSAPOLLFD watch {socket, POLLIN, 0};
    return ::WSAPoll(&watch, 1, static_cast<int>(limit.count())) > 0;
}
std::string socket_error()
{
    return "winsock error " + std::to_string(::WSAGetLastError());
}
void set_variable(const char* name, const std::string& value)
{
    ::_putenv_s(name, value.c_str());
}
// An empty value removes the variable, from the C runtime and from the process's environment.
void unset_variable(const char* name)
{
    ::_putenv_s(name, "");
}
#else
constexpr int k_no_wait = MSG_DONTWAIT;
constexpr int k_no_signal = MSG_NOSIGNAL;

socket_t open_tcp_socket(bool nonblocking = false)
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}
void close_socket(socket_t socket)
{
    ::close(socket);
}
socket_t accept_connection(socket_t listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
bool wait_readable(socket_t socket, std::chrono::milliseconds limit)
{
    pollfd watch {socket, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(limit.count())) > 0;
}
std::string socket_error()
{
    return std::strerror(errno);
}
void set_variable(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}
void unset_variable(const char* name)
{
    ::unsetenv(name);
}
#endif

long receive_some(socket_t socket, char* buffer, std::size_t size, int flags = 0)
{
    return static_cast<long>(::recv(socket, buffer, static_cast<int>(size), flags));
}
long send_some(socket_t socket, std::string_view bytes)
{
    return static_cast<long>(
        ::send(socket, bytes.data(), static_cast<int>(bytes.size()), k_no_signal));
}

// The client takes proxies from the environment; these tests must reach 127.0.0.1 directly
// whatever the machine running them has set.
const bool g_without_proxies = [] {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unset_variable(name);
    return true;
}();

// Bytes that depend on their position, so that a lost, repeated or reordered piece shows.
std::string pattern(std::size_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t at = offset + i;
        bytes[i] = static_cast<char>((at * 2654435761u) >> 13);
    }
    return bytes;
}

// A cpp-httplib server (plain or TLS) listening on 127.0.0.1 on a port of its own, served from
// a thread of its own.
class LocalServer {
public:
    explicit LocalServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : m_server(std::move(server))
    {
        m_server->set_keep_alive_timeout(1);
    }
    ~LocalServer() { stop(); }

    httplib::Server& operator*() { return *m_server; }
    httplib::Server* operator->() { return m_server.get(); }

    void start()
    {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() only reaches a server whose loop runs.
        for (int i = 0; i < 500 && !m_server->is_running(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(m_server->is_running());
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string url(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A body streamed by the server that remembers how far it got and whether the client went away.
struct StreamRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t sent = 0;
    bool ended = false;
    bool client_gone = false;

    bool wait_for_end(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return ended; });
    }
};

constexpr std::size_t k_big_size = 8 * 1024 * 1024 + 12345;
constexpr std::size_t k_endless_size = 512 * 1024 * 1024;

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_big = pattern(0, k_big_size);
        auto& server = *m_server;
        server.Get("/big", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_big, "application/octet-stream");
        });
        server.Get(
            R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
                response.status = std::stoi(request.matches[1]);
                if (request.get_param_value("body") != "none")
                    response.set_content("the error answer's own body", "text/plain");
            });
        server.Get(
            R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
                response.status = std::stoi(request.matches[1]);
                response.set_header("Location", "/target");
                response.set_content("moved elsewhere", "text/plain");
            });
        server.Get("/target", [this](const httplib::Request&, httplib::Response& response) {
            ++m_target_hits;
            response.set_content("the redirect's target", "text/plain");
        });
        server.Get(
            "/headers", [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(m_headers_mutex);
                m_headers = request.headers;
                response.set_content("ok", "text/plain");
            });
        // The big body again with an entity tag, answered in part as the server library does
        // by itself for a Range request (206 and a Content-Range).
        server.Get("/tagged", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_headers_mutex);
                m_headers = request.headers;
            }
            response.set_header("ETag", "\"v1\"");
            response.set_content(m_big, "application/octet-stream");
        });
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(k_endless_size, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::string piece = pattern(offset, 65536);
                    bool written = sink.write(piece.data(), piece.size());
                    std::lock_guard lock(m_endless.mutex);
                    if (written) {
                        m_endless.sent += piece.size();
                    } else {
                        m_endless.client_gone = true;
                        m_endless.ended = true;
                        m_endless.changed.notify_all();
                    }
                    return written;
                });
        });
        m_server.start();

        auto client = qb::net::make_client();
        ASSERT_TRUE(client.ok()) << client.error();
        m_client = std::move(client.value());
    }

    void TearDown() override
    {
        // The client first, so that its open connections close.
        m_client.reset();
        m_server.stop();
    }

    // GET through the fixture's client, keeping every chunk the sink was given.
    struct Answer {
        qb::Result<long> status = qb::fail("not run");
        std::string body;
        std::size_t chunks = 0;
    };
    Answer get(const std::string& url, qb::net::Client* client = nullptr,
        std::chrono::seconds timeout = 20s)
    {
        Answer answer;
        answer.status
            = (client ? client : m_client.get())->get(url, timeout, [&](std::string_view chunk) {
                  answer.body += chunk;
                  ++answer.chunks;
                  return true;
              });
        return answer;
    }

    LocalServer m_server;
    std::unique_ptr<qb::net::Client> m_client;
    std::string m_big;
    std::atomic<int> m_target_hits {0};
    std::mutex m_headers_mutex;
    httplib::Headers m_headers;
    StreamRecord m_endless;
};

TEST_F(HttpClient, a_large_body_is_streamed_intact)
{
    Answer answer = get(m_server.url("/big"));
    ASSERT_TRUE(answer.status.ok()) << answer.status.error();
    EXPECT_EQ(*answer.status, 200);
    EXPECT_EQ(answer.body.size(), m_big.size());
    EXPECT_TRUE(answer.body == m_big);
    // Streamed as it arrives, not handed over in one piece at the end.
    EXPECT_GT(answer.chunks, 1u);
}

TEST_F(HttpClient, error_statuses_fail_without_reaching_the_sink)
{
    struct Case {
        int status;
        const char* query;
        const char* expected;
    };
    const Case cases[] = {
        {400, "", "HTTP status client error (400 Bad Request) for url (%s)"},
        {404, "", "HTTP status client error (404 Not Found) for url (%s)"},
        {404, "?body=none", "HTTP status client error (404 Not Found) for url (%s)"},
        {499, "", "HTTP status client error (499 <unknown status code>) for url (%s)"},
        {500, "", "HTTP status server error (500 Internal Server Error) for url (%s)"},
        {503, "?body=none", "HTTP status server error (503 Service Unavailable) for url (%s)"},
        {599, "", "HTTP status server error (599 <unknown status code>) for url (%s)"},
    };
    for (const Case& c : cases) {
        std::string url = m_server.url("/status/" + std::to_string(c.status) + c.query);
        SCOPED_TRACE(url);
        Answer answer = get(url);
        ASSERT_FALSE(answer.status.ok());
        std::string expected = c.expected;
        expected.replace(expected.find("%s"), 2, url);
        EXPECT_EQ(answer.status.error(), expected);
        EXPECT_EQ(answer.chunks, 0u);
    }
}

TEST_F(HttpClient, statuses_below_400_are_answers_like_any_other)
{
    for (int status : {301, 302, 399}) {
        SCOPED_TRACE(status);
        Answer answer = get(m_server.url("/redirect/" + std::to_string(status)));
        ASSERT_TRUE(answer.status.ok()) << answer.status.error();
        EXPECT_EQ(*answer.status, status);
        EXPECT_EQ(answer.body, "moved elsewhere");
    }
    EXPECT_EQ(m_target_hits, 0) << "a redirect was followed";
}

TEST_F(HttpClient, the_request_carries_no_header_of_the_launchers_own)
{
    Answer answer = get(m_server.url("/headers"));
    ASSERT_TRUE(answer.status.ok()) << answer.status.error();

    std::multimap<std::string, std::string> sent;
    std::lock_guard lock(m_headers_mutex);
    for (const auto& [name, value] : m_headers) {
        // httplib files the connection's addresses among the headers.
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR"
            && name != "LOCAL_PORT")
            sent.emplace(name, value);
    }
    // What libcurl sends by itself: no User-Agent, no Accept-Encoding, nothing else.
    std::multimap<std::string, std::string> expected {
        {"Host", m_server.url("").substr(7)},
        {"Accept", "*/*"},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(HttpClient, a_limited_read_stops_the_transfer_at_the_limit)
{
    struct Case {
        const char* path;
        std::size_t limit;
        std::size_t expected;
    };
    const Case cases[] = {
        {"/big", 1, 1},
        {"/big", 100000, 100000},
        {"/big", k_big_size, k_big_size},
        {"/big", k_big_size + 1, k_big_size},
        {"/endless", 1024 * 1024, 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        auto body = qb::net::get_limited(*m_client, m_server.url(c.path), 20s, c.limit);
        ASSERT_TRUE(body.ok()) << body.error();
        EXPECT_EQ(body->size(), c.expected);
        EXPECT_TRUE(*body == pattern(0, c.expected));
    }

    // The server saw the client go away long before the end of its body.
    ASSERT_TRUE(m_endless.wait_for_end(10s)) << "the endless body was never cut";
    std::lock_guard lock(m_endless.mutex);
    EXPECT_TRUE(m_endless.client_gone);
    EXPECT_LT(m_endless.sent, k_endless_size / 4);
}

TEST_F(HttpClient, one_client_serves_successive_requests)
{
    // State of one request (a stop, a failure) must not leak into the next on the same handle.
    auto limited = qb::net::get_limited(*m_client, m_server.url("/big"), 20s, 10);
    ASSERT_TRUE(limited.ok()) << limited.error();
    Answer failed = get(m_server.url("/status/404"));
    EXPECT_FALSE(failed.status.ok());
    Answer whole = get(m_server.url("/big"));
    ASSERT_TRUE(whole.status.ok()) << whole.status.error();
    EXPECT_EQ(whole.body.size(), k_big_size);
    Answer redirect = get(m_server.url("/redirect/302"));
    ASSERT_TRUE(redirect.status.ok()) << redirect.status.error();
    EXPECT_EQ(*redirect.status, 302);
}

TEST_F(HttpClient, a_range_request_asks_for_the_rest_and_tells_the_head_first)
{
    struct Case {
        const char* what;
        qb::net::Range range;
        // The request's Range and If-Range fields as the server saw them ("" for none).
        const char* sent_range;
        const char* sent_if_range;
        long status;
        std::string content_range;
    };
    const std::string size = std::to_string(k_big_size);
    const Case cases[] = {
        {"from an offset", {1000, "\"v1\""}, "bytes=1000-", "\"v1\"", 206,
            "bytes 1000-" + std::to_string(k_big_size - 1) + "/" + size},
        {"from the last byte", {k_big_size - 1, ""}, "bytes=8400952-", "", 206,
            "bytes 8400952-8400952/" + size},
        {"from zero: a plain request", {0, "\"v1\""}, "", "", 200, ""},
        {"a tag that could start a header line of its own is not sent", {5, "\"x\"\r\nX-A: b"},
            "bytes=5-", "", 206, "bytes 5-" + std::to_string(k_big_size - 1) + "/" + size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qb::net::AnswerHead> heads;
        std::string body;
        bool body_before_head = false;
        auto status = m_client->get_range(
            m_server.url("/tagged"), c.range, 20s,
            [&](const qb::net::AnswerHead& head) {
                heads.push_back(head);
                return true;
            },
            [&](std::string_view chunk) {
                body_before_head = body_before_head || heads.empty();
                body += chunk;
                return true;
            });
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(*status, c.status);
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].status, c.status);
        EXPECT_EQ(heads[0].content_range, c.content_range);
        EXPECT_EQ(heads[0].etag, "\"v1\"");
        EXPECT_FALSE(body_before_head);
        std::size_t from = static_cast<std::size_t>(c.range.offset);
        EXPECT_TRUE(body == pattern(from, k_big_size - from)) << body.size();

        std::lock_guard lock(m_headers_mutex);
        auto field = [&](const char* name) {
            auto found = m_headers.find(name);
            return found == m_headers.end() ? std::string() : found->second;
        };
        EXPECT_EQ(field("Range"), c.sent_range);
        EXPECT_EQ(field("If-Range"), c.sent_if_range);
        EXPECT_EQ(m_headers.count("X-A"), 0u);
    }

    // A head the caller refuses stops the transfer before any of the body; an error answer is
    // told and fails as ever; the next plain request on the same client asks for everything.
    std::size_t chunks = 0;
    auto refused = m_client->get_range(
        m_server.url("/tagged"), {1000, ""}, 20s,
        [](const qb::net::AnswerHead& head) { return head.status == 200; },
        [&](std::string_view) {
            ++chunks;
            return true;
        });
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(*refused, 206);
    EXPECT_EQ(chunks, 0u);

    long told = 0;
    auto missing = m_client->get_range(
        m_server.url("/status/416?body=none"), {1000, ""}, 20s,
        [&](const qb::net::AnswerHead& head) {
            told = head.status;
            return true;
        },
        [](std::string_view) { return true; });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(told, 416);
    EXPECT_NE(missing.error().find("416"), std::string::npos) << missing.error();

    Answer whole = get(m_server.url("/tagged"));
    ASSERT_TRUE(whole.status.ok()) << whole.status.error();
    EXPECT_EQ(*whole.status, 200);
    EXPECT_EQ(whole.body.size(), k_big_size);
    std::lock_guard lock(m_headers_mutex);
    EXPECT_EQ(m_headers.count("Range"), 0u);
}

TEST_F(HttpClient, an_exception_from_the_sink_reaches_the_caller)
{
    auto throwing = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
    EXPECT_THROW(
        {
            auto status = m_client->get(m_server.url("/big"), 20s, throwing);
            (void)status;
        },
        std::runtime_error);
    Answer after = get(m_server.url("/big"));
    ASSERT_TRUE(after.status.ok()) << after.status.error();
    EXPECT_EQ(after.body.size(), k_big_size);
}

TEST_F(HttpClient, only_http_and_https_are_spoken)
{
    for (std::string url :
        {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/x"}) {
        SCOPED_TRACE(url);
        Answer answer = get(url);
        ASSERT_FALSE(answer.status.ok());
        EXPECT_EQ(answer.status.error().rfind("Unsupported protocol", 0), 0u)
            << answer.status.error();
        EXPECT_EQ(answer.chunks, 0u);
    }
}

// A listening socket on 127.0.0.1 that is never accepted from: the kernel completes the
// connection, and then nothing ever answers.
class SilentSocket {
public:
    SilentSocket()
    {
        m_fd = open_tcp_socket();
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd == INVALID_SOCKET
            || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1: " << socket_error();
        m_port = ntohs(address.sin_port);
    }
    ~SilentSocket() { close(); }
    void close()
    {
        if (m_fd != INVALID_SOCKET)
            close_socket(m_fd);
        m_fd = INVALID_SOCKET;
    }
    socket_t fd() const { return m_fd; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    socket_t m_fd = INVALID_SOCKET;
    int m_port = 0;
};

// How a PacedHost answers: the head of a 200 answer announcing `length` body bytes, then
// `pieces` pieces of `piece` bytes of the pattern with `gap` before each but the first, then
// silence. With `answers` false it reads the request and never answers at all.
struct Pacing {
    bool answers = true;
    std::size_t length = 0;
    std::size_t piece = 0;
    std::size_t pieces = 0;
    std::chrono::milliseconds gap {0};
};

// Serves one connection at the pace it is given, from a thread of its own. Every wait ends when
// the client hangs up, when the host is dropped, or two minutes after it was made, so that a
// failing test cannot leave it behind.
class PacedHost {
public:
    explicit PacedHost(Pacing pacing)
        : m_pacing(pacing)
        , m_thread([this] { serve(); })
    {
    }
    ~PacedHost()
    {
        m_dropped = true;
        m_thread.join();
    }
    PacedHost(const PacedHost&) = delete;
    PacedHost& operator=(const PacedHost&) = delete;

    std::string url(const std::string& path) const { return m_listener.url(path); }

private:
    bool out_of_time() const { return m_dropped || std::chrono::steady_clock::now() >= m_deadline; }

    // Waits until `fd` can be read; false when the host's time is up first.
    bool readable(socket_t socket) const
    {
        while (!out_of_time()) {
            if (wait_readable(socket, 50ms))
                return true;
        }
        return false;
    }

    // Lets `span` pass on the open connection; false when the client hangs up or the host's
    // time is up first.
    bool rest(socket_t connection, std::chrono::milliseconds span) const
    {
        auto until = std::chrono::steady_clock::now() + span;
        while (!out_of_time()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return true;
            if (wait_readable(connection, std::min(left, 50ms))) {
                char buffer[4096];
                if (receive_some(connection, buffer, sizeof buffer, k_no_wait) <= 0)
                    return false;
            }
        }
        return false;
    }

    static bool send_all(socket_t connection, std::string_view bytes)
    {
        while (!bytes.empty()) {
            long sent = send_some(connection, bytes);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void serve()
    {
        if (!readable(m_listener.fd()))
            return;
        socket_t connection = accept_connection(m_listener.fd());
        if (connection == INVALID_SOCKET)
            return;
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && readable(connection)) {
            char buffer[4096];
            long got = receive_some(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (m_pacing.answers) {
            bool open = send_all(connection,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_pacing.length)
                    + "\r\n\r\n");
            for (std::size_t i = 0; open && i < m_pacing.pieces; ++i)
                open = (i == 0 || rest(connection, m_pacing.gap))
                    && send_all(connection, pattern(i * m_pacing.piece, m_pacing.piece));
        }
        // Silence until the client gives up.
        rest(connection, std::chrono::minutes(2));
        close_socket(connection);
    }

    const Pacing m_pacing;
    SilentSocket m_listener;
    const std::chrono::steady_clock::time_point m_deadline
        = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::atomic<bool> m_dropped {false};
    std::thread m_thread;
};

TEST_F(HttpClient, a_request_that_receives_nothing_fails_after_the_stall_limit)
{
    auto client = qb::net::make_client({.stall_limit = 1s});
    ASSERT_TRUE(client.ok()) << client.error();

    struct Case {
        const char* what;
        Pacing pacing;
        std::chrono::seconds total;
        std::size_t body;
    };
    const Case cases[] = {
        // Waiting for the answer's headers counts as much as waiting in the middle of a body.
        {"a file request that is never answered", {.answers = false}, qb::net::k_no_total_limit, 0},
        {"a file whose head came but no body", {.length = 1000}, qb::net::k_no_total_limit, 0},
        {"a file whose body stops coming", {.length = 1000000, .piece = 100000, .pieces = 1},
            qb::net::k_no_total_limit, 100000},
        // A request with a total limit of its own is cut off by a shorter stall limit too.
        {"a release document that stops coming", {.length = 100000, .piece = 1000, .pieces = 1},
            qb::update::k_release_timeout, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacedHost host(c.pacing);
        auto started = std::chrono::steady_clock::now();
        Answer answer = get(host.url("/v1/releases/abc"), client->get(), c.total);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer.status.ok());
        EXPECT_EQ(answer.status.error(), "Timeout was reached: Nothing arrived for 1 second");
        EXPECT_TRUE(answer.body == pattern(0, c.body)) << answer.body.size() << " bytes";
        // Never before a whole stall limit of silence.
        EXPECT_GE(took, 1s);
        std::cout << "[ took     ] " << c.what << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    }
}

TEST_F(HttpClient, a_transfer_that_keeps_moving_is_never_cut)
{
    // Each host falls silent for less than the stall limit at a time, but the transfer as a
    // whole lasts several stall limits. The first case is a launcher's minute and a host that
    // sends one byte every two seconds, with the minute shortened to four seconds: it moves at
    // half a byte per second, which a check of the average speed (libcurl's "Less than 1
    // bytes/sec") takes for a stall.
    struct Case {
        const char* what;
        std::chrono::milliseconds stall_limit;
        Pacing pacing;
    };
    const Case cases[] = {
        {"a byte every 2 s for 10 s under a 4 s limit", 4s,
            {.length = 6, .piece = 1, .pieces = 6, .gap = 2s}},
        {"16 bytes every 300 ms for 4 s under a 1 s limit", 1s,
            {.length = 16 * 14, .piece = 16, .pieces = 14, .gap = 300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = qb::net::make_client({.stall_limit = c.stall_limit});
        ASSERT_TRUE(client.ok()) << client.error();
        PacedHost host(c.pacing);
        auto started = std::chrono::steady_clock::now();
        Answer answer = get(host.url("/v1/releases/abc"), client->get(), qb::net::k_no_total_limit);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer.status.ok()) << answer.status.error();
        EXPECT_EQ(*answer.status, 200);
        EXPECT_TRUE(answer.body == pattern(0, c.pacing.length)) << answer.body.size() << " bytes";
        // The host's pace, not a measurement of the client: it shows that the transfer outlasted
        // the stall limit twice over.
        EXPECT_GE(took, 2 * c.stall_limit);
        std::cout << "[ took     ] " << c.what << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    }
}

TEST_F(HttpClient, the_release_document_stops_at_its_total_limit_while_bytes_trickle)
{
    auto client = qb::net::make_client({.stall_limit = 1s});
    ASSERT_TRUE(client.ok()) << client.error();
    // 16 bytes every 300 ms for a minute: never a stall, and never the whole document.
    PacedHost host({.length = 1000000, .piece = 16, .pieces = 200, .gap = 300ms});

    auto started = std::chrono::steady_clock::now();
    auto body = qb::net::get_limited(
        *client->get(), host.url("/v1/releases"), qb::update::k_release_timeout, 1024 * 1024);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().rfind("Timeout was reached: Operation timed out after ", 0), 0u)
        << body.error();
    // The real 20 seconds, with generous room on both sides.
    EXPECT_GE(took, 15s);
    EXPECT_LT(took, 50s);
    std::cout << "[ took     ] "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(HttpClient, a_connection_that_cannot_be_established_runs_into_the_connect_time_out)
{
    // A listener whose queue of finished connections is full: Linux drops further connection
    // requests, so the client's connect never completes. Under Wine the sockets are the Linux
    // host's, so the same holds there; Windows itself would refuse the connection instead.
    SilentSocket listener;
    ASSERT_EQ(::listen(listener.fd(), 0), 0);
    std::vector<socket_t> fillers;
    for (int i = 0; i < 4; ++i) {
        socket_t fd = open_tcp_socket(true);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);

    auto client = qb::net::make_client({.connect_timeout = 300ms});
    ASSERT_TRUE(client.ok()) << client.error();
    auto started = std::chrono::steady_clock::now();
    Answer answer = get(listener.url("/v1/releases"), client->get());
    auto took = std::chrono::steady_clock::now() - started;
    for (socket_t fd : fillers)
        close_socket(fd);

    ASSERT_FALSE(answer.status.ok());
    EXPECT_EQ(answer.status.error().rfind("Timeout was reached: ", 0), 0u) << answer.status.error();
    // The request's 20 seconds and the stall limit's minute cannot have ended it; the 300 ms
    // did.
    EXPECT_LT(took, 5s);
}

TEST_F(HttpClient, a_closed_port_is_refused_with_curls_description)
{
    SilentSocket socket;
    int port = socket.port();
    socket.close();
    Answer answer = get("http://127.0.0.1:" + std::to_string(port) + "/v1/releases");
    ASSERT_FALSE(answer.status.ok());
    const std::string& text = answer.status.error();
    EXPECT_EQ(text.rfind("Couldn't connect to server: Failed to connect to 127.0.0.1 port "
                      + std::to_string(port),
                  0),
        0u)
        << text;
}

// Accepts one connection, answers with the headers of a long body and part of it, then ends
// the connection: with a reset (SO_LINGER 0) or with an orderly close.
void serve_a_broken_body(socket_t listener, bool reset)
{
    socket_t connection = accept_connection(listener);
    if (connection == INVALID_SOCKET)
        return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        long got = receive_some(connection, buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + pattern(0, 100000);
    long sent = send_some(connection, answer);
    (void)sent;
    // Let the bytes reach the client before the connection goes.
    std::this_thread::sleep_for(100ms);
    if (reset) {
        linger option {1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
            sizeof option);
    }
    close_socket(connection);
}

TEST_F(HttpClient, a_connection_that_breaks_mid_body_fails)
{
    // curl's description, then its detail for this transfer.
    struct Case {
        bool reset;
        const char* description;
        const char* detail;
    };
    // Under Wine 8 a reset reaches curl as an orderly end ("Transferred a partial file"): a
    // non-blocking socket that select finds readable after a reset reads 0 bytes there, where a
    // blocking one fails with WSAECONNRESET. The reset case would test Wine, not the client.
    const Case cases[] = {
#ifndef _WIN32
        {true, "Failure when receiving data from the peer: ", "Connection reset by peer"},
#endif
        {false, "Transferred a partial file: ", "900000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "closed");
        SilentSocket listener;
        std::thread server(serve_a_broken_body, listener.fd(), c.reset);
        Answer answer = get(listener.url("/v1/releases/abc"));
        server.join();
        ASSERT_FALSE(answer.status.ok());
        const std::string& text = answer.status.error();
        EXPECT_EQ(text.rfind(c.description, 0), 0u) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        // The failure came in the middle of the body, after the sink had seen part of it.
        EXPECT_GT(answer.body.size(), 0u);
        EXPECT_LT(answer.body.size(), 1000000u);
    }
}

TEST_F(HttpClient, proxies_come_from_the_environment)
{
    LocalServer proxy;
    std::mutex mutex;
    std::string target;
    proxy->Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        target = request.target;
        response.set_content("through the proxy", "text/plain");
    });
    proxy.start();

    set_variable("http_proxy", proxy.url(""));
    // A fresh client, so that nothing is left over from a direct connection.
    auto client = qb::net::make_client();
    ASSERT_TRUE(client.ok()) << client.error();
    Answer answer = get("http://updates.example.invalid/v1/releases", client->get());
    unset_variable("http_proxy");

    ASSERT_TRUE(answer.status.ok()) << answer.status.error();
    EXPECT_EQ(answer.body, "through the proxy");
    std::lock_guard lock(mutex);
    EXPECT_EQ(target, "http://updates.example.invalid/v1/releases");
}

// A key and a certificate for it, made in the test: self-signed, or issued by another test
// certificate. The extensions are OpenSSL configuration texts by NID.
struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    TestCertificate(const char* common_name, long serial,
        std::initializer_list<std::pair<int, const char*>> extensions,
        const TestCertificate* issuer = nullptr)
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        if (!make(common_name, serial, extensions, issuer)) {
            X509_free(certificate);
            certificate = nullptr;
        }
    }
    ~TestCertificate()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return text;
    }

    // The name OpenSSL looks the certificate up by in a certificate folder (SSL_CERT_DIR).
    std::string hashed_file_name() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
        return name;
    }

private:
    bool make(const char* common_name, long serial,
        std::initializer_list<std::pair<int, const char*>> extensions,
        const TestCertificate* issuer)
    {
        if (key == nullptr || certificate == nullptr || (issuer && !issuer->certificate))
            return false;
        X509* signer = issuer ? issuer->certificate : certificate;
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
        X509_set_issuer_name(certificate, X509_get_subject_name(signer));
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
        for (auto [nid, value] : extensions) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            if (extension == nullptr)
                return false;
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        return X509_sign(certificate, issuer ? issuer->key : key, EVP_sha256()) != 0;
    }
};

// Sets environment variables for as long as it lives, then puts back what was there before
// (a value, or nothing).
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name);
            m_saved.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
            set_variable(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                set_variable(it->first, *it->second);
            else
                unset_variable(it->first);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// The variables through which OpenSSL and the curl tool would take roots from outside; the
// launcher's client must ignore all of them.
ScopedEnvironment roots_from_environment(
    const std::filesystem::path& bundle, const std::filesystem::path& folder)
{
    return ScopedEnvironment({{"SSL_CERT_FILE", bundle.string()}, {"SSL_CERT_DIR", folder.string()},
        {"CURL_CA_BUNDLE", bundle.string()}});
}

// The addresses a TLS test reaches its server by. Schannel, the Windows build's TLS, fails a
// certificate issued for an IP address, so there the name alone is used: a refusal for the
// address would prove nothing about the roots.
std::vector<std::string> tls_urls(const LocalServer& server, const std::string& path)
{
    std::vector<std::string> urls {"https://localhost:" + std::to_string(server.port()) + path};
#ifndef _WIN32
    urls.push_back(server.url(path, "https"));
#endif
    return urls;
}

// The roots a control may be told to trust: a bundle file, and on Linux the certificate folder
// as well. Schannel reads a bundle file but has no certificate folder.
std::vector<std::filesystem::path> control_roots(
    const std::filesystem::path& bundle, const std::filesystem::path& folder)
{
#ifdef _WIN32
    (void)folder;
    return {bundle};
#else
    return {bundle, folder};
#endif
}

// A TLS server on 127.0.0.1 presenting `identity`, counting the requests that reach it.
std::unique_ptr<LocalServer> start_tls_server(
    const TestCertificate& identity, std::atomic<int>& requests)
{
    auto tls = std::make_unique<httplib::SSLServer>(identity.certificate, identity.key);
    if (!tls->is_valid())
        return nullptr;
    auto server = std::make_unique<LocalServer>(std::move(tls));
    (*server)->Get("/v1/releases", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content("{}", "application/json");
    });
    server->start();
    return server;
}

// The control: a plain libcurl handle that trusts exactly the roots of `roots`, a bundle file or
// a certificate folder, bounded in time.
CURLcode get_with_plain_curl(const std::string& url, const std::filesystem::path& roots)
{
    CURL* control = curl_easy_init();
    if (control == nullptr)
        return CURLE_FAILED_INIT;
    std::string path = roots.string();
    bool folder = std::filesystem::is_directory(roots);
    curl_easy_setopt(control, CURLOPT_URL, url.c_str());
    curl_easy_setopt(control, CURLOPT_CAINFO, folder ? nullptr : path.c_str());
    curl_easy_setopt(control, CURLOPT_CAPATH, folder ? path.c_str() : nullptr);
    curl_easy_setopt(control, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(control, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(
        control, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    CURLcode code = curl_easy_perform(control);
    curl_easy_cleanup(control);
    return code;
}

// The launcher's client must refuse `url` as a failed verification, not as a failure to load
// the built-in roots (which would read "Problem with the SSL CA cert"), and without a byte of
// body reaching the sink.
void expect_refused_by_the_launchers_client(const std::string& url)
{
    auto client = qb::net::make_client();
    ASSERT_TRUE(client.ok()) << client.error();
    std::size_t chunks = 0;
    auto status = (*client)->get(url, 20s, [&](std::string_view) {
        ++chunks;
        return true;
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("SSL peer certificate or SSH remote key was not OK: ", 0), 0u)
        << status.error();
    EXPECT_EQ(chunks, 0u);
}

// The launcher's client refuses `url` on its own, and also when the variables that point other
// programs at `bundle` and `folder` are set: it consults its built-in roots alone.
void expect_refused_with_and_without_the_roots_variables(const std::string& url,
    const std::filesystem::path& bundle, const std::filesystem::path& folder)
{
    {
        SCOPED_TRACE("plain");
        expect_refused_by_the_launchers_client(url);
    }
    {
        SCOPED_TRACE("with SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE");
        ScopedEnvironment environment = roots_from_environment(bundle, folder);
        expect_refused_by_the_launchers_client(url);
    }
}

TEST(HttpsClient, a_certificate_outside_the_built_in_roots_is_refused)
{
    // A self-signed certificate for this machine that could act as its own root: the only
    // reason to refuse it is that it is not among the trusted roots.
    TestCertificate identity("localhost", 1,
        {{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,keyCertSign,digitalSignature"}});
    ASSERT_NE(identity.certificate, nullptr) << "cannot make a test certificate";
    std::atomic<int> requests {0};
    auto server = start_tls_server(identity, requests);
    if (!server)
        GTEST_SKIP() << "cpp-httplib cannot run a TLS server with the generated certificate";

    qb::test::TempFolder folder;
    std::filesystem::path bundle = folder / "root.pem";
    qb::test::write_file(bundle, identity.pem());
    qb::test::write_file(folder / identity.hashed_file_name(), identity.pem());

    int trusted = 0;
    for (const std::string& url : tls_urls(*server, "/v1/releases")) {
        SCOPED_TRACE(url);
        // libcurl told to trust this very certificate accepts the connection, so the refusals
        // below come from the roots alone.
        for (const std::filesystem::path& roots : control_roots(bundle, folder.path())) {
            CURLcode control = get_with_plain_curl(url, roots);
            ASSERT_EQ(control, CURLE_OK) << roots << ": " << curl_easy_strerror(control);
            ASSERT_EQ(requests, ++trusted);
        }

        expect_refused_with_and_without_the_roots_variables(url, bundle, folder.path());
    }
    EXPECT_EQ(requests, trusted) << "a request reached the server through an untrusted connection";
}

TEST(HttpsClient, a_server_whose_ca_only_the_machines_bundle_adds_is_refused)
{
    // The form the bundle of a machine with a company CA has: the system bundle with one more
    // root appended.
    const std::filesystem::path machine_bundle = "/etc/ssl/certs/ca-certificates.crt";
    std::string machine_roots = qb::test::read_file(machine_bundle);
    ASSERT_NE(machine_roots.find("-----BEGIN CERTIFICATE-----"), std::string::npos)
        << machine_bundle << " holds no certificate";

    TestCertificate authority("Quellbrand test local CA", 1,
        {{NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,keyCertSign,cRLSign"}});
    TestCertificate identity("localhost", 2,
        {{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "serverAuth"}},
        &authority);
    ASSERT_NE(identity.certificate, nullptr) << "cannot make the test certificates";
    std::atomic<int> requests {0};
    auto server = start_tls_server(identity, requests);
    if (!server)
        GTEST_SKIP() << "cpp-httplib cannot run a TLS server with the generated certificate";

    qb::test::TempFolder folder;
    std::filesystem::path bundle = folder / "ca-certificates.crt";
    if (!machine_roots.empty() && machine_roots.back() != '\n')
        machine_roots += '\n';
    qb::test::write_file(bundle, machine_roots + authority.pem());
    qb::test::write_file(folder / authority.hashed_file_name(), authority.pem());

    // The certificate names both the name and the address; the server listens on 127.0.0.1
    // only.
    int trusted = 0;
    for (const std::string& url : tls_urls(*server, "/v1/releases")) {
        SCOPED_TRACE(url);
        // The controls: the machine's bundle alone does not trust the server, the bundle with
        // the local addition does, and so does the folder SSL_CERT_DIR names below. So the
        // addition is what the launcher must not pick up.
        CURLcode without = get_with_plain_curl(url, machine_bundle);
        ASSERT_EQ(without, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(without);
        for (const std::filesystem::path& roots : control_roots(bundle, folder.path())) {
            CURLcode with = get_with_plain_curl(url, roots);
            ASSERT_EQ(with, CURLE_OK) << roots << ": " << curl_easy_strerror(with);
            ASSERT_EQ(requests, ++trusted);
        }

        expect_refused_with_and_without_the_roots_variables(url, bundle, folder.path());
    }
    EXPECT_EQ(requests, trusted) << "a request reached the server through an untrusted connection";
}

} // namespace
