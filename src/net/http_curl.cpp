#include "base/ascii.h"
#include "net/ca_roots.h"
#include "net/http.h"

#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>

namespace qb::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long k_receive_buffer = 524288;

// What one request's callbacks share with the code that started it.
struct Transfer {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    // Told the final answer's head once, when the caller asked for it.
    const HeadSink* head = nullptr;
    AnswerHead answer;
    bool head_told = false;
    bool status_checked = false;
    bool stopped_by_sink = false;
    std::exception_ptr exception;
    // When the last piece of the answer arrived, or the request started.
    Clock::time_point last_arrival = Clock::now();
    std::chrono::milliseconds stall_limit {k_stall_limit};
    bool stalled = false;
};

// The value of the header line `line` when it is the field `name`, white space around it
// removed; nothing when it is another line.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size() || line[name.size()] != ':'
        || !equal_ignoring_ascii_case(line.substr(0, name.size()), name))
        return std::nullopt;
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty()
        && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'
            || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// Every line of every head (interim answers and a proxy's reply included) counts as something
// that arrived. Of the heads only the fields a transfer from an offset needs are kept, and only
// the last head's: each status line starts a new one.
std::size_t receive_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_arrival = Clock::now();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.answer.content_range.clear();
        transfer.answer.etag.clear();
    } else if (auto range = field_value(line, "Content-Range")) {
        transfer.answer.content_range = *range;
    } else if (auto tag = field_value(line, "ETag")) {
        transfer.answer.etag = *tag;
    }
    return size * count;
}

// True for a text of visible ASCII characters and spaces only: nothing that could end a header
// line or start another.
bool is_printable_ascii(std::string_view text)
{
    for (char c : text) {
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

// Tells the caller the answer's head, once. False when the caller wants no more of it.
bool tell_head(Transfer& transfer, long status)
{
    if (!transfer.head || transfer.head_told)
        return true;
    transfer.head_told = true;
    transfer.answer.status = status;
    return (*transfer.head)(transfer.answer);
}

// Called by libcurl while the transfer runs: often while bytes come, and about once a second
// while none do. libcurl's own low-speed check cannot say "nothing arrived for so long": it
// fails a transfer whose average speed stays under a number of bytes per second, so one that
// sends a byte every two seconds would be cut though it keeps moving.
int check_for_stall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (Clock::now() - transfer.last_arrival < transfer.stall_limit)
        return 0;
    transfer.stalled = true;
    return 1;
}

// "Timeout was reached: Nothing arrived for 60 seconds", in curl's form for its own time-outs.
std::string stall_text(std::chrono::milliseconds limit)
{
    std::string span;
    if (limit.count() % 1000 != 0)
        span = std::to_string(limit.count()) + " milliseconds";
    else if (limit == std::chrono::seconds(1))
        span = "1 second";
    else
        span = std::to_string(limit.count() / 1000) + " seconds";
    return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": Nothing arrived for "
        + span;
}

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer.last_arrival = Clock::now();

    // Body bytes arrive only after the final answer's headers, so the status known here is the
    // real one (not that of an interim 100 answer or of a proxy's CONNECT reply). The body of
    // an error answer must not reach the sink, so the transfer stops before the first byte.
    // An exception must not unwind through libcurl's C frames: keep it and end the transfer.
    try {
        if (!transfer.status_checked) {
            transfer.status_checked = true;
            long status = 0;
            curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
            bool wanted = tell_head(transfer, status);
            if (status_failure(status, {}))
                return CURL_WRITEFUNC_ERROR;
            if (!wanted) {
                transfer.stopped_by_sink = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (length == 0)
            return 0;
        if (!(*transfer.sink)(std::string_view(data, length))) {
            transfer.stopped_by_sink = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.exception = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    // The time the sink took (a slow disk) is not time in which nothing could arrive.
    transfer.last_arrival = Clock::now();
    return length;
}

class CurlClient final : public Client {
public:
    CurlClient(CURL* handle, const ClientOptions& options)
        : m_handle(handle)
        , m_options(options)
    {
    }
    ~CurlClient() override { curl_easy_cleanup(m_handle); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // Settings that hold for every request; the handle keeps them between requests.
    CURLcode configure()
    {
        // Time-outs by signal would reach other threads of the launcher.
        CURLcode code = curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_error);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(m_options.connect_timeout.count()));
        // The stall limit holds in every phase of the request: while it waits for the answer's
        // headers as much as in the middle of the body (check_for_stall).
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, check_for_stall);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, receive_header);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
        // Only the roots built into the executable are trusted. The bundle file and the
        // certificate folder that this libcurl was built to read by default are cleared, since
        // libcurl would otherwise consult the folder in addition to the built-in roots. A TLS
        // back end without certificate folders (Schannel) refuses the option even to clear it,
        // with CURLE_NOT_BUILT_IN; it then has no folder to consult.
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        if (code == CURLE_OK) {
            code = curl_easy_setopt(m_handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
            if (code == CURLE_NOT_BUILT_IN)
                code = CURLE_OK;
        }
        if (code == CURLE_OK) {
            std::string_view roots = net::builtin_ca_roots();
            curl_blob blob {const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
            code = curl_easy_setopt(m_handle, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, receive_body);
        // libcurl's default of 16 KiB per receive costs about 68,000 calls per GiB; 512 KiB cut
        // the system time of a large download by a third on the development machine.
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, k_receive_buffer);
        return code;
    }

    Result<long> get(
        const std::string& url, std::chrono::seconds timeout, const BodySink& sink) override
    {
        return perform(url, nullptr, timeout, nullptr, sink);
    }

    Result<long> get_range(const std::string& url, const Range& range, std::chrono::seconds timeout,
        const HeadSink& head, const BodySink& sink) override
    {
        return perform(url, &range, timeout, &head, sink);
    }

private:
    Result<long> perform(const std::string& url, const Range* range, std::chrono::seconds timeout,
        const HeadSink* head, const BodySink& sink)
    {
        // libcurl reads a total limit of zero as none, which is what k_no_total_limit means.
        static_assert(k_no_total_limit.count() == 0);
        std::chrono::milliseconds limit = timeout;

        m_error[0] = '\0';
        Transfer transfer;
        transfer.handle = m_handle;
        transfer.sink = &sink;
        transfer.head = head && *head ? head : nullptr;
        transfer.stall_limit = m_options.stall_limit;
        CURLcode code = curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
        for (CURLoption data : {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_XFERINFODATA}) {
            if (code == CURLE_OK)
                code = curl_easy_setopt(m_handle, data, &transfer);
        }
        std::string span;
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> fields(
            nullptr, curl_slist_free_all);
        if (range && range->offset != 0) {
            span = std::to_string(range->offset) + "-";
            if (code == CURLE_OK)
                code = curl_easy_setopt(m_handle, CURLOPT_RANGE, span.c_str());
            // The tag is the host's own, taken from one header line; one that could end the
            // line early or start another is not sent back.
            if (!range->if_range.empty() && is_printable_ascii(range->if_range)) {
                std::string field = "If-Range: " + range->if_range;
                fields.reset(curl_slist_append(nullptr, field.c_str()));
                if (!fields)
                    code = CURLE_OUT_OF_MEMORY;
                if (code == CURLE_OK)
                    code = curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, fields.get());
            }
        }
        transfer.last_arrival = Clock::now();
        if (code == CURLE_OK)
            code = curl_easy_perform(m_handle);
        // The transfer's pointers must not outlive it, nor its range the request.
        for (CURLoption data : {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_XFERINFODATA})
            curl_easy_setopt(m_handle, data, static_cast<void*>(nullptr));
        curl_easy_setopt(m_handle, CURLOPT_RANGE, static_cast<char*>(nullptr));
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

        if (transfer.exception)
            std::rethrow_exception(transfer.exception);

        // An error status decides the text even when the transfer failed afterwards: it is the
        // host's answer, and says more than a broken connection.
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        // An answer that ended without a body: its head is told now.
        if (status != 0 && !transfer.status_checked) {
            try {
                (void)tell_head(transfer, status);
            } catch (...) {
                transfer.exception = std::current_exception();
            }
            if (transfer.exception)
                std::rethrow_exception(transfer.exception);
        }
        if (auto failure = status_failure(status, url))
            return fail(std::move(*failure));
        if (code == CURLE_WRITE_ERROR && transfer.stopped_by_sink)
            return status;
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled)
            return fail(stall_text(m_options.stall_limit));
        if (code != CURLE_OK)
            return fail(describe(code));
        return status;
    }

    // curl's description of the failure, followed by the detail of this transfer when curl
    // has one ("Timeout was reached: Operation timed out after 20000 milliseconds ...").
    std::string describe(CURLcode code) const
    {
        std::string text = curl_easy_strerror(code);
        std::string_view detail(m_error);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.remove_suffix(1);
        if (!detail.empty() && detail != text) {
            text += ": ";
            text += detail;
        }
        return text;
    }

    CURL* m_handle;
    ClientOptions m_options;
    char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace

Result<std::unique_ptr<Client>> make_client(const ClientOptions& options)
{
    // libcurl's global set-up is not safe to run twice at once; once per process is enough
    // and it is never undone, since other clients may exist until exit.
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK)
        return fail(curl_easy_strerror(global));

    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    auto client = std::make_unique<CurlClient>(handle, options);
    if (CURLcode code = client->configure(); code != CURLE_OK)
        return fail(curl_easy_strerror(code));
    return std::unique_ptr<Client>(std::move(client));
}

} // namespace qb::net
