#pragma once

// The HTTPS client of one synchronisation run, over libcurl.
//
// Settings: redirects are never followed (a 3xx answer is an answer like any other);
// connections must be established within 10 seconds; a request fails once nothing of its
// answer (headers or body) has arrived for 60 seconds, and may also have a total time limit
// of its own; no header of the launcher's own is sent; server certificates are checked
// against the public roots built into the executable (net/ca_roots.h: the Mozilla roots of
// the build machine's ca-certificates package) and nothing else, neither the running machine's
// certificate store nor SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE; proxies come from the
// usual environment variables (https_proxy, http_proxy, no_proxy, ...).
//
// Why file requests have no total limit: a large archive on a slow line takes as long as it
// takes (600 MB at 4 Mbit/s is 20 minutes), while a host that stops sending is caught by the
// stall limit within about a minute. The small release document keeps a total limit, so that
// a host that trickles it byte by byte cannot hold a run for long.
//
// The stall check measures the time since the last byte of the answer (headers or body)
// arrived, counted from the start of the request, so a transfer that keeps moving at any pace
// is never cut: one byte every 59 seconds goes on for as long as the host keeps sending. libcurl
// looks at the clock at least about once a second while nothing arrives, so a request that has
// stalled fails within about a second after the limit.
//
// Failure texts: an answer with status 400 to 499 fails with a text beginning
// "HTTP status client error", 500 to 599 with "HTTP status server error", each naming the
// status and the URL; transport failures carry curl's own description.

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qb::net {

inline constexpr std::chrono::seconds k_connect_timeout {10};
inline constexpr std::chrono::seconds k_stall_limit {60};
// Given as a request's total limit: the request may take as long as its answer keeps coming;
// only the client's stall limit and connect time-out end it. File requests use it.
inline constexpr std::chrono::seconds k_no_total_limit {0};

// Receives the body as it arrives. Return false to stop the transfer early (the request then
// ends without a failure of its own; the caller knows why it stopped).
using BodySink = std::function<bool(std::string_view chunk)>;

// The final answer's head, as far as a transfer that goes on from a kept part needs it.
struct AnswerHead {
    long status = 0;
    // The fields as the host sent them (surrounding white space removed); empty when absent.
    std::string content_range;
    std::string etag;
};

// Told the head of the final answer (never that of an interim 1xx answer or of a proxy's
// reply) once it is known: before the first byte of its body reaches the sink, or when the
// answer ended without a body. Return false to stop the transfer before any of the body
// reaches the sink; the request then succeeds with the status, as when the sink stops it.
// Told error answers (400 to 599) too, whose return value changes nothing: they fail as ever.
using HeadSink = std::function<bool(const AnswerHead& head)>;

// Asks for the bytes of the answer from `offset` on ("Range: bytes=<offset>-"), and when
// `if_range` is not empty for them only while the host's copy still has that entity tag
// ("If-Range"). A host that answers ranges sends 206 with a Content-Range; one that does not,
// or whose copy changed, sends the whole body with 200. Deciding which it was is the caller's.
struct Range {
    std::uint64_t offset = 0;
    std::string if_range;
};

// One client serves one request at a time; it is not to be shared between threads.
class Client {
public:
    virtual ~Client() = default;

    // GET `url` as `get` does, first asking for only part of it (`range`), and telling `head`
    // the answer's head before its body. The default sends a plain `get` and reports every
    // answer as a whole one (status 200, no fields), which is what a host that ignores ranges
    // does: test doubles that do not care about ranges need nothing more.
    virtual Result<long> get_range(const std::string& url, const Range& range,
        std::chrono::seconds timeout, const HeadSink& head, const BodySink& sink);

    // GET `url`, streaming the body into `sink`, within the total limit `timeout` (none when it
    // is k_no_total_limit) and the client's stall limit, whichever ends it first. Succeeds with
    // the status (below 400) once the body has ended or the sink has stopped it. The body of an
    // answer with a status from 400 to 599 never reaches the sink. An exception thrown by the
    // sink ends the transfer and is rethrown from here.
    virtual Result<long> get(
        const std::string& url, std::chrono::seconds timeout, const BodySink& sink)
        = 0;
};

// The failure text for a status from 400 to 599, for example
// "HTTP status client error (404 Not Found) for url (https://host/v1/releases)"; nothing for
// any other status. The real client makes its texts here; test doubles of `Client` should too.
std::optional<std::string> status_failure(long status, std::string_view url);

// Reads a whole body, but never more than `limit` bytes: once `limit` bytes have arrived the
// transfer is stopped and what was read is returned.
Result<std::string> get_limited(
    Client& client, const std::string& url, std::chrono::seconds timeout, std::size_t limit);

struct ClientOptions {
    std::chrono::milliseconds connect_timeout {k_connect_timeout};
    // A request fails with "Timeout was reached: Nothing arrived for 60 seconds" (with this
    // limit's own figure) once nothing of its answer has arrived for this long. Tests shorten
    // it so that a stalled test host fails in seconds instead of after a minute.
    std::chrono::milliseconds stall_limit {k_stall_limit};
};

// The real client. Fails with curl's description when it cannot be made.
Result<std::unique_ptr<Client>> make_client(const ClientOptions& options = {});

} // namespace qb::net
