// The test release host's answers to ranges and what its range faults and cuts send, seen
// through libcurl as any client sees them. The updater's resume tests lean on these answers, so
// they are pinned here where they are not plain from the fault's name.

#include "../support/http_probe.h"
#include "../support/release_host.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using qb::test::content_range;
using qb::test::Fault;
using qb::test::probe;
using qb::test::range_from;
using qb::test::ReleaseHost;

// One byte over a round number, so shares of the size do not come out whole and the last byte has
// offset 300000. The literal offsets and totals in the tables below are worked out from it and
// must change with it.
constexpr std::uint64_t k_size = 300001;

// Bytes that differ from place to place, so that a piece from the wrong offset shows.
std::string content_of(std::uint64_t size, std::uint32_t seed)
{
    std::string content(size, '\0');
    for (char& c : content) {
        // The 32-bit arithmetic wraps by design, and the same seed gives the same bytes on each
        // run. The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return content;
}

// GoogleTest builds a new fixture for each test, so faults, recorded offsets and request counts
// start afresh in each.
class ReleaseHostRanges : public ::testing::Test {
protected:
    // Members are initialised in the order written, and the later ones use the earlier: publishing
    // needs the folder, the host and the content, and the address needs the digest. Destruction
    // runs backwards, so the host is gone before its folder is.
    qb::test::TempFolder folder;
    ReleaseHost host {qb::test::SigningKey::generate()};
    std::string content = content_of(k_size, 7);
    std::string sha = host.publish("big.rfa", content, folder.path() / "store");
    std::string url = host.api() + "/v1/releases/" + sha;
};

TEST_F(ReleaseHostRanges, file_answers_are_those_of_a_static_server_that_does_ranges)
{
    std::string tag = ReleaseHost::etag_for(sha);
    // The quotes belong to the tag, so it can be put into an If-Range field as it is. The match
    // must cover the whole string, which rules out a W/ prefix.
    EXPECT_TRUE(std::regex_match(tag, std::regex(R"("[0-9a-f]{16}")"))) << tag;
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
        std::string content_range;
        // The bytes of the content the body holds: [from, to).
        std::uint64_t from;
        // One past the last byte, while a Range field names the last byte itself: bytes=10-19
        // becomes 10 and 20, ten bytes. Equal ends stand for an empty body.
        std::uint64_t to;
    };
    // An end past the file is clamped, so bytes=300000-999999 yields the single byte 300000, but a
    // start at 300001 or later gets 416. If-Range needs a strong match, so the weak form of the
    // right tag brings the whole file. The order of the rows fixes the list of offsets checked
    // after the loop.
    const Case cases[] = {
        {"plain", {}, 200, "", 0, k_size},
        {"from an offset", {range_from(123457)}, 206, content_range(123457, k_size - 1, k_size),
            123457, k_size},
        {"bounded", {"Range: bytes=10-19"}, 206, content_range(10, 19, k_size), 10, 20},
        {"ending past the end", {"Range: bytes=300000-999999"}, 206,
            content_range(300000, 300000, k_size), 300000, k_size},
        {"the file's own tag", {range_from(5), "If-Range: " + tag}, 206,
            content_range(5, k_size - 1, k_size), 5, k_size},
        {"another tag", {range_from(5), R"(If-Range: "0123456789abcdef")"}, 200, "", 0, k_size},
        {"the weak form of its tag", {range_from(5), "If-Range: W/" + tag}, 200, "", 0, k_size},
        {"at the end", {range_from(k_size)}, 416, "bytes */300001", 0, 0},
        {"past the end", {range_from(999999)}, 416, "bytes */300001", 0, 0},
        {"several ranges", {"Range: bytes=0-9,20-29"}, 200, "", 0, k_size},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        qb::test::Probe answer = probe(url, item.headers);
        EXPECT_EQ(answer.result, CURLE_OK);
        EXPECT_EQ(answer.status, item.status);
        EXPECT_EQ(answer.field("content-range"), item.content_range);
        // Compared inside EXPECT_TRUE so that a failure prints a length and not 300001 bytes of
        // binary data.
        EXPECT_TRUE(answer.body == content.substr(item.from, item.to - item.from))
            << answer.body.size() << " bytes";
        EXPECT_EQ(answer.field("etag"), tag);
        EXPECT_EQ(answer.field("accept-ranges"), "bytes");
    }
    // One entry per request, in order, holding the start that was asked for and not what was sent:
    // the two 5s with a tag that did not match count although the whole file went out, and so do
    // the two starts answered with 416. No range, or several, counts as 0.
    EXPECT_EQ(host.offsets_for(sha),
        (std::vector<std::uint64_t> {0, 123457, 10, 300000, 5, 5, 5, k_size, 999999, 0}));

    // The tag follows the content.
    std::string other = host.publish("other.rfa", content_of(k_size, 8), folder.path() / "store");
    // Both files have the same length, so a tag made from the size alone would fail here.
    EXPECT_NE(probe(host.api() + "/v1/releases/" + other).field("etag"), tag);
}

TEST_F(ReleaseHostRanges, range_faults_answer_as_their_names_say)
{
    std::string tag = ReleaseHost::etag_for(sha);
    std::string inverted = content;
    // Flipping all bits changes each byte and keeps the length, so only the content can give the
    // change away.
    for (char& c : inverted)
        c = static_cast<char>(~c);
    // The changed tag is expected to be the second sixteen hex digits of the digest, in quotes.
    std::string new_tag = '"' + sha.substr(16, 16) + '"';
    struct Case {
        const char* name;
        Fault fault;
        std::vector<std::string> headers;
        long status;
        std::string content_range;
        std::string body;
        std::string tag;
    };
    // A wrong range starts at half the offset, 1000 becoming 500; half of 0 would be the right
    // answer, so 0 becomes 1. Changed content keeps the old tag, so If-Range still lets the range
    // through and a client can notice only from the bytes. A changed tag comes with the right
    // bytes, but an If-Range holding the old one gets the whole file.
    const Case cases[] = {
        {"a host that ignores ranges", Fault::ignores_ranges, {range_from(1000)}, 200, "", content,
            tag},
        {"a range from half the offset", Fault::wrong_range, {range_from(1000)}, 206,
            content_range(500, k_size - 1, k_size), content.substr(500), tag},
        {"a range from byte 1 for byte 0", Fault::wrong_range, {range_from(0)}, 206,
            content_range(1, k_size - 1, k_size), content.substr(1), tag},
        {"changed content in a range", Fault::changed_content,
            {range_from(1000), "If-Range: " + tag}, 206, content_range(1000, k_size - 1, k_size),
            inverted.substr(1000), tag},
        {"changed content asked whole", Fault::changed_content, {}, 200, "", content, tag},
        {"a changed tag against an If-Range", Fault::changed_etag,
            {range_from(1000), "If-Range: " + tag}, 200, "", content, new_tag},
        {"a changed tag without an If-Range", Fault::changed_etag, {range_from(1000)}, 206,
            content_range(1000, k_size - 1, k_size), content.substr(1000), new_tag},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        host.fault(sha, item.fault);
        qb::test::Probe answer = probe(url, item.headers);
        EXPECT_EQ(answer.result, CURLE_OK);
        EXPECT_EQ(answer.status, item.status);
        EXPECT_EQ(answer.field("content-range"), item.content_range);
        EXPECT_TRUE(answer.body == item.body) << answer.body.size() << " bytes";
        EXPECT_EQ(answer.field("etag"), item.tag);
        EXPECT_EQ(
            answer.field("accept-ranges"), item.fault == Fault::ignores_ranges ? "none" : "bytes");
    }
    // Were the two tags equal, the rows for a changed tag would prove nothing.
    EXPECT_NE(new_tag, tag);
}

TEST_F(ReleaseHostRanges, cuts_count_from_the_first_byte_of_the_file_whatever_range_was_asked)
{
    // 90 % of 300001 is 270000.9 and half is 150000.5; both cuts are rounded down to a whole byte.
    constexpr std::uint64_t ninety_percent = 270000;
    constexpr std::uint64_t half = 150000;
    struct Case {
        const char* name;
        Fault fault;
        // Set: cut_after with this many bytes instead of the fault.
        std::optional<std::uint64_t> cut_after;
        std::vector<std::string> headers;
        long status;
        // The bytes that arrive: [from, to).
        std::uint64_t from;
        std::uint64_t to;
        bool cut;
    };
    // A cut is a place in the file, not a length: cut at 4096, a range from 1000 brings 3096
    // bytes. A range that starts past the cut gets its 206 and no body, and one that ends before
    // the cut arrives complete.
    const Case cases[] = {
        {"90 % of a whole file", Fault::cut_at_90_percent, {}, {}, 200, 0, ninety_percent, true},
        {"90 % from an offset before it", Fault::cut_at_90_percent, {}, {range_from(100000)}, 206,
            100000, ninety_percent, true},
        {"90 % from an offset past it", Fault::cut_at_90_percent, {}, {range_from(280000)}, 206,
            280000, 280000, true},
        {"90 % after a range that ends before it", Fault::cut_at_90_percent, {},
            {"Range: bytes=0-99"}, 206, 0, 100, false},
        {"half from an offset before it", Fault::cut_mid_body, {}, {range_from(100000)}, 206,
            100000, half, true},
        {"half from an offset past it", Fault::cut_mid_body, {}, {range_from(200000)}, 206, 200000,
            200000, true},
        {"a chosen byte", Fault::none, 4096, {}, 200, 0, 4096, true},
        {"a chosen byte from an offset", Fault::none, 4096, {range_from(1000)}, 206, 1000, 4096,
            true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Drops the previous row's fault or cut, so that each row meets only its own.
        host.heal();
        if (item.cut_after)
            host.cut_after(sha, *item.cut_after);
        else
            host.fault(sha, item.fault);
        qb::test::Probe answer = probe(url, item.headers);
        // libcurl reports a partial file when the connection ends before the announced length has
        // arrived, so the host must announce the full length even when it sends none of it. The
        // status goes out before the cut and stays 200 or 206.
        EXPECT_EQ(answer.result, item.cut ? CURLE_PARTIAL_FILE : CURLE_OK);
        EXPECT_EQ(answer.status, item.status);
        EXPECT_TRUE(answer.body == content.substr(item.from, item.to - item.from))
            << answer.body.size() << " bytes";
    }
}

TEST_F(ReleaseHostRanges, a_fault_given_a_count_applies_to_the_next_requests_only)
{
    // A cut first transfer, a resumed one that gets other content, then the right bytes; after
    // them, the fault given for every request.
    host.fault(sha, Fault::server_error_500);
    // Faults with a count queue up in the order given, ahead of the standing one: request 1 is
    // cut, 2 and 3 fall under changed content, and 4 and 5 get the 500.
    host.fault(sha, Fault::cut_at_90_percent, 1);
    host.fault(sha, Fault::changed_content, 2);
    qb::test::Probe cut = probe(url);
    EXPECT_EQ(cut.result, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body.size(), 270000u);
    qb::test::Probe changed = probe(url, {range_from(270000)});
    EXPECT_EQ(changed.status, 206);
    EXPECT_FALSE(changed.body == content.substr(270000));
    // This request uses up the second changed-content turn even though its answer is unaltered,
    // which is why the next one already meets the 500.
    qb::test::Probe whole = probe(url);
    EXPECT_EQ(whole.status, 200) << "changed content leaves plain answers alone";
    EXPECT_TRUE(whole.body == content);
    EXPECT_EQ(probe(url, {range_from(270000)}).status, 500);
    EXPECT_EQ(probe(url).status, 500);
    EXPECT_EQ(host.offsets_for(sha), (std::vector<std::uint64_t> {0, 270000, 0, 270000, 0}));

    // The form without a count replaces whatever was planned, and healing ends it all.
    host.cut_after(sha, 10, 3);
    // If the planned cuts survived this call, the next probe would see a 200 cut at byte 10
    // instead of the 404.
    host.fault(sha, Fault::not_found_404);
    EXPECT_EQ(probe(url).status, 404);
    host.heal();
    qb::test::Probe healed = probe(url, {range_from(270000)});
    EXPECT_EQ(healed.result, CURLE_OK);
    EXPECT_TRUE(healed.body == content.substr(270000));
    // Five requests before the 404, the 404 itself and the healed one: failed answers count, and
    // healing does not reset the tally.
    EXPECT_EQ(host.requests_for(sha), 7u);
}

} // namespace
