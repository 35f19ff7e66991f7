// The release document and list: archive names, and load_release against a scripted client
// with a key made for the test. The tests read this build's own document unless they name one.

#include "../support/fake_http.h"
#include "../support/release_signing.h"
#include "update/release_fetch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb::update {
namespace {

using test::entry_json;
using test::FakeClient;
using test::SigningKey;

// load_release is given this base and appends the document's path to it. The fake client is
// scripted for the joined k_url, so the two strings must stay in step or the scripted answer is
// not the one asked for.
const std::string k_api = "https://host.test";
const std::string k_url = k_api + std::string(own_release_document().path);
// Only the shape matters here: 64 hex digits. No test in this file hashes a file, so one repeated
// letter will do.
const std::string k_sha(64, 'a');

TEST(IsArchiveName, accepts_relative_ascii_paths_ending_in_rfa)
{
    struct Case {
        std::string name;
        bool archive;
    };
    // The refused paths include empty parts, "." and "..", parts ending in a dot or a space, drive
    // letters, backslashes, control characters and non-ASCII bytes. The NUL case passes its length
    // of 8, because without it the string would end at "nul" and the NUL would not be tested.
    // "launcher" and "client" are refused here although a release may list them, so load_release
    // has to admit those two names apart from this check.
    const std::vector<Case> cases = {
        {"Bf1942.RFA", true},
        {"maps/desert.rfa", true},
        {"a b.rfa", true},
        {".rfa", true},
        {"x.Rfa", true},
        {"deep/er/still-deeper_1/x.rfa", true},
        {"", false},
        {"x.rfa ", false},
        {"x.rfa/", false},
        {"/x.rfa", false},
        {"a//b.rfa", false},
        {"../x.rfa", false},
        {"./x.rfa", false},
        {"sub./x.rfa", false},
        {"sub /x.rfa", false},
        {"C:x.rfa", false},
        {"a\\b.rfa", false},
        {"x.pak", false},
        {"rfa", false},
        {"x.rfa.bak", false},
        {"caf\xc3\xa9.rfa", false},
        {"tab\t.rfa", false},
        {std::string("nul\0.rfa", 8), false},
        {"launcher", false},
        {"client", false},
        {"Launcher", false},
    };
    // The name is printed between quotes so that a trailing space or an empty name shows in the
    // failure text.
    for (const Case& c : cases)
        EXPECT_EQ(is_archive_name(c.name), c.archive) << '"' << c.name << '"';
}

// GoogleTest builds a new fixture for each test, so every test starts with its own key pair and a
// client that has seen no requests. The helpers build on one another: load_payload signs and wraps
// a list, load_document serves the text and loads it, and error_of takes the failure out of the
// outcome.
class LoadRelease : public ::testing::Test {
protected:
    SigningKey key = SigningKey::generate();
    FakeClient client;

    // Serves the text as given, signed or not, and checks it against the fixture's public key.
    // Each call scripts the answer anew for the same address, so a loop over cases can call it
    // repeatedly.
    Result<std::vector<File>> load_document(std::string document)
    {
        client.answer(k_url, std::move(document));
        return load_release(client, k_api, key.public_hex());
    }
    // The payload is signed with the matching key, so a failure seen through this helper comes
    // from the list itself and not from the signature.
    Result<std::vector<File>> load_payload(const std::string& payload)
    {
        return load_document(key.document(payload));
    }
    std::string error_of(Result<std::vector<File>> outcome)
    {
        // This check does not end the test, so the next line must not ask a successful outcome for
        // its error. It returns an empty text instead, which then fails the caller's comparison
        // too.
        EXPECT_FALSE(outcome) << "expected a failure";
        return outcome ? std::string() : outcome.error();
    }
};

TEST_F(LoadRelease, yields_the_signed_list_in_order)
{
    std::string upper(64, 'F');
    // The second size is the largest 64-bit value, 2^64 - 1, which a reader going through double
    // or a signed type would spoil. The last two entries share a name on purpose: both are kept,
    // in order, and are told apart by sizes 1 and 2.
    std::string payload = "[" + entry_json("launcher", k_sha, "10") + ","
        + entry_json("client", upper, "18446744073709551615") + ","
        + entry_json("maps/a.rfa", k_sha, "1") + "," + entry_json("maps/a.rfa", k_sha, "2") + "]";
    auto release = load_payload(payload);
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->size(), 4u);
    EXPECT_EQ((*release)[0].name, "launcher");
    EXPECT_EQ((*release)[0].size, 10u);
    // The sha comes back in the case it was written in. It is not folded to lower case, so code
    // comparing it with a computed digest has to allow for that.
    EXPECT_EQ((*release)[1].sha, upper);
    EXPECT_EQ((*release)[1].size, 18446744073709551615u);
    EXPECT_EQ((*release)[2].name, "maps/a.rfa");
    EXPECT_EQ((*release)[3].size, 2u);

    // One load makes exactly one request.
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].url, k_url);
    EXPECT_EQ(client.requests()[0].timeout, std::chrono::seconds(20));
}

TEST_F(LoadRelease, an_empty_list_is_a_valid_release)
{
    // The payload still has to be signed. An empty list is a success with no entries, so callers
    // cannot take emptiness for an error.
    auto release = load_payload("[]");
    ASSERT_TRUE(release) << release.error();
    EXPECT_TRUE(release->empty());
}

TEST_F(LoadRelease, signature_faults)
{
    std::string payload = "[" + entry_json("launcher", k_sha, "1") + "]";
    // A good signature is 64 bytes written as 128 hex digits; the cut and lengthened cases below
    // are counted from that.
    std::string good = key.sign_hex(payload);
    std::string flipped = good;
    // One hex digit is exchanged for another, so the text keeps its length and still decodes. Only
    // the verification itself can refuse it.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string document;
        std::string error;
    };
    // The texts show the order of the checks. Hex is decoded first: 127 digits cannot form pairs,
    // and "zz" is a pair without a value. Text that decodes is then judged as a signature, so 126
    // digits (63 bytes), 130 digits (65 bytes) and an empty text (no bytes) all give the same
    // error as a signature that does not match. The whitespace case adds a single space after the
    // bracket, which is the same JSON but not the same bytes.
    const std::vector<Case> cases = {
        {"empty", SigningKey::document_with(payload, ""), "Invalid update signature"},
        {"127 digits", SigningKey::document_with(payload, good.substr(0, 127)), "Invalid hex"},
        {"a zz pair", SigningKey::document_with(payload, "zz" + good.substr(2)),
            "invalid digit found in string"},
        {"63 bytes", SigningKey::document_with(payload, good.substr(0, 126)),
            "Invalid update signature"},
        {"65 bytes", SigningKey::document_with(payload, good + "00"), "Invalid update signature"},
        {"one bit changed", SigningKey::document_with(payload, flipped),
            "Invalid update signature"},
        {"another key", SigningKey::generate().document(payload), "Invalid update signature"},
        {"payload differs only in whitespace",
            SigningKey::document_with("[ " + payload.substr(1), good), "Invalid update signature"},
        // The signature is checked before the payload is read at all.
        {"unsigned garbage payload", SigningKey::document_with("not json", good),
            "Invalid update signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(load_document(c.document)), c.error);
    }
}

TEST_F(LoadRelease, release_key_is_checked_like_a_signature)
{
    // The document is properly signed, which leaves the key as the only thing that can be wrong.
    std::string document = key.document("[]");
    client.answer(k_url, document);
    // Dropping one digit leaves an odd count, which fails as hex. Dropping two, below, leaves
    // whole pairs that decode to a key one byte short, and that is reported as a bad signature.
    auto odd = load_release(client, k_api, key.public_hex().substr(1));
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "Invalid hex");
    auto short_key = load_release(client, k_api, key.public_hex().substr(2));
    ASSERT_FALSE(short_key);
    EXPECT_EQ(short_key.error(), "Invalid update signature");
}

TEST_F(LoadRelease, signature_covers_the_payload_after_unescaping)
{
    // The document writes the payload's quotation marks as \" and \u0022; the signature is
    // over the plain bytes.
    std::string payload = "[{\"name\":\"launcher\",\"sha\":\"" + k_sha + "\",\"size\":5}]";
    std::string escaped
        = "[{\\\"name\\u0022:\\\"launcher\\\",\\\"sha\\\":\\\"" + k_sha + "\\\",\\\"size\\\":5}]";
    std::string document
        = "{\"payload\":\"" + escaped + "\",\"signature\":\"" + key.sign_hex(payload) + "\"}";
    auto release = load_document(document);
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->size(), 1u);
    EXPECT_EQ((*release)[0].size, 5u);

    // Signing the escaped text instead does not verify.
    std::string wrong
        = "{\"payload\":\"" + escaped + "\",\"signature\":\"" + key.sign_hex(escaped) + "\"}";
    EXPECT_EQ(error_of(load_document(wrong)), "Invalid update signature");
}

TEST_F(LoadRelease, entry_checks_in_order)
{
    // Its sha and size are valid, so the capital letter is its only fault.
    std::string bad_name = entry_json("Launcher", k_sha, "1");
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::string error;
    };
    // Entries are judged one after another, and within an entry the sha and size come before the
    // name. The pairs at the end hold the same two entries in either order, and the first one
    // decides the error. The non-ASCII case is 62 letters and one two-byte character, 64 bytes in
    // all, so a byte count alone would let it through.
    const std::vector<Case> cases = {
        {"63 digits", {entry_json("launcher", k_sha.substr(1), "1")}, "Invalid release"},
        {"65 digits", {entry_json("launcher", k_sha + "a", "1")}, "Invalid release"},
        {"64 characters, not hex", {entry_json("launcher", std::string(63, 'a') + "g", "1")},
            "Invalid release"},
        {"64 characters outside ASCII are not 64 bytes",
            {entry_json("launcher", std::string(62, 'a') + "\xc3\xa9", "1")}, "Invalid release"},
        {"size 0", {entry_json("launcher", k_sha, "0")}, "Invalid release"},
        {"launcher with a capital", {bad_name}, "Invalid archive name"},
        {"not an archive", {entry_json("x.pak", k_sha, "1")}, "Invalid archive name"},
        {"the sha is judged before the name", {entry_json("Launcher", k_sha.substr(1), "1")},
            "Invalid release"},
        {"the size is judged before the name", {entry_json("x.pak", k_sha, "0")},
            "Invalid release"},
        {"a bad sha before a bad name", {entry_json("launcher", k_sha.substr(1), "1"), bad_name},
            "Invalid release"},
        {"a bad name before a bad sha", {bad_name, entry_json("launcher", k_sha.substr(1), "1")},
            "Invalid archive name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string payload = "[";
        // Commas go only between entries. A stray one would make the payload malformed, and the
        // JSON reader's error would hide the one under test.
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            payload += (i ? "," : "") + c.entries[i];
        payload += "]";
        EXPECT_EQ(error_of(load_payload(payload)), c.error);
    }
}

TEST_F(LoadRelease, list_shape_faults_come_from_the_json_reader)
{
    struct Case {
        const char* what;
        std::string payload;
        std::string mention;
    };
    // A size must be a plain whole number: 1e3 is refused although it equals 1000, and
    // 18446744073709551616 is one more than 64 bits can hold. In the last case the sha "00" would
    // give "Invalid release" if entries were judged while being read, so an error about "size"
    // proves the reading is finished first.
    const std::vector<Case> cases = {
        {"size -1", "[" + entry_json("launcher", k_sha, "-1") + "]", "\"size\""},
        {"size 1.5", "[" + entry_json("launcher", k_sha, "1.5") + "]", "\"size\""},
        {"size 1e3", "[" + entry_json("launcher", k_sha, "1e3") + "]", "\"size\""},
        {"size beyond 64 bits", "[" + entry_json("launcher", k_sha, "18446744073709551616") + "]",
            "\"size\""},
        {"size as a string", "[" + entry_json("launcher", k_sha, "\"1\"") + "]", "\"size\""},
        {"missing sha", "[{\"name\":\"launcher\",\"size\":1}]", "\"sha\""},
        {"repeated name",
            "[{\"name\":\"launcher\",\"name\":\"client\",\"sha\":\"" + k_sha + "\",\"size\":1}]",
            "\"name\""},
        {"not an array", "{}", "array"},
        {"an entry that is not an object", "[1]", "object"},
        {"not JSON", "launcher", "line"},
        {"text after the array", "[] []", "line"},
        // The whole list is read before any entry is judged.
        {"a JSON fault after an invalid entry",
            "[" + entry_json("launcher", "00", "1") + "," + entry_json("client", k_sha, "-1") + "]",
            "\"size\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = error_of(load_payload(c.payload));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        // The reader's errors carry a position. This also tells them from the fixed texts such as
        // "Invalid release", which have none.
        EXPECT_NE(error.find("line "), std::string::npos) << error;
        EXPECT_NE(error.find("column "), std::string::npos) << error;
    }
}

TEST_F(LoadRelease, unknown_members_are_ignored)
{
    // The unknown member holds an object with an array inside, so the reader has to skip a whole
    // nested value and not just a single token.
    std::string payload = "[{\"name\":\"launcher\",\"sha\":\"" + k_sha
        + "\",\"size\":3,\"mode\":\"0755\",\"extra\":{\"deep\":[null]}}]";
    // The payload is quoted for the document but signed as it stands, since the signature covers
    // the unescaped text. Whitespace after the closing brace is allowed, unlike other trailing
    // text.
    std::string document = "{\"version\":\"1.2.3\",\"payload\":" + json::quote(payload)
        + ",\"when\":17,\"signature\":\"" + key.sign_hex(payload) + "\"}\r\n\t ";
    auto release = load_document(document);
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->size(), 1u);
    EXPECT_EQ((*release)[0].size, 3u);
}

TEST_F(LoadRelease, document_shape_faults_come_from_the_json_reader)
{
    // This signature is right for the payload "[]", so the cases below fail for their shape alone.
    // Even the repeated signature is refused, though both copies are the same and correct.
    std::string signature = key.sign_hex("[]");
    struct Case {
        const char* what;
        std::string document;
        std::string mention;
    };
    const std::vector<Case> cases = {
        {"missing payload", "{\"signature\":\"" + signature + "\"}", "\"payload\""},
        {"missing signature", "{\"payload\":\"[]\"}", "\"signature\""},
        {"repeated signature",
            "{\"payload\":\"[]\",\"signature\":\"" + signature + "\",\"signature\":\"" + signature
                + "\"}",
            "\"signature\""},
        {"payload not a string", "{\"payload\":[],\"signature\":\"" + signature + "\"}",
            "\"payload\""},
        {"not an object", "[]", "object"},
        {"text after the object", key.document("[]") + " x", "line"},
        {"an empty body", "", "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = error_of(load_document(c.document));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        EXPECT_NE(error.find("column "), std::string::npos) << error;
    }
}

TEST_F(LoadRelease, reads_no_more_than_one_mebibyte)
{
    std::string document = key.document("[]");

    // A document that ends inside the first MiB, padded with spaces past it and then with
    // rubbish that is never read.
    std::string padded = document + std::string(k_release_document_limit - document.size(), ' ')
        + "rubbish" + std::string(1 << 20, 'x');
    // Success proves the cut, because text after the object is otherwise an error. The padding
    // brings the document to exactly the limit, so the rubbish starts at the first byte beyond it.
    auto release = load_document(padded);
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(client.requests().size(), 1u);
    // The receiving side broke off the transfer; the body was not taken in full and trimmed
    // afterwards.
    EXPECT_TRUE(client.requests()[0].stopped_by_sink);
    // The delivered count may pass the limit by up to 16384 bytes, so the transfer need not stop
    // at the exact byte.
    EXPECT_LE(client.requests()[0].delivered, k_release_document_limit + 16384);

    // A document whose value does not end within the first MiB.
    std::string long_payload = "[" + std::string(k_release_document_limit, ' ') + "]";
    // The payload alone is two bytes longer than the limit, so the cut falls inside its string.
    // The error is the JSON reader's, with a position, although the full document is correctly
    // signed.
    std::string error = error_of(load_document(key.document(long_payload)));
    EXPECT_NE(error.find("line "), std::string::npos) << error;
}

TEST_F(LoadRelease, http_answers)
{
    // A redirect is not followed: its body is read as the document.
    client.answer(k_url, FakeClient::Answer {301, "<html>Moved</html>", {}});
    auto moved = load_release(client, k_api, key.public_hex());
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("line 1 column 1"), std::string::npos) << moved.error();

    // A redirect whose body happens to be a signed document is that release.
    client.answer(k_url, FakeClient::Answer {302, key.document("[]"), {}});
    // Status 302 does not matter once the body verifies: the signature decides, not the code.
    EXPECT_TRUE(load_release(client, k_api, key.public_hex()));

    // The client's own failure texts are passed on unchanged.
    std::string server_error = *net::status_failure(500, k_url);
    client.fail_with(k_url, server_error);
    auto broken = load_release(client, k_api, key.public_hex());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), server_error);
}

TEST_F(LoadRelease, each_system_reads_its_own_document_and_a_host_without_it_is_named)
{
    // Windows launchers have always read /v1/releases, and a 404 there keeps the client's text;
    // Linux launchers read their own document below it, and a host that publishes none for
    // them is told in words a player understands.
    EXPECT_EQ(k_windows_release_document.path, "/v1/releases");
    EXPECT_EQ(k_linux_release_document.path, "/v1/releases/linux-x86_64.json");
    EXPECT_EQ(own_release_document().path, k_url.substr(k_api.size()));
    struct Case {
        // A reference is enough, as the cases bind to the two named documents, which outlive the
        // test.
        const ReleaseDocument& document;
        std::string missing;
    };
    const std::string windows_url = k_api + "/v1/releases";
    const Case cases[] = {
        {k_windows_release_document, *net::status_failure(404, windows_url)},
        {k_linux_release_document, "This host publishes no release for Linux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document.system));
        // Nothing is scripted on this client, so the first load below meets a 404. A new client
        // for each case also keeps the request count at one.
        FakeClient host;
        std::string url = k_api + std::string(c.document.path);
        // The fourth argument picks the document. The other tests leave it out and get
        // own_release_document().
        auto missing = load_release(host, k_api, key.public_hex(), c.document);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), c.missing);
        // A missing document is not followed by a second request, so a Linux launcher does not
        // fall back to the Windows list.
        ASSERT_EQ(host.requests().size(), 1u);
        EXPECT_EQ(host.requests()[0].url, url);

        // Any other failure is the client's own, for either document.
        host.fail_with(url, *net::status_failure(403, url));
        // Only a 404 is put into other words. A 403 on the Linux document keeps the client's text,
        // because it does not show that the release is absent.
        auto forbidden = load_release(host, k_api, key.public_hex(), c.document);
        ASSERT_FALSE(forbidden);
        EXPECT_EQ(forbidden.error(), *net::status_failure(403, url));

        host.answer(url, key.document("[" + entry_json("launcher", k_sha, "1") + "]"));
        auto release = load_release(host, k_api, key.public_hex(), c.document);
        ASSERT_TRUE(release) << release.error();
        EXPECT_EQ(release->size(), 1u);
    }
}

} // namespace
} // namespace qb::update
