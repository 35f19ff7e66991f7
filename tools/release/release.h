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

#include "base/ascii.h"
#include "base/result.h"
#include "net/http.h"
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
// writer (base::write_file_atomically): a reader sees either the old content or the whole
// new one. Fails with "Cannot write \"<path>\": " and the system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Publishing on a static web server.
//
// The launcher asks for the document at "/v1/releases" and for each file at
// "/v1/releases/<sha>". A file system cannot hold a file and a folder of the same name, so the
// published folder keeps the files by digest in `v1/releases/` and the document beside that
// folder as `v1/releases.json`; the web server needs one rule that answers "/v1/releases" with
// that file (docs/operator.md gives it for nginx). Every other path is an ordinary static file.

// Where the document and the files lie below a published folder.
std::filesystem::path published_document(const std::filesystem::path& folder);
std::filesystem::path published_file(const std::filesystem::path& folder, std::string_view sha);

struct PublishSummary {
    std::size_t entries = 0;
    // Files copied into the folder by this run, and files found there with the right content.
    std::size_t written = 0;
    std::size_t kept = 0;
};

// Signs the release of `files` and lays it out below `folder` (created when missing): first
// every file under its digest, each through a temporary file and one rename, then the document
// in the same way, so that a server publishing the folder while it is written never names a
// file it does not have yet. A file already there with the right size and digest is left as it
// is; files of earlier releases are never removed, so launchers in the middle of an update can
// finish it. A source file whose content no longer matches its entry when it is copied (it was
// changed after it was read) fails the run before the document is written.
Result<PublishSummary> publish_release(
    std::span<const SourceFile> files, const PrivateKey& key, const std::filesystem::path& folder);

// What a player's launcher finds for one entry of a served release.
struct ServedFile {
    update::File entry;
    // Empty when the served content has the entry's size and digest; otherwise what differs.
    std::string problem;
};

// Fetches the release served at `address` as a launcher does: the document from address +
// "/v1/releases", checked with `key` and the launcher's own rules, then every file from
// address + "/v1/releases/<sha>", whose size and SHA-256 digest are compared with its entry as
// it streams (no more than size + 1 bytes are read). Fails only when the document itself cannot
// be had or is refused, with the launcher's own text; a file that is missing or differs is
// reported in its ServedFile.
Result<std::vector<ServedFile>> check_served_release(
    net::Client& client, std::string_view address, const PublicKey& key);

} // namespace qb::release
