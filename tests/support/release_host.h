#pragma once

// A real host web service for the updater's tests: a cpp-httplib server on 127.0.0.1 that
// serves a signed release document at the path of each system's document (/v1/releases and
// /v1/releases/linux-x86_64.json, the same document at both) and each file's content at
// /v1/releases/<sha>, streamed from disk. It can be told to misbehave for one path, or to
// publish no document for a system.
//
// File answers are those of a static web server that does ranges: each carries
// "Accept-Ranges: bytes" and a strong ETag made from the content's digest; a single range
// "bytes=first-" or "bytes=first-last" gets 206 with its Content-Range, or 416 when it starts at
// or past the end; an If-Range that is not the file's tag gets 200 and the whole body. Other
// forms of Range (several ranges, a suffix) are answered whole, as RFC 9110 allows. The host
// records the offset each request asked for, so tests can tell where a transfer went on from.

#include "base/crypto.h"
#include "release_signing.h"
#include "update/release_document.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

// The cuts count from the file's first byte whatever range was asked: an answer to a range that
// starts before the cut is cut there, and one to a range that starts at or past it gets its
// head and then nothing, as a host whose line keeps breaking at the same place would.
enum class Fault {
    none,
    // The connection is closed half-way through the body (after size / 2 bytes of a file).
    cut_mid_body,
    // The connection is closed after 90 % of a file's bytes (size * 9 / 10).
    cut_at_90_percent,
    // Half the body, then nothing until the host stops, or for at most three minutes: longer
    // than the launcher's own stall limit.
    stall,
    one_byte_short,
    one_byte_long,
    // The right length with one byte changed.
    wrong_bytes,
    moved_301,
    found_302,
    not_found_404,
    server_error_500,
    // The release document: its payload padded so that it does not end within 1 MiB.
    oversized_document,
    // The release document: the payload changed after signing.
    tampered_payload,
    // The release document: one digit of the signature changed.
    tampered_signature,
    // A file sent in pieces of 64 KiB with a pause of 40 ms before each, so that a download
    // lasts long enough to be interrupted.
    slow,
    // A file's range request answered with 200 and the whole body, by a host that says
    // "Accept-Ranges: none".
    ignores_ranges,
    // A file's range answered with 206, but from half the offset asked (from byte 1 when byte 0
    // was asked): the Content-Range and the bytes both start there.
    wrong_range,
    // A file's range answers carry the bytes of other content of the same size (each byte
    // inverted) under the same ETag, as from a host whose file changed while its tag did not:
    // only the whole file's digest shows it. Plain answers carry the published content.
    changed_content,
    // A file's answers carry another strong ETag than before, as after the host's file was
    // replaced: an If-Range with the old tag gets 200 and the whole body, a range without one
    // gets 206 under the new tag.
    changed_etag,
};

inline std::string sha256_hex_of_file(const std::filesystem::path& path)
{
    auto digest = crypto::sha256_file(path);
    if (!digest)
        throw std::runtime_error(digest.error());
    return to_hex(*digest);
}

class ReleaseHost {
public:
    struct Entry {
        std::string name;
        std::string sha;
        std::uint64_t size;
    };

    explicit ReleaseHost(SigningKey key)
        : m_key(std::move(key))
    {
        for (const update::ReleaseDocument& document : update::k_release_documents) {
            std::string path(document.path);
            std::string pattern;
            for (char c : path)
                pattern += c == '.' ? std::string("\\.") : std::string(1, c);
            m_server.Get(pattern,
                [this, path](const httplib::Request& request, httplib::Response& response) {
                    if (withheld(path)) {
                        response.status = 404;
                        return;
                    }
                    serve_release(request, response);
                });
        }
        m_server.Get(R"(/v1/releases/([0-9A-Fa-f]+))",
            [this](const httplib::Request& request, httplib::Response& response) {
                serve_file(request, request.matches[1].str(), response);
            });
        // cpp-httplib 0.11 applies the ranges it parsed to every answer by itself: 206 for any
        // handler that sets no status, the body cut to the range, and for a range that starts
        // at or past the end a 206 (or 416) whose Content-Range ends before it starts, with a
        // length that wraps round. The host answers ranges itself instead, so that what each
        // fault sends is exactly what it says; the request is the server's own, not const.
        m_server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            const_cast<httplib::Request&>(request).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind the test host");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ReleaseHost()
    {
        m_stopping = true;
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    ReleaseHost(const ReleaseHost&) = delete;
    ReleaseHost& operator=(const ReleaseHost&) = delete;

    std::string api() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    // Adds an entry whose content is the file at `path` (read when requested). Yields its sha.
    std::string publish_file(const std::string& name, const std::filesystem::path& path)
    {
        std::string sha = sha256_hex_of_file(path);
        std::lock_guard lock(m_mutex);
        m_entries.push_back({name, sha, std::filesystem::file_size(path)});
        m_contents[sha] = path;
        return sha;
    }

    // Adds an entry with the given content, kept in a file of `store` named for its digest.
    std::string publish(
        const std::string& name, const std::string& content, const std::filesystem::path& store)
    {
        crypto::Digest digest = crypto::sha256(content);
        std::filesystem::path path = store / to_hex(digest);
        std::filesystem::create_directories(store);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return publish_file(name, path);
    }

    // Answers 404 for the document of one system (its path), as a host that publishes no
    // release for that system does.
    void withhold(std::string_view document_path)
    {
        std::lock_guard lock(m_mutex);
        m_withheld.insert(std::string(document_path));
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

    // Sends each file's content at no more than `bytes_per_second` per connection (0: as fast as
    // it can), as a host behind a shaped line does.
    void limit_rate(std::uint64_t bytes_per_second) { m_rate = bytes_per_second; }

    // Misbehaves for every further request of one path: "release" for the document, or a
    // file's sha. Replaces whatever was planned for that path.
    void fault(const std::string& target, Fault fault)
    {
        std::lock_guard lock(m_mutex);
        m_plans[target] = {Plan {fault, std::nullopt, std::nullopt}};
    }
    // Misbehaves for the next `times` requests of one path only, then as before: a test can cut
    // the first transfer and let the one that goes on from there through. Faults given with a
    // count apply in the order given, before one given for every request.
    void fault(const std::string& target, Fault fault, std::size_t times)
    {
        plan(target, Plan {fault, std::nullopt, times});
    }
    // Closes the connection after `bytes` of the file's bytes (counted from its first byte, as
    // the cut faults count), for the next `times` requests of that file or for every request.
    void cut_after(const std::string& target, std::uint64_t bytes,
        std::optional<std::size_t> times = std::nullopt)
    {
        plan(target, Plan {Fault::none, bytes, times});
    }
    void heal()
    {
        std::lock_guard lock(m_mutex);
        m_plans.clear();
    }

    // The strong entity tag of a published file's answers: the first 16 hexadecimal digits of
    // its digest, quoted.
    static std::string etag_for(const std::string& sha) { return '"' + sha.substr(0, 16) + '"'; }

    std::size_t requests_for(const std::string& target) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_counts.find(target);
        return found == m_counts.end() ? 0 : found->second;
    }
    // The bytes of a file's content handed to the connections so far, in all its answers.
    std::uint64_t bytes_sent_for(const std::string& sha) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sent.find(sha);
        return found == m_sent.end() ? 0 : found->second;
    }
    // The published entries.
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    // The first byte each request of `target` asked for, in the order they came: 0 for a plain
    // request, `first` for "Range: bytes=first-" (whether or not the answer honoured it).
    std::vector<std::uint64_t> offsets_for(const std::string& target) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_offsets.find(target);
        return found == m_offsets.end() ? std::vector<std::uint64_t> {} : found->second;
    }
    // Waits until `target` has been asked for `count` times in all, which for a file means that
    // the updater has made its temporary file (it does so before it sends the request). False
    // when `limit` passes first.
    bool wait_for_requests(
        const std::string& target, std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_requested.wait_for(lock, limit, [&] {
            auto found = m_counts.find(target);
            return found != m_counts.end() && found->second >= count;
        });
    }
    std::size_t file_requests() const
    {
        std::lock_guard lock(m_mutex);
        std::size_t total = 0;
        for (const auto& [target, count] : m_counts)
            total += target == "release" ? 0 : count;
        return total;
    }

    std::string payload() const
    {
        std::lock_guard lock(m_mutex);
        std::string text = "[";
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            text += (i ? "," : "") + entry_json(entry.name, entry.sha, std::to_string(entry.size));
        }
        return text + "]";
    }

private:
    // What one request of a path meets: a fault, a cut at a byte of the file's own, or both.
    struct Plan {
        Fault fault = Fault::none;
        std::optional<std::uint64_t> cut_at;
        // How many more requests it applies to; none: every one.
        std::optional<std::size_t> times;
    };

    // The range a request asked for, as far as the host answers ranges.
    struct Asked {
        std::optional<std::uint64_t> first;
        std::optional<std::uint64_t> last;
        std::string if_range;
    };

    static Asked asked_range(const httplib::Request& request)
    {
        Asked asked;
        static const std::regex single(R"(bytes=([0-9]{1,19})-([0-9]{0,19}))");
        std::smatch match;
        std::string header = request.get_header_value("Range");
        if (!std::regex_match(header, match, single))
            return asked;
        auto number = [](const std::string& digits) {
            std::uint64_t value = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return value;
        };
        std::uint64_t first = number(match[1].str());
        if (match[2].length() > 0) {
            std::uint64_t last = number(match[2].str());
            // cpp-httplib refuses a range that ends before it starts before any handler runs.
            if (last < first)
                return asked;
            asked.last = last;
        }
        asked.first = first;
        asked.if_range = request.get_header_value("If-Range");
        return asked;
    }

    void plan(const std::string& target, Plan plan)
    {
        std::lock_guard lock(m_mutex);
        if (plan.times && *plan.times == 0)
            return;
        std::vector<Plan>& plans = m_plans[target];
        auto standing = std::find_if(
            plans.begin(), plans.end(), [](const Plan& item) { return !item.times; });
        plans.insert(plan.times ? standing : plans.end(), plan);
    }

    bool withheld(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_withheld.contains(path);
    }

    Plan take_plan(const std::string& target, std::uint64_t offset)
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[target];
        m_offsets[target].push_back(offset);
        m_requested.notify_all();
        auto found = m_plans.find(target);
        if (found == m_plans.end() || found->second.empty())
            return {};
        std::vector<Plan>& plans = found->second;
        Plan plan = plans.front();
        if (plans.front().times && --*plans.front().times == 0)
            plans.erase(plans.begin());
        return plan;
    }

    // Status faults shared by both kinds of path; true when the answer is complete.
    static bool status_fault(Fault fault, httplib::Response& response)
    {
        switch (fault) {
        case Fault::moved_301:
        case Fault::found_302:
            response.status = fault == Fault::moved_301 ? 301 : 302;
            response.set_header("Location", "http://127.0.0.1:1/elsewhere");
            response.set_content("<html>Moved</html>", "text/html");
            return true;
        case Fault::not_found_404:
            response.status = 404;
            response.set_content("no such release", "text/plain");
            return true;
        case Fault::server_error_500:
            response.status = 500;
            response.set_content("broken", "text/plain");
            return true;
        default:
            return false;
        }
    }

    void serve_release(const httplib::Request& request, httplib::Response& response)
    {
        Fault fault = take_plan("release", asked_range(request).first.value_or(0)).fault;
        if (status_fault(fault, response))
            return;
        std::string text = payload();
        std::string signature = m_key.sign_hex(text);
        std::string document;
        switch (fault) {
        case Fault::oversized_document: {
            text.insert(1, std::string(1 << 20, ' '));
            document = SigningKey::document_with(text, m_key.sign_hex(text));
            break;
        }
        case Fault::tampered_payload:
            document = SigningKey::document_with(text + " ", signature);
            break;
        case Fault::tampered_signature:
            signature[0] = signature[0] == '0' ? '1' : '0';
            document = SigningKey::document_with(text, signature);
            break;
        default:
            document = SigningKey::document_with(text, signature);
        }
        serve_bytes(std::move(document), fault, response);
    }

    // A small body from memory, with the body faults applied.
    void serve_bytes(std::string body, Fault fault, httplib::Response& response)
    {
        if (std::optional<std::uint64_t> cut = cut_point(fault, body.size())) {
            auto shared = std::make_shared<std::string>(std::move(body));
            auto kept = static_cast<std::size_t>(*cut);
            response.set_content_provider(shared->size(), "application/json",
                [this, shared, kept, fault](
                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < kept) {
                        sink.write(shared->data(), kept);
                        return true;
                    }
                    if (fault == Fault::stall)
                        stall();
                    return false;
                });
            return;
        }
        response.set_content(std::move(body), "application/json");
    }

    // Where a cut fault closes the connection in content of `size` bytes.
    static std::optional<std::uint64_t> cut_point(Fault fault, std::uint64_t size)
    {
        switch (fault) {
        case Fault::cut_mid_body:
        case Fault::stall:
            return size / 2;
        case Fault::cut_at_90_percent:
            return size / 10 * 9 + size % 10 * 9 / 10;
        default:
            return std::nullopt;
        }
    }

    void stall()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void serve_file(
        const httplib::Request& request, const std::string& sha, httplib::Response& response)
    {
        Asked asked = asked_range(request);
        Plan plan = take_plan(sha, asked.first.value_or(0));
        Fault fault = plan.fault;
        if (status_fault(fault, response))
            return;
        std::filesystem::path path;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_contents.find(sha);
            if (found == m_contents.end()) {
                response.status = 404;
                return;
            }
            path = found->second;
        }
        // The published file's size, and that of the content this answer stands for, which the
        // length faults make one byte shorter or longer.
        std::uint64_t size = std::filesystem::file_size(path);
        std::uint64_t served = size;
        if (fault == Fault::one_byte_short && size > 0)
            served = size - 1;
        if (fault == Fault::one_byte_long)
            served = size + 1;

        std::string tag
            = fault == Fault::changed_etag ? '"' + sha.substr(16, 16) + '"' : etag_for(sha);
        response.set_header("ETag", tag);
        response.set_header("Accept-Ranges", fault == Fault::ignores_ranges ? "none" : "bytes");
        bool ranged = asked.first && fault != Fault::ignores_ranges
            && (asked.if_range.empty() || asked.if_range == tag);
        std::uint64_t first = 0;
        std::uint64_t end = served;
        if (ranged) {
            if (*asked.first >= served) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(served));
                return;
            }
            first = *asked.first;
            if (asked.last)
                end = std::min(*asked.last + 1, served);
            if (fault == Fault::wrong_range)
                first = first > 0 ? first / 2 : std::min<std::uint64_t>(1, end - 1);
            response.status = 206;
            response.set_header("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/"
                    + std::to_string(served));
        } else {
            response.status = 200;
        }
        if (end == first) {
            response.set_content(std::string(), "application/octet-stream");
            return;
        }

        // The byte of the file before which the connection is closed, if any.
        std::optional<std::uint64_t> cut = plan.cut_at;
        if (std::optional<std::uint64_t> at = cut_point(fault, size))
            cut = std::min(cut.value_or(*at), *at);
        bool inverted = fault == Fault::changed_content && ranged;
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        auto started = std::chrono::steady_clock::now();
        std::uint64_t rate = m_rate;
        // One buffer for the whole answer: making one per piece costs more than the copy. A
        // limited rate sends about sixteen pieces a second, so that the bytes arrive as evenly
        // as on a shaped line rather than a whole megabyte at once.
        std::size_t piece_size = fault == Fault::slow ? 65536
            : rate != 0
            ? static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 16, 16384, 1048576))
            : 1048576;
        auto piece = std::make_shared<std::vector<char>>(piece_size);
        // The ranges are the host's own (see the constructor), so cpp-httplib asks for the
        // answer's bytes from 0 on; `at` is the file's byte that each piece starts with.
        response.set_content_provider(static_cast<std::size_t>(end - first),
            "application/octet-stream",
            [this, sha, file, size, first, end, fault, cut, inverted, started, rate, piece](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (rate != 0) {
                    // Waits until the bytes sent so far are due at the rate.
                    auto due = started
                        + std::chrono::microseconds(offset * std::uint64_t {1000000} / rate);
                    while (!m_stopping && std::chrono::steady_clock::now() < due)
                        std::this_thread::sleep_until(std::min(
                            due, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
                }
                std::uint64_t at = first + offset;
                if (cut && at >= *cut) {
                    if (fault == Fault::stall)
                        stall();
                    return false;
                }
                std::vector<char>& buffer = *piece;
                if (fault == Fault::slow) {
                    if (m_stopping)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                }
                std::uint64_t stop = cut ? std::min(end, *cut) : end;
                auto want
                    = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stop - at));
                std::size_t got = 0;
                if (at < size) {
                    file->seekg(static_cast<std::streamoff>(at));
                    file->read(buffer.data(),
                        static_cast<std::streamsize>(std::min<std::uint64_t>(want, size - at)));
                    got = static_cast<std::size_t>(file->gcount());
                }
                // One byte past the real content, for the one-byte-long fault.
                while (got < want)
                    buffer[got++] = 'X';
                if (fault == Fault::wrong_bytes && at == 0 && got > 0)
                    buffer[0] ^= 0x01;
                if (inverted) {
                    for (std::size_t i = 0; i < got; ++i)
                        buffer[i] = static_cast<char>(~buffer[i]);
                }
                if (!sink.write(buffer.data(), got))
                    return false;
                std::lock_guard lock(m_mutex);
                m_sent[sha] += got;
                return true;
            });
    }

    SigningKey m_key;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<std::uint64_t> m_rate {0};
    mutable std::mutex m_mutex;
    std::condition_variable m_requested;
    std::vector<Entry> m_entries;
    std::map<std::string, std::filesystem::path> m_contents;
    std::map<std::string, std::vector<Plan>> m_plans;
    std::map<std::string, std::size_t> m_counts;
    std::map<std::string, std::vector<std::uint64_t>> m_offsets;
    std::map<std::string, std::uint64_t> m_sent;
    std::set<std::string> m_withheld;
};

// A port on 127.0.0.1 on which nothing listens: bound without listening, then released.
inline int closed_port()
{
    int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free port");
    ::close(handle);
    return ntohs(address.sin_port);
}

// The committed development key, which the dev presets build into the launcher.
inline SigningKey development_key()
{
    return SigningKey::from_pem_file(
        std::string(QB_TEST_DATA_DIR) + "/../../tools/release/dev-key/private.pem");
}

} // namespace qb::test
