#pragma once

// A real host web service for the updater's tests: a cpp-httplib server on 127.0.0.1 that
// serves a signed release document at the path of each system's document (/v1/releases and
// /v1/releases/linux-x86_64.json, the same document at both) and each file's content at
// /v1/releases/<sha>, streamed from disk. It can be told to misbehave for one path, or to
// publish no document for a system.

#include "base/crypto.h"
#include "release_signing.h"
#include "update/release_document.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

enum class Fault {
    none,
    // The connection is closed half-way through the body.
    cut_mid_body,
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
            m_server.Get(
                pattern, [this, path](const httplib::Request&, httplib::Response& response) {
                    if (withheld(path)) {
                        response.status = 404;
                        return;
                    }
                    serve_release(response);
                });
        }
        m_server.Get(R"(/v1/releases/([0-9A-Fa-f]+))",
            [this](const httplib::Request& request, httplib::Response& response) {
                serve_file(request.matches[1].str(), response);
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

    // Misbehaves for requests of one path: "release" for the document, or a file's sha.
    void fault(const std::string& target, Fault fault)
    {
        std::lock_guard lock(m_mutex);
        m_faults[target] = fault;
    }
    void heal()
    {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
    }

    std::size_t requests_for(const std::string& target) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_counts.find(target);
        return found == m_counts.end() ? 0 : found->second;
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
    bool withheld(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_withheld.contains(path);
    }

    Fault take_fault(const std::string& target)
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[target];
        m_requested.notify_all();
        auto found = m_faults.find(target);
        return found == m_faults.end() ? Fault::none : found->second;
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

    void serve_release(httplib::Response& response)
    {
        Fault fault = take_fault("release");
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
        if (fault == Fault::cut_mid_body || fault == Fault::stall) {
            auto shared = std::make_shared<std::string>(std::move(body));
            std::size_t half = shared->size() / 2;
            response.set_content_provider(shared->size(), "application/json",
                [this, shared, half, fault](
                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < half) {
                        sink.write(shared->data(), half);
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

    void stall()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void serve_file(const std::string& sha, httplib::Response& response)
    {
        Fault fault = take_fault(sha);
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
        std::uint64_t size = std::filesystem::file_size(path);
        std::uint64_t length = size;
        if (fault == Fault::one_byte_short)
            length = size - 1;
        if (fault == Fault::one_byte_long)
            length = size + 1;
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
        response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
            [this, file, size, length, fault, started, rate, piece](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (rate != 0) {
                    // Waits until the bytes sent so far are due at the rate.
                    auto due = started
                        + std::chrono::microseconds(offset * std::uint64_t {1000000} / rate);
                    while (!m_stopping && std::chrono::steady_clock::now() < due)
                        std::this_thread::sleep_until(std::min(
                            due, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
                }
                if ((fault == Fault::cut_mid_body || fault == Fault::stall) && offset >= size / 2) {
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
                std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(buffer.size(), length - offset));
                if ((fault == Fault::cut_mid_body || fault == Fault::stall))
                    want = static_cast<std::size_t>(
                        std::min<std::uint64_t>(want, size / 2 - offset));
                std::size_t got = 0;
                if (offset < size) {
                    file->seekg(static_cast<std::streamoff>(offset));
                    file->read(buffer.data(),
                        static_cast<std::streamsize>(std::min<std::uint64_t>(want, size - offset)));
                    got = static_cast<std::size_t>(file->gcount());
                }
                // One byte past the real content, for the one-byte-long fault.
                while (got < want)
                    buffer[got++] = 'X';
                if (fault == Fault::wrong_bytes && offset == 0 && got > 0)
                    buffer[0] ^= 0x01;
                return sink.write(buffer.data(), got);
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
    std::map<std::string, Fault> m_faults;
    std::map<std::string, std::size_t> m_counts;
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
