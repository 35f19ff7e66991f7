#pragma once

// Release keys, release documents and their signing, for host operators.
//
// A release document is what the launcher fetches from "/v1/releases": a JSON object whose
// `payload` member is the release list written as compact JSON text (an array of objects with
// `name`, `sha` and `size`), and whose `signature` member is the pure Ed25519 signature of the
// payload's UTF-8 bytes as 128 lower-case hexadecimal digits.
//
// Private keys are read from any of three forms, so that keys made with other tools work too:
// a PEM "PRIVATE KEY" (PKCS #8, what `keygen` writes and `openssl genpkey -algorithm ed25519`
// makes), a file of exactly 32 raw bytes (the RFC 8032 seed), or a text of 64 hexadecimal
// digits (that seed in hexadecimal, surrounding white space allowed).
//
// The entries are checked with the launcher's own rules before anything is signed, so that a
// document this tool produces is never one the launcher refuses: sizes from 1 up, SHA-256
// digests, and archive names that pass `is_archive_name`. The entry record and the document's
// size limit are the launcher's own (update/release_format.h).

#include "platform/ascii.h"
#include "platform/result.h"
#include "update/release_format.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::release {

// An entry together with the local file it was made from. Its digest is written in lower-case
// hexadecimal.
struct SourceFile {
    update::File entry;
    std::filesystem::path path;
};

using PublicKey = std::array<std::uint8_t, 32>;

class PrivateKey {
public:
    // A new random key.
    static Result<PrivateKey> generate();
    // Reads a key file in one of the three forms above.
    static Result<PrivateKey> load(const std::filesystem::path& path);

    PublicKey public_key() const;
    // The 64-byte pure Ed25519 signature of `message`.
    std::array<std::uint8_t, 64> sign(std::string_view message) const;
    // The key in PEM (PKCS #8) form.
    std::string pem() const;

private:
    struct Handle;
    explicit PrivateKey(std::shared_ptr<Handle> handle)
        : m_handle(std::move(handle))
    {
    }
    std::shared_ptr<Handle> m_handle;
};

// Keys and digests are written as the launcher reads them: lower-case hexadecimal digits.
using qb::to_hex;

// A public key given on a command line: 64 hexadecimal digits, or the path of a file holding
// either those digits or a private key (whose public half is then used).
Result<PublicKey> parse_public_key(std::string_view argument);

// Makes a new key and writes it in PEM form to `path` with mode 0600. An existing file is
// never overwritten. Yields the public key.
Result<PublicKey> write_new_key(const std::filesystem::path& path);

// The entry for one file: its size and SHA-256 digest. Empty files are refused, because the
// launcher refuses entries of size 0.
Result<SourceFile> describe_file(std::string name, const std::filesystem::path& path);

// The release list for a launcher executable, a client executable and every file below the
// archives folder, in the order the launcher expects to find them: "launcher", "client",
// then the archives sorted bytewise by name. Names are relative to the archives folder with
// "/" between folders; a name the launcher would refuse fails the whole collection.
Result<std::vector<SourceFile>> collect_release(const std::filesystem::path& launcher,
    const std::filesystem::path& client, const std::filesystem::path& archives);

// The payload text: the compact JSON array of the entries.
std::string payload_text(std::span<const update::File> entries);

// The whole signed document, followed by a line feed. Fails when it would be larger than the
// launcher reads (update::k_release_document_limit).
Result<std::string> sign_document(std::span<const update::File> entries, const PrivateKey& key);

// Checks a document as the launcher does (shape, signature over the payload bytes, then every
// entry) and yields its entries.
Result<std::vector<update::File>> verify_document(std::string_view document, const PublicKey& key);

// Replaces `path` with a file that everyone may read (mode 0644) through the file layer's
// writer (platform::write_file_atomically): a reader sees either the old content or the whole
// new one. Fails with "Cannot write \"<path>\": " and the system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace qb::release
