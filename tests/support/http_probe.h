#pragma once

// One plain GET through libcurl, for tests that look at a host's answer as any client sees it:
// the status, the head's fields, the body as far as it came, and how the transfer ended. It
// asks 127.0.0.1 only (no proxy) and gives up after 30 seconds.

#include <cstdint>
#include <curl/curl.h>
#include <map>
#include <string>
#include <vector>

namespace qb::test {

struct Probe {
    // CURLE_PARTIAL_FILE when the host closed the connection before the body it announced.
    CURLcode result = CURLE_OK;
    long status = 0;
    // The final answer's fields, by their names in lower case.
    std::map<std::string, std::string> fields;
    std::string body;

    // The field's value, or an empty text when the answer has no such field.
    std::string field(const std::string& name) const
    {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};

// The request field that asks for the rest of a body from byte `first` on.
inline std::string range_from(std::uint64_t first)
{
    return "Range: bytes=" + std::to_string(first) + "-";
}

// The Content-Range value of an answer that holds bytes `first` to `last` of `size`.
inline std::string content_range(std::uint64_t first, std::uint64_t last, std::uint64_t size)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
        + std::to_string(size);
}

// GET `url` with the request fields `headers` ("Range: bytes=100-").
inline Probe probe(const std::string& url, const std::vector<std::string>& headers = {})
{
    Probe answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.result = CURLE_FAILED_INIT;
        return answer;
    }
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    auto body = +[](char* data, std::size_t size, std::size_t count, void* target) {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    };
    auto field = +[](char* data, std::size_t size, std::size_t count, void* target) {
        auto& fields = *static_cast<std::map<std::string, std::string>*>(target);
        std::string line(data, size * count);
        // A new head (after an interim answer) starts with its status line.
        if (line.rfind("HTTP/", 0) == 0)
            fields.clear();
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r\n") + 1);
            fields[name] = value;
        }
        return size * count;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, field);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.fields);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    answer.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace qb::test
