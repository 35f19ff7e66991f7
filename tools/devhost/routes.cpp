#include "routes.h"

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "shell/assets.h"
#include "shell/bridge.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <httplib.h>
#include <optional>
#include <regex>
#include <thread>

namespace qb::devhost {

namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* k_json_type = "application/json";
constexpr const char* k_cookie = "qb_session";

// Sets no-store because these answers change between polls and can carry tokens, so no cache may
// keep them.
void reply(Response& response, const Answer& answer)
{
    response.status = answer.status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json::write(answer.body), k_json_type);
}

// The request's sign-in: a bearer token from the launcher page, or the session cookie that a
// browser sign-in set. An unknown value simply signs nobody in.
std::string credential(const Request& request)
{
    std::string authorization = request.get_header_value("Authorization");
    if (to_ascii_lower(authorization.substr(0, 7)) == "bearer ")
        return authorization.substr(7);
    std::string cookies = request.get_header_value("Cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        std::string_view prefix = "qb_session=";
        if (pair.substr(0, prefix.size()) == prefix)
            return std::string(pair.substr(prefix.size()));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Quotes are
// covered as well, which lets the result stand inside an attribute value.
std::string escape_html(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The sign-in pages stand in for Discord's. They are small, self-contained and allow no
// script at all.
void html_page(Response& response, int status, std::string_view title, const std::string& body)
{
    // The title is escaped below, but `body` goes in as it is, so callers must run variable text
    // through `escape_html` first. The policy has to allow inline styles for the page's style
    // block, and posts to this host for the sign-in form.
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors "
        "'none'");
    std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>"
        + escape_html(title)
        + "</title><style>body{font-family:sans-serif;background:#0d1330;color:#e8eeff;"
          "display:grid;place-items:center;min-height:90vh}main{max-width:28rem}"
          "input,button{font-size:1rem;padding:.5rem}code{font-size:2rem;letter-spacing:.2rem;"
          "background:#1d2a66;padding:.5rem 1rem;display:inline-block}</style></head><body><main>"
        + body + "</main></body></html>\n";
    response.set_content(page, "text/html; charset=utf-8");
}

// The hidden field carries the `desktop` choice from the GET to the POST, which decides between a
// launcher code and a browser cookie.
void sign_in_form(Response& response, bool desktop)
{
    std::string body = "<h1>Quellbrand development sign-in</h1>"
                       "<p>This host has no Discord application. Pick a player name to sign in "
                       "as a development player.</p>"
                       "<form method=\"post\" action=\"/auth/start\">"
                       "<label>Player name <input name=\"name\" value=\"Dev Player\" "
                       "maxlength=\"32\"></label> ";
    if (desktop)
        body += R"(<input type="hidden" name="desktop" value="1">)";
    body += "<button type=\"submit\">Sign in</button></form>";
    html_page(response, 200, "Sign in", body);
}

// The strong entity tag of a file with this digest (hexadecimal): its first 16 digits, quoted.
std::string entity_tag(std::string_view digest)
{
    return '"' + std::string(digest.substr(0, 16)) + '"';
}

struct ByteRange {
    std::uint64_t first = 0;
    // Inclusive; past the end of the file when the range runs to its end.
    std::uint64_t last = UINT64_MAX;
};

// The one range a request asks for, when it is "bytes=first-" or "bytes=first-last" and any
// If-Range names `tag`. Other forms (several ranges, a suffix, a date in If-Range) get the whole
// file, as RFC 9110 allows a server to answer them.
std::optional<ByteRange> requested_range(const Request& request, const std::string& tag)
{
    static const std::regex single(R"(bytes=([0-9]{1,19})-([0-9]{0,19}))");
    std::string header = request.get_header_value("Range");
    std::smatch match;
    if (!std::regex_match(header, match, single))
        return std::nullopt;
    if (request.has_header("If-Range") && request.get_header_value("If-Range") != tag)
        return std::nullopt;
    auto number = [](const std::string& digits) {
        std::uint64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    };
    ByteRange range;
    range.first = number(match[1].str());
    if (match[2].length() > 0)
        range.last = number(match[2].str());
    if (range.last < range.first)
        return std::nullopt;
    return range;
}

// A file as a static web server sends it: with "Accept-Ranges: bytes" and its entity tag, the
// one range asked for with 206 and its Content-Range, or 416 when that range starts at or past
// the end. `digest` names the content; when empty it is computed. The file is read whole for
// each request: a development host publishes a few files of a few megabytes.
void send_file(const Request& request, Response& response, const std::filesystem::path& path,
    const std::string& content_type, std::string digest)
{
    auto content = base::read_file(path);
    if (!content) {
        reply(response, error_answer(404, "The file is no longer available on this host"));
        return;
    }
    if (digest.empty())
        digest = to_hex(crypto::sha256(*content));
    std::string tag = entity_tag(digest);
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", tag);
    std::uint64_t size = content->size();
    std::optional<ByteRange> range = requested_range(request, tag);
    if (range && range->first >= size) {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        reply(response, error_answer(416, "The range starts at or past the end of the file"));
        return;
    }
    response.set_header("Cache-Control", "no-store");
    if (!range) {
        response.set_content(*content, content_type);
        return;
    }
    std::uint64_t last = std::min(range->last, size - 1);
    response.status = 206;
    response.set_header("Content-Range",
        "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/"
            + std::to_string(size));
    response.set_content(content->substr(range->first, last - range->first + 1), content_type);
}

// The last form is an IPv4 loopback address as an IPv6 socket reports it.
bool is_loopback(const Request& request)
{
    return request.remote_addr == "127.0.0.1" || request.remote_addr == "::1"
        || request.remote_addr == "::ffff:127.0.0.1";
}

std::string reason_for(int status)
{
    switch (status) {
    case 400:
        return "Bad request";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "Request too large";
    case 414:
        return "Address too long";
    case 416:
        return "Range not satisfiable";
    default:
        return "HTTP status " + std::to_string(status);
    }
}

} // namespace

void install_routes(
    httplib::Server& server, Host& host, const Published& published, const RouteOptions& options)
{
    std::vector<std::string> origins = options.origins;
    for (const std::string& launcher : shell::launcher_origins()) {
        if (std::find(origins.begin(), origins.end(), launcher) == origins.end())
            origins.emplace_back(launcher);
    }
    auto allowed = [origins](const std::string& origin) {
        return std::find(origins.begin(), origins.end(), origin) != origins.end();
    };

    server.set_payload_max_length(std::size_t {1024} * 1024);

    if (options.log) {
        // Method, path and status only: tokens, cookies and codes never reach the log.
        server.set_logger([](const Request& request, const Response& response) {
            std::fprintf(stderr, "devhost: %s %s %d\n", request.method.c_str(),
                request.path.c_str(), response.status);
        });
    }

    server.set_pre_routing_handler([&host, allowed](const Request& request, Response& response) {
        // cpp-httplib 0.11 applies the ranges it parsed to every answer by itself (206 for a
        // handler that sets no status, the body cut down, and for a range past the end a
        // Content-Range that ends before it starts), even to error answers. The host answers
        // ranges itself where it offers them (send_file) and ignores them elsewhere, so they
        // are taken out of the server's hands; the request is the server's own, not const.
        const_cast<Request&>(request).ranges.clear();
        bool control = request.path == "/_control";
        std::string origin = request.get_header_value("Origin");
        if (!control && !origin.empty() && allowed(origin)) {
            response.set_header("Access-Control-Allow-Origin", origin);
            response.set_header("Vary", "Origin");
        }
        if (request.method == "OPTIONS") {
            std::string method = request.get_header_value("Access-Control-Request-Method");
            if (control || !allowed(origin)) {
                reply(response,
                    error_answer(403, "Cross-origin requests from this origin are not allowed"));
            } else if (method != "GET" && method != "POST" && method != "PUT") {
                reply(response, error_answer(405, "Only GET, POST and PUT are allowed"));
            } else {
                response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT");
                response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
                response.set_header("Access-Control-Max-Age", "600");
                reply(response, Answer {200, json::make_object({})});
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        if (control)
            return httplib::Server::HandlerResponse::Unhandled;
        Faults faults = host.faults();
        if (faults.slow_ms != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.slow_ms));
        if (faults.fail != 0) {
            reply(response, error_answer(static_cast<int>(faults.fail), "Simulated host failure"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Whatever fails without an answer of our own (unknown path, unreadable request) still
    // gets the JSON error shape the page reads.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
            if (!response.body.empty() || response.content_length_ != 0)
                return httplib::Server::HandlerResponse::Unhandled;
            reply(response, error_answer(response.status, reason_for(response.status)));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const Request&, Response& response, const std::exception_ptr&) {
        reply(response, error_answer(500, "Internal error in the development host"));
    });

    // The host web API.
    server.Get("/v1/status",
        [&host](const Request&, Response& response) { reply(response, host.status()); });
    server.Get("/v1/me", [&host](const Request& request, Response& response) {
        reply(response, host.me(credential(request)));
    });
    server.Get(
        "/v1/feed", [&host](const Request&, Response& response) { reply(response, host.feed()); });
    server.Get("/v1/ladder", [&host](const Request& request, Response& response) {
        reply(response, host.ladder(request.get_param_value("mode")));
    });
    server.Get("/v1/admin/settings", [&host](const Request& request, Response& response) {
        reply(response, host.settings(credential(request)));
    });
    server.Put("/v1/admin/settings", [&host](const Request& request, Response& response) {
        reply(response, host.put_settings(credential(request), request.body));
    });
    server.Post("/v1/ticket", [&host](const Request& request, Response& response) {
        reply(response, host.ticket(credential(request)));
    });

    // Sign-in.
    server.Get("/auth/start", [&host](const Request& request, Response& response) {
        if (auto refusal = host.sign_in_refusal()) {
            html_page(
                response, 503, "Sign-in unavailable", "<h1>" + escape_html(*refusal) + "</h1>");
            return;
        }
        sign_in_form(response, request.get_param_value("desktop") == "1");
    });
    server.Post("/auth/start", [&host](const Request& request, Response& response) {
        std::string name = request.get_param_value("name");
        if (request.get_param_value("desktop") == "1") {
            auto code = host.issue_code(name);
            if (!code) {
                html_page(
                    response, 400, "Sign-in failed", "<h1>" + escape_html(code.error()) + "</h1>");
                return;
            }
            html_page(response, 200, "Launcher code",
                "<h1>Signed in</h1><p>Paste this launcher code into the launcher:</p><p><code>"
                    + escape_html(*code)
                    + "</code></p><p>It works once, within five minutes. You can close this "
                      "tab afterwards.</p>");
            return;
        }
        auto token = host.sign_in(name);
        if (!token) {
            html_page(
                response, 400, "Sign-in failed", "<h1>" + escape_html(token.error()) + "</h1>");
            return;
        }
        response.set_header("Set-Cookie",
            std::string(k_cookie) + "=" + *token + "; Path=/; HttpOnly; SameSite=Strict");
        response.set_redirect("/", 303);
        reply(response, Answer {303, json::make_object({})});
    });
    server.Post("/auth/exchange", [&host](const Request& request, Response& response) {
        reply(response, host.exchange(request.body));
    });
    server.Post("/auth/logout", [&host](const Request& request, Response& response) {
        std::string token = credential(request);
        Answer answer = host.logout(token);
        if (answer.status == 200 && request.get_header_value("Authorization").empty())
            response.set_header("Set-Cookie",
                std::string(k_cookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        reply(response, answer);
    });

    // Releases.
    for (const auto& item : published.documents) {
        const std::string& document = item.second;
        // Routes are patterns; a document's path is matched as it is written.
        std::string pattern;
        for (char c : item.first)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        server.Get(pattern, [&document](const Request&, Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(document, k_json_type);
        });
    }
    server.Get(R"(/v1/releases/([0-9A-Fa-f]{64}))",
        [&published](const Request& request, Response& response) {
            auto found = published.files.find(to_ascii_lower(request.matches[1].str()));
            if (found == published.files.end()) {
                reply(response, error_answer(404, "No release file has that digest"));
                return;
            }
            send_file(request, response, found->second, "application/octet-stream", found->first);
        });
    server.Get(R"(/v1/releases/.*)", [](const Request&, Response& response) {
        reply(response, error_answer(404, "Release files are named by 64 hexadecimal digits"));
    });
    server.Get(
        "/download/quellbrand.exe", [&published](const Request& request, Response& response) {
            if (published.launcher.empty()) {
                reply(response,
                    error_answer(404, "No launcher executable is published on this host"));
                return;
            }
            response.set_header("Content-Disposition", "attachment; filename=\"quellbrand.exe\"");
            send_file(request, response, published.launcher, "application/octet-stream", {});
        });

    // Fault switches for development and tests. The server listens on the loopback interface
    // only; a page of another origin must not flip them, so cross-origin callers (who send an
    // Origin) and bodies that are not JSON are refused.
    auto control_allowed = [](const Request& request, Response& response) {
        if (!is_loopback(request) || request.has_header("Origin")) {
            reply(response, error_answer(403, "The control path is for local tools only"));
            return false;
        }
        return true;
    };
    server.Get("/_control", [&host, control_allowed](const Request& request, Response& response) {
        if (control_allowed(request, response))
            reply(response, host.control_state());
    });
    server.Post("/_control", [&host, control_allowed](const Request& request, Response& response) {
        if (!control_allowed(request, response))
            return;
        if (request.get_header_value("Content-Type").rfind(k_json_type, 0) != 0) {
            reply(response, error_answer(415, "The control path takes application/json"));
            return;
        }
        reply(response, host.control(request.body));
    });

    // The launcher page, from the same compiled-in table the launcher embeds.
    auto serve_asset = [](const std::string& path, Response& response) {
        const shell::Asset* asset = shell::find_asset(shell::page_assets(), path);
        if (!asset) {
            reply(response, error_answer(404, "Not found"));
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(
            asset->bytes.data(), asset->bytes.size(), std::string(asset->content_type));
    };
    server.Get("/", [serve_asset](const Request&, Response& response) {
        serve_asset("/index.html", response);
    });
    server.Get(R"(/[^/]+)", [serve_asset](const Request& request, Response& response) {
        serve_asset(request.path, response);
    });
}

} // namespace qb::devhost
