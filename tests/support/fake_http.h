#pragma once

// A scripted net::Client for unit tests: answers by URL, streams bodies in small chunks the
// way libcurl does, and records every request. Several of a run's workers may share one
// through ForwardingClient, so its record is kept under a lock; answers are set before a run.

#include "net/http.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

class FakeClient final : public net::Client {
public:
    struct Answer {
        long status = 200;
        std::string body;
        // When set, the request fails with this text after `body` has been delivered (a
        // transport failure such as a reset connection), or before anything for a status
        // failure.
        std::optional<std::string> failure;
    };

    struct Request {
        std::string url;
        std::chrono::seconds timeout;
        // Bytes that the sink accepted before the body ended or the sink stopped it.
        std::size_t delivered = 0;
        bool stopped_by_sink = false;
    };

    void answer(const std::string& url, Answer answer) { m_answers[url] = std::move(answer); }
    void answer(const std::string& url, std::string body)
    {
        m_answers[url] = Answer {200, std::move(body), {}};
    }
    void fail_with(const std::string& url, std::string text)
    {
        m_answers[url] = Answer {0, {}, std::move(text)};
    }

    std::vector<Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    Result<long> get(
        const std::string& url, std::chrono::seconds timeout, const net::BodySink& sink) override
    {
        Request request {url, timeout};
        // Recorded however the request ends.
        struct Record {
            FakeClient& client;
            Request& request;
            ~Record()
            {
                std::lock_guard lock(client.m_mutex);
                client.m_requests.push_back(request);
            }
        } record {*this, request};
        auto found = m_answers.find(url);
        if (found == m_answers.end())
            return fail(*net::status_failure(404, url));
        const Answer& answer = found->second;
        if (answer.failure && answer.body.empty())
            return fail(*answer.failure);
        constexpr std::size_t chunk = 16384;
        for (std::size_t at = 0; at < answer.body.size(); at += chunk) {
            std::string_view piece = std::string_view(answer.body).substr(at, chunk);
            request.delivered += piece.size();
            if (!sink(piece)) {
                request.stopped_by_sink = true;
                return answer.status;
            }
        }
        if (answer.failure)
            return fail(*answer.failure);
        return answer.status;
    }

private:
    std::map<std::string, Answer> m_answers;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

// Hands requests on to a client that outlives it, for code that owns the client it is given.
class ForwardingClient final : public net::Client {
public:
    explicit ForwardingClient(net::Client& target)
        : m_target(target)
    {
    }
    Result<long> get(
        const std::string& url, std::chrono::seconds timeout, const net::BodySink& sink) override
    {
        return m_target.get(url, timeout, sink);
    }
    Result<long> get_range(const std::string& url, const net::Range& range,
        std::chrono::seconds timeout, const net::HeadSink& head, const net::BodySink& sink) override
    {
        return m_target.get_range(url, range, timeout, head, sink);
    }

private:
    net::Client& m_target;
};

} // namespace qb::test
