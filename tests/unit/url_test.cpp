#include "../support/temp_folder.h"
#include "base/json.h"
#include "base/url.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace qb;

namespace {

using qb::test::read_file;

json::Document load_wpt(std::string_view name)
{
    auto path = std::filesystem::path(QB_TEST_DATA_DIR) / "wpt-url" / name;
    auto document = json::Document::parse(read_file(path));
    if (!document)
        ADD_FAILURE() << path << ": " << document.error();
    return document ? std::move(*document) : json::Document {};
}

const json::Value* member(const json::Value& object, std::string_view name)
{
    for (const json::Member& m : object.members) {
        if (m.name == name)
            return &m.value;
    }
    return nullptr;
}

std::string string_member(const json::Value& object, std::string_view name)
{
    const json::Value* value = member(object, name);
    return value && value->kind == json::Kind::string ? value->text : std::string();
}

// What the parser gave, in the terms the suite uses: "failure", or origin, host and port.
std::string describe(const Result<url::Url>& parsed)
{
    if (!parsed)
        return "failure";
    std::string port = parsed->port ? std::to_string(*parsed->port) : "";
    return "origin " + parsed->origin() + ", hostname " + parsed->host + ", port " + port;
}

// The scheme of a URL text as the parser reads it (after stripping C0 controls and spaces at
// both ends and dropping tabs and newlines), lower-cased, and what follows its ":"; nothing
// when the text does not begin with a scheme.
std::optional<std::pair<std::string, std::string>> split_scheme(std::string_view text)
{
    std::string cleaned;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    std::size_t first = 0;
    std::size_t last = cleaned.size();
    while (first < last && static_cast<unsigned char>(cleaned[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(cleaned[last - 1]) <= 0x20)
        --last;
    std::string_view s = std::string_view(cleaned).substr(first, last - first);
    auto alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    if (s.empty() || !alpha(s[0]))
        return std::nullopt;
    std::size_t at = 1;
    while (at < s.size()
        && (alpha(s[at]) || (s[at] >= '0' && s[at] <= '9') || s[at] == '+' || s[at] == '-'
            || s[at] == '.'))
        ++at;
    if (at >= s.size() || s[at] != ':')
        return std::nullopt;
    std::string scheme;
    for (char c : s.substr(0, at))
        scheme += static_cast<char>(c | 0x20);
    return std::pair {scheme, std::string(s.substr(at + 1))};
}

bool is_slash(char c)
{
    return c == '/' || c == '\\';
}

// Whether a suite case says what parsing its input with no base URL gives. Cases with base
// null do. A case with a base does when the parser never consults that base, which the URL
// Standard decides from the scheme alone:
// - the input has a scheme other than the base's (file: and file: count as the same);
// - or the same special scheme followed by two slashes or backslashes, which go straight to the
//   authority;
// - or, for file: on a file: base, two slashes, or a Windows drive letter right after "file:"
//   or after one slash when the base has no host, since such a path replaces the base's path
//   and takes its (empty) host.
// Every other input with a base is resolved against it, so its expected values do not apply.
bool applies_without_base(const std::string& input, const json::Value* base)
{
    if (!base || base->kind == json::Kind::null)
        return true;
    auto in = split_scheme(input);
    auto from = split_scheme(base->text);
    if (!in)
        return false;
    const auto& [scheme, rest] = *in;
    if (!from || from->first != scheme)
        return true;
    bool two_slashes = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    if (scheme == "file") {
        if (two_slashes)
            return true;
        std::string_view path = rest;
        if (!path.empty() && is_slash(path[0]))
            path.remove_prefix(1);
        bool drive = path.size() >= 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')
            && (path[1] == ':' || path[1] == '|')
            && (path.size() == 2 || is_slash(path[2]) || path[2] == '?' || path[2] == '#');
        const std::string& base_rest = from->second;
        bool base_has_host = base_rest.starts_with("//") && !base_rest.starts_with("///");
        return drive && !base_has_host;
    }
    bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss"
        || scheme == "ftp";
    return !special || two_slashes;
}

// The origin a success case expects. Most cases state it; the rest are derived from the
// protocol and host the way the standard defines origins: a tuple for http, https, ws, wss and
// ftp, otherwise opaque ("null"). blob: cases always state theirs, except blob:file:, whose
// inner URL has an opaque origin.
std::string expected_origin(const json::Value& c)
{
    if (const json::Value* origin = member(c, "origin"))
        return origin->text;
    std::string protocol = string_member(c, "protocol");
    if (protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:"
        || protocol == "ftp:")
        return protocol + "//" + string_member(c, "host");
    return "null";
}

} // namespace

// The launcher's own uses: the API base address it stores and the hosts it lets through on
// plain http.
TEST(url_parse, gives_the_origins_the_launcher_stores)
{
    struct Case {
        std::string input;
        std::string result; // "failure" or the origin
        std::string host;
    };
    const Case cases[] = {
        {"http://LocalHost:8080/path?q", "http://localhost:8080", "localhost"},
        {"http://localhost:3000/api/v1", "http://localhost:3000", "localhost"},
        {"https://localhost:443", "https://localhost", "localhost"},
        {"http://localhost:80/", "http://localhost", "localhost"},
        {"https://play.example:8443/#x", "https://play.example:8443", "play.example"},
        {"HTTPS://User:Secret@Play.Example/path", "https://play.example", "play.example"},
        {"http://127.0.0.1", "http://127.0.0.1", "127.0.0.1"},
        {"http://[::1]", "http://[::1]", "[::1]"},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080", "[::1]"},
        // Other spellings of the loopback address become 127.0.0.1, the form the launcher
        // checks for; an IPv6 loopback stays bracketed and so needs https.
        {"http://0x7f.1/", "http://127.0.0.1", "127.0.0.1"},
        {"http://2130706433", "http://127.0.0.1", "127.0.0.1"},
        {"http://127.1", "http://127.0.0.1", "127.0.0.1"},
        {"http://0177.0.0.1", "http://127.0.0.1", "127.0.0.1"},
        {"http://%6c%6fcalhost/", "http://localhost", "localhost"},
        {"  https://play.example\t/\n", "https://play.example", "play.example"},
        // Internationalised names in their ASCII-compatible encoding.
        {"https://Bücher.example/", "https://xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"https://faß.example", "https://xn--fa-hia.example", "xn--fa-hia.example"},
        // U+1E9E maps to "ß" in current UTS #46, not to "ss" as libidn2's own table has it:
        // that older answer would name another host.
        {"https://\u1E9E.example", "https://xn--zca.example", "xn--zca.example"},
        {"https://%C3%BC.example", "https://xn--tda.example", "xn--tda.example"},
        {"https://ｅｘａｍｐｌｅ。ｃｏｍ", "https://example.com", "example.com"},
        // A backslash ends the authority of a special URL, so "\@" cannot smuggle a host in.
        {"http://localhost\\@evil.example/", "http://localhost", "localhost"},
        {"http://evil.example\\@localhost/", "http://evil.example", "evil.example"},
        {"http://user@evil.example@localhost/", "http://localhost", "localhost"},
        {"http:\\\\localhost:81", "http://localhost:81", "localhost"},
        {"http:localhost", "http://localhost", "localhost"},
        {"file:///C:/game", "null", ""},
        {"mailto:a@b", "null", ""},
        {"", "failure", ""},
        {"   ", "failure", ""},
        {"localhost:8080", "null", ""},
        {"//localhost/", "failure", ""},
        {"/v1/status", "failure", ""},
        {"1http://localhost/", "failure", ""},
        {"http://", "failure", ""},
        {"https:///", "failure", ""},
        {"http://user@/", "failure", ""},
        {"http://:80/", "failure", ""},
        {"http://localhost:65536/", "failure", ""},
        {"http://localhost:99999999999999999999/", "failure", ""},
        {"http://localhost:8o/", "failure", ""},
        {"http://local host/", "failure", ""},
        {"http://local%20host/", "failure", ""},
        {"http://%00/", "failure", ""},
        {"http://a%25b/", "failure", ""},
        {"http://[::1/", "failure", ""},
        {"http://::1/", "failure", ""},
        {"http://1.2.3.4.5/", "failure", ""},
        {"http://256.0.0.1/", "failure", ""},
        {"http://example.09/", "failure", ""},
        {"http://%ff.example/", "failure", ""},
        {"https://\xFF.example/", "failure", ""},
    };
    for (const Case& c : cases) {
        auto parsed = url::parse(c.input);
        if (c.result == "failure") {
            EXPECT_FALSE(parsed.ok()) << c.input << " gave " << describe(parsed);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.input;
        EXPECT_EQ(parsed->origin(), c.result) << c.input;
        EXPECT_EQ(parsed->host, c.host) << c.input;
    }
}

TEST(url_parse, serialises_ip_addresses_in_their_standard_form)
{
    struct Case {
        std::string input;
        std::string host; // "failure" when the parse must fail
    };
    const Case cases[] = {
        // IPv4: one to four parts, decimal, octal and hex, the last part filling the rest.
        {"http://1/", "0.0.0.1"},
        {"http://0x1.0x2/", "1.0.0.2"},
        {"http://1.2.65535/", "1.2.255.255"},
        {"http://1.2.65536/", "failure"},
        {"http://4294967295/", "255.255.255.255"},
        {"http://4294967296/", "failure"},
        {"http://0x/", "0.0.0.0"},
        {"http://1.2.3.4./", "1.2.3.4"},
        // Only one trailing dot is dropped before the number test, so this is a domain.
        {"http://1.2.3.4../", "1.2.3.4.."},
        {"http://08/", "failure"},
        {"http://0x100000000000000000001/", "failure"},
        {"http://1.0x/", "1.0.0.0"},
        {"http://foo.0x/", "failure"},
        {"http://0xg/", "0xg"},
        {"http://1.2.3.x/", "1.2.3.x"},
        // IPv6: compression of the first longest zero run, lower-case hex, IPv4 tails.
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
        {"http://[0:0:0:0:0:0:0:0]/", "[::]"},
        {"http://[1::]/", "[1::]"},
        {"http://[ABCD::1]/", "[abcd::1]"},
        {"http://[::ffff:192.0.2.1]/", "[::ffff:c000:201]"},
        {"http://[::1.2.3.4]/", "[::102:304]"},
        {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "failure"},
        {"http://[1::2::3]/", "failure"},
        {"http://[::1.2.3.04]/", "failure"},
        {"http://[::1.2.3]/", "failure"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "failure"},
        {"http://[12345::]/", "failure"},
        {"http://[:1]/", "failure"},
        {"http://[1:]/", "failure"},
        {"http://[::1%25eth0]/", "failure"},
        {"http://[::1]x/", "failure"},
        // Opaque hosts of non-special schemes keep their text, percent-encoding non-ASCII.
        {"sc://Ex%41mple/", "Ex%41mple"},
        {"sc://ü/", "%C3%BC"},
        {"sc://[::1]:5/", "[::1]"},
        {"sc://a b/", "failure"},
        {"sc://a^b/", "failure"},
        // file: hosts drop "localhost" and never take a port.
        {"file://LOCALHOST/x", ""},
        {"file://1.2.3/x", "1.2.0.3"},
        {"file://host:80/x", "failure"},
        {"file://C|/x", ""},
    };
    for (const Case& c : cases) {
        auto parsed = url::parse(c.input);
        if (c.host == "failure") {
            EXPECT_FALSE(parsed.ok()) << c.input << " gave " << describe(parsed);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.input;
        EXPECT_EQ(parsed->host, c.host) << c.input;
    }
}

// Inputs the suite accepts but this parser rejects, each because libidn2 2.3.3 (Debian 12)
// applies rules that the URL Standard switches off. None of them is accepted with another
// origin; the suite test below fails if an entry stops disagreeing, so the table stays true.
const std::map<std::string, std::string>& known_url_limits()
{
    static const std::map<std::string, std::string> table = {
        {"https://%e2%98%83", "U+2603 is valid in UTS #46 but disallowed in IDNA2008"},
        {"ftp://%e2%98%83", "U+2603 is valid in UTS #46 but disallowed in IDNA2008"},
    };
    return table;
}

TEST(url_wpt, urltestdata_without_base_agrees_with_the_suite)
{
    json::Document document = load_wpt("urltestdata.json");
    ASSERT_EQ(document.root().kind, json::Kind::array);

    int applicable = 0;
    int agree = 0;
    std::map<std::string, std::string> disagreeing;
    for (const json::Value& c : document.root().items) {
        if (c.kind != json::Kind::object)
            continue; // comment lines
        std::string input = string_member(c, "input");
        if (!applies_without_base(input, member(c, "base")))
            continue;
        ++applicable;
        const json::Value* failure = member(c, "failure");
        bool expect_failure = failure && failure->boolean;
        auto parsed = url::parse(input);

        std::string expected = "failure";
        if (!expect_failure) {
            expected = "origin " + expected_origin(c) + ", hostname " + string_member(c, "hostname")
                + ", port " + string_member(c, "port");
        }
        std::string got = describe(parsed);
        if (got == expected) {
            ++agree;
            continue;
        }
        // Accepting an input with another origin than the suite's, or accepting one it
        // rejects, would let a wrong address through: never allowed, table or not.
        EXPECT_FALSE(parsed.ok()) << input << ": expected " << expected << ", got " << got;
        disagreeing[input] = expected;
    }
    std::printf("WPT urltestdata.json without a base URL: %d applicable, %d agree "
                "(failure flag, origin, hostname and port), %zu disagree\n",
        applicable, agree, disagreeing.size());

    EXPECT_EQ(applicable, 714) << "the applicability rule or the data file changed";
    for (const auto& [input, expected] : disagreeing) {
        EXPECT_TRUE(known_url_limits().contains(input))
            << "unexplained: " << input << " expected " << expected;
    }
    for (const auto& [input, reason] : known_url_limits())
        EXPECT_TRUE(disagreeing.contains(input)) << "no longer disagrees: " << input;
}

// toascii.json cases that libidn2 2.3.3 answers differently, each a rejection of a host the
// suite accepts (checked below), never another host.
const std::map<std::string, std::string>& known_toascii_limits()
{
    static const std::map<std::string, std::string> table = {
        {"-\u2020", "CheckHyphens cannot be switched off: a leading hyphen"},
        {"a\u2020--", "CheckHyphens cannot be switched off: hyphens in the third and fourth place"},
        {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
            "VerifyDnsLength cannot be switched off: a label longer than 63"},
        {"\u2665.net", "U+2665 is valid in UTS #46 but disallowed in IDNA2008"},
        {"www.lookout\u2027net", "U+2027 is valid in UTS #46 but disallowed in IDNA2008"},
        {"look\u180Eout.net",
            "U+180E is ignored by current UTS #46; libidn2's older table disallows it"},
        {"look\u206Bout.net",
            "U+206B is ignored by current UTS #46; libidn2's older table disallows it"},
        {"\u04C0.com",
            "U+04C0 maps to U+04CF in current UTS #46; libidn2's older table disallows it"},
        {"\u2183.com",
            "U+2183 maps to U+2184 in current UTS #46; libidn2's older table disallows it"},
        {"\U0002F868.com",
            "U+2F868 maps to U+36FC in current UTS #46; libidn2's older table disallows it"},
    };
    return table;
}

// The suite's domain-to-ASCII cases, run the way web-platform-tests runs them: as the host of
// "https://<input>/x".
TEST(url_wpt, toascii_hosts_agree_with_the_suite)
{
    json::Document document = load_wpt("toascii.json");
    ASSERT_EQ(document.root().kind, json::Kind::array);

    int cases = 0;
    int agree = 0;
    std::map<std::string, std::string> disagreeing;
    for (const json::Value& c : document.root().items) {
        if (c.kind != json::Kind::object)
            continue;
        ++cases;
        std::string input = string_member(c, "input");
        const json::Value* output = member(c, "output");
        std::string expected
            = output && output->kind == json::Kind::string ? output->text : "failure";
        auto parsed = url::parse("https://" + input + "/x");
        std::string got = parsed ? parsed->host : "failure";
        if (got == expected) {
            ++agree;
            continue;
        }
        EXPECT_FALSE(parsed.ok()) << input << ": expected " << expected << ", got " << got;
        disagreeing[input] = expected;
    }
    std::printf("WPT toascii.json as https hosts: %d cases, %d agree, %zu disagree\n", cases, agree,
        disagreeing.size());

    for (const auto& [input, expected] : disagreeing) {
        EXPECT_TRUE(known_toascii_limits().contains(input))
            << "unexplained: " << input << " expected " << expected;
    }
    for (const auto& [input, reason] : known_toascii_limits())
        EXPECT_TRUE(disagreeing.contains(input)) << "no longer disagrees: " << input;
}
