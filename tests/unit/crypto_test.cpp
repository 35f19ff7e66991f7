/*
 * Checks the SHA-256 and Ed25519 functions of qb::crypto against known answers, some held as
 * constants here and some read from data files. The in-memory digest is pinned to the known
 * answers first, and the file tests then use it as their reference for contents that have none.
 * Ed25519 vectors go from test_data through from_hex to ed25519_verify. Both helpers record a
 * failure and return an empty value instead of stopping, so the tests that use them check that
 * vectors or cases were really read.
 */
#include "../support/temp_folder.h"
#include "base/ascii.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/path_text.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qb::to_hex;

// Test vectors are written in hexadecimal; a vector that is not is a broken data file.
std::vector<std::uint8_t> from_hex(std::string_view hex)
{
    auto bytes = qb::decode_hex(hex);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // does not compile in a function that returns one.
    EXPECT_TRUE(bytes.ok()) << hex << ": " << (bytes.ok() ? "" : bytes.error());
    return bytes.ok() ? std::move(bytes).value() : std::vector<std::uint8_t>();
}

// The path is taken relative to QB_TEST_DATA_DIR, which the build defines. An unreadable file
// gives an empty text beside the recorded failure; rfc8032_vectors then finds no lines and returns
// no vectors.
std::string test_data(const std::string& relative)
{
    auto content = qb::base::read_file(
        qb::base::path_from_utf8(std::string(QB_TEST_DATA_DIR) + "/" + relative));
    EXPECT_TRUE(content.ok()) << relative << ": " << (content.ok() ? "" : content.error());
    return content.ok() ? content.value() : std::string();
}

// FIPS 180-4 known answers (from the NIST examples for SHA-256).
constexpr const char* k_empty_digest
    = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* k_abc_digest
    = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 56 bytes: with the padding byte and the 8-byte length that makes 65, one more than a block
// holds, so the padding spills into a second block.
constexpr const char* k_448_bit_message
    = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr const char* k_448_bit_digest
    = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr const char* k_million_a_digest
    = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, known_answers)
{
    EXPECT_EQ(to_hex(qb::crypto::sha256("")), k_empty_digest);
    EXPECT_EQ(to_hex(qb::crypto::sha256("abc")), k_abc_digest);
    EXPECT_EQ(to_hex(qb::crypto::sha256(k_448_bit_message)), k_448_bit_digest);
    EXPECT_EQ(to_hex(qb::crypto::sha256(std::string(1000000, 'a'))), k_million_a_digest);
}

TEST(Sha256, one_million_a_streamed_in_odd_sized_updates)
{
    // Update sizes that straddle the 64-byte block in every way, including empty updates.
    const std::size_t sizes[] = {1, 0, 63, 64, 65, 127, 3, 4093, 65537, 7};
    qb::crypto::Sha256 hash;
    std::size_t total = 0;
    for (std::size_t round = 0; total < 1000000; ++round) {
        // The last piece is cut to what is left. One pass over the sizes is 69960 bytes, so after
        // 14 passes 20560 remain; the next eight sizes take 4416 of them, and 65537 is cut to
        // 16144. A size of 0 adds nothing, but the round still advances, so the loop ends.
        std::size_t size = std::min(sizes[round % std::size(sizes)], 1000000 - total);
        std::string piece(size, 'a');
        // The text and byte overloads take turns within one message, so both have to feed the same
        // running state.
        if (round % 2 == 0)
            hash.update(std::string_view(piece));
        else
            hash.update(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        total += size;
    }
    EXPECT_EQ(to_hex(hash.finish()), k_million_a_digest);
}

TEST(Sha256, finish_starts_a_new_message)
{
    qb::crypto::Sha256 hash;
    hash.update(std::string_view("ab"));
    hash.update(std::string_view("c"));
    EXPECT_EQ(to_hex(hash.finish()), k_abc_digest);
    // No update came in between, so this is the digest of an empty message and not the previous
    // one repeated.
    EXPECT_EQ(to_hex(hash.finish()), k_empty_digest);
    hash.update(std::string_view("abc"));
    EXPECT_EQ(to_hex(hash.finish()), k_abc_digest);
}

class Sha256File : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content)
    {
        std::filesystem::path path = m_folder / name;
        // Binary mode keeps Windows from turning each newline byte into two. The stream is a
        // temporary that closes at the end of this statement, so the content is written out before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    qb::test::TempFolder m_folder;
};

TEST_F(Sha256File, digests_files_around_the_read_chunk_size)
{
    // The sizes below fall on either side of the reader's boundaries only while this number equals
    // the chunk size that sha256_file reads with.
    constexpr std::size_t chunk = 262144;
    const std::size_t sizes[] = {0, 1, chunk - 1, chunk, chunk + 1, 2 * chunk, 2 * chunk + 1};
    for (std::size_t size : sizes) {
        // Bytes that depend on their position, so that a repeated or skipped chunk shows.
        std::string content(size, '\0');
        // The product alone repeats every 256 bytes, and a chunk is a multiple of 256, so all
        // chunks would look the same. Adding the chunk's index sets them apart: byte 0 is 0, byte
        // 262144 is 1.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / chunk) & 0xff);
        auto digest = qb::crypto::sha256_file(write("file-" + std::to_string(size), content));
        ASSERT_TRUE(digest.ok()) << digest.error();
        EXPECT_EQ(to_hex(*digest), to_hex(qb::crypto::sha256(content))) << "size " << size;
    }
}

TEST_F(Sha256File, known_answer_over_several_chunks)
{
    // A million bytes are three whole chunks (786432 bytes) and a last one of 213568.
    auto digest = qb::crypto::sha256_file(write("million-a", std::string(1000000, 'a')));
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(to_hex(*digest), k_million_a_digest);
}

TEST_F(Sha256File, failures_are_operating_system_texts)
{
    auto missing = qb::crypto::sha256_file(m_folder / "missing");
    ASSERT_FALSE(missing.ok());
#ifdef _WIN32
    // ERROR_FILE_NOT_FOUND, in the system's own words.
    EXPECT_EQ(missing.error(), qb::base::os_error_text(2));
#else
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif

    auto folder = qb::crypto::sha256_file(m_folder.path());
    ASSERT_FALSE(folder.ok());
#ifdef _WIN32
    // A folder does not open as a file on Windows: ERROR_ACCESS_DENIED.
    EXPECT_EQ(folder.error(), qb::base::os_error_text(5));
#else
    // A folder opens for reading on Linux; the read is what fails.
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
#endif
}

struct Rfc8032Vector {
    std::string name;
    std::vector<std::uint8_t> public_key;
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> signature;
};

// Reads one vector from each line of five tab-separated fields; blank lines and lines starting
// with # are skipped. The second field is not used.
std::vector<Rfc8032Vector> rfc8032_vectors()
{
    std::vector<Rfc8032Vector> vectors;
    std::istringstream lines(test_data("rfc8032/ed25519-vectors.tsv"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = line.find('\t', start);
            // At the last field tab is npos, and the oversized count makes substr stop at the end
            // of the line. Two tabs in a row give an empty field, which is how an empty message
            // can be written.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        EXPECT_EQ(fields.size(), 5u) << line;
        // The failure is already recorded; skipping the line keeps the indexing below within the
        // fields.
        if (fields.size() != 5)
            continue;
        vectors.push_back(
            {fields[0], from_hex(fields[2]), from_hex(fields[3]), from_hex(fields[4])});
    }
    return vectors;
}

TEST(Ed25519, rfc8032_vectors_verify)
{
    auto vectors = rfc8032_vectors();
    // Without the count, an empty list would pass with nothing verified.
    ASSERT_EQ(vectors.size(), 5u);
    for (const auto& vector : vectors)
        EXPECT_TRUE(qb::crypto::ed25519_verify(vector.public_key, vector.signature, vector.message))
            << "TEST " << vector.name;
}

TEST(Ed25519, rfc8032_vectors_fail_when_anything_changes)
{
    auto vectors = rfc8032_vectors();
    ASSERT_EQ(vectors.size(), 5u);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& vector = vectors[i];
        SCOPED_TRACE("TEST " + vector.name);

        // The first and last byte of each 32-byte half of the signature. Each try starts from a
        // fresh copy, so exactly one bit differs.
        for (std::size_t at :
            {std::size_t {0}, std::size_t {31}, std::size_t {32}, std::size_t {63}}) {
            auto signature = vector.signature;
            signature[at] ^= 0x01;
            EXPECT_FALSE(qb::crypto::ed25519_verify(vector.public_key, signature, vector.message))
                << "signature byte " << at;
        }

        auto longer = vector.message;
        longer.push_back(0);
        EXPECT_FALSE(qb::crypto::ed25519_verify(vector.public_key, vector.signature, longer));
        // An empty message has no last byte to change; for it, the appended zero byte above is the
        // only change of message.
        if (!vector.message.empty()) {
            auto changed = vector.message;
            changed.back() ^= 0x80;
            EXPECT_FALSE(qb::crypto::ed25519_verify(vector.public_key, vector.signature, changed));
        }

        // The last vector wraps around to the first one's key. This needs neighbouring vectors to
        // have different keys.
        const auto& other_key = vectors[(i + 1) % vectors.size()].public_key;
        EXPECT_FALSE(qb::crypto::ed25519_verify(other_key, vector.signature, vector.message));
    }
}

TEST(Ed25519, keys_and_signatures_of_the_wrong_length_are_refused)
{
    auto vectors = rfc8032_vectors();
    ASSERT_FALSE(vectors.empty());
    const auto& vector = vectors[0];

    // A signature with a byte added at the end is the valid one plus trailing data: a verifier
    // that looks only at the first 64 bytes would accept it.
    auto long_signature = vector.signature;
    long_signature.push_back(0);
    auto short_signature = vector.signature;
    short_signature.pop_back();
    auto long_key = vector.public_key;
    long_key.push_back(0);
    auto short_key = vector.public_key;
    short_key.pop_back();

    EXPECT_FALSE(qb::crypto::ed25519_verify(vector.public_key, long_signature, vector.message));
    EXPECT_FALSE(qb::crypto::ed25519_verify(vector.public_key, short_signature, vector.message));
    EXPECT_FALSE(qb::crypto::ed25519_verify(long_key, vector.signature, vector.message));
    EXPECT_FALSE(qb::crypto::ed25519_verify(short_key, vector.signature, vector.message));
    EXPECT_FALSE(qb::crypto::ed25519_verify({}, {}, vector.message));
}

TEST(Ed25519, wycheproof_vectors)
{
    auto parsed = qb::json::Document::parse(test_data("wycheproof/ed25519_test.json"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const qb::json::Document& document = *parsed;

    // Finds a member by name, the first one if the name occurs twice. It returns a reference into
    // the document; a missing name records a failure and gives an empty value, so that nested
    // lookups can carry on. That value is static because the reference outlives the call.
    auto member
        = [](const qb::json::Value& object, std::string_view name) -> const qb::json::Value& {
        for (const auto& item : object.members) {
            if (item.name == name)
                return item.value;
        }
        ADD_FAILURE() << "no member " << name;
        static const qb::json::Value none;
        return none;
    };

    std::size_t cases = 0;
    std::size_t valid = 0;
    for (const auto& group : member(document.root(), "testGroups").items) {
        auto key = from_hex(member(member(group, "publicKey"), "pk").text);
        for (const auto& test : member(group, "tests").items) {
            auto message = from_hex(member(test, "msg").text);
            auto signature = from_hex(member(test, "sig").text);
            const std::string& expected = member(test, "result").text;
            // Any third word would otherwise count as "invalid" in the comparison below.
            ASSERT_TRUE(expected == "valid" || expected == "invalid") << expected;
            EXPECT_EQ(qb::crypto::ed25519_verify(key, signature, message), expected == "valid")
                << "tcId " << member(test, "tcId").text << ": " << member(test, "comment").text;
            ++cases;
            valid += expected == "valid";
        }
    }
    // The file's own count, so that a reader that silently drops groups cannot pass.
    EXPECT_EQ(std::to_string(cases), member(document.root(), "numberOfTests").text);
    // Both kinds must occur, so a verifier that gives the same answer to everything cannot pass.
    EXPECT_GT(valid, 0u);
    EXPECT_LT(valid, cases);
}

} // namespace
