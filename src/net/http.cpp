#include "net/http.h"

namespace qb::net {

namespace {

// The registered reason phrases. The server's own phrase is not used: it is the server's free
// text, and HTTP/2 answers carry none.
std::string_view reason_phrase(long status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "<unknown status code>";
    }
}

} // namespace

std::optional<std::string> status_failure(long status, std::string_view url)
{
    if (status < 400 || status > 599)
        return std::nullopt;
    std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    text += std::to_string(status);
    text += ' ';
    text += reason_phrase(status);
    text += ") for url (";
    text += url;
    text += ')';
    return text;
}

Result<long> Client::get_range(const std::string& url, const Range&, std::chrono::seconds timeout,
    const HeadSink& head, const BodySink& sink)
{
    bool told = false;
    bool go_on = true;
    auto status = get(url, timeout, [&](std::string_view chunk) {
        if (!told) {
            told = true;
            go_on = head(AnswerHead {200, {}, {}});
        }
        return go_on && sink(chunk);
    });
    if (!told && status)
        head(AnswerHead {*status, {}, {}});
    return status;
}

Result<std::string> get_limited(
    Client& client, const std::string& url, std::chrono::seconds timeout, std::size_t limit)
{
    std::string body;
    QB_TRY(client.get(url, timeout, [&](std::string_view chunk) {
        std::size_t room = limit - body.size();
        body.append(chunk.substr(0, room));
        // Stop as soon as the limit is reached rather than at the next chunk, so that not one
        // byte more than needed is waited for.
        return body.size() < limit;
    }));
    return body;
}

} // namespace qb::net
