#pragma once

// Release keys, release documents and their signing, for host operators.
//
// A release document is what a launcher fetches from its host: a JSON object whose `payload`
// member is the release list written as compact JSON text (an array of objects with `name`,
// `sha` and `size`), and whose `signature` member is the pure Ed25519 signature of the payload's
// UTF-8 bytes as 128 lower-case hexadecimal digits. Each system's launchers read a document of
// their own (update/release_document.h): Windows launchers the one at "/v1/releases", Linux
// launchers the one at "/v1/releases/linux-x86_64.json". Both are signed with the same key and
// differ only in their "launcher" entry; the client and the archives are the same files.
//
// Private keys are read from any of three forms, so that keys made with other tools work too:
// a PEM "PRIVATE KEY" (PKCS #8, what `keygen` writes and `openssl genpkey -algorithm ed25519`
// makes), a file of exactly 32 raw bytes (the RFC 8032 seed), or a text of 64 hexadecimal
// digits (that seed in hexadecimal, surrounding white space allowed).
//
// The entries are checked with the launcher's own rules before anything is signed, so that a
// document this tool produces is never one the launcher refuses: sizes from 1 up, SHA-256
// digests, archive names that pass `is_archive_name`, and a launcher that is a program of the
// kind its document's launchers take (update/executable_kind.h). The entry record and the
// document's size limit are the launcher's own (update/release_format.h).

#include "base/ascii.h"
#include "base/result.h"
#include "net/http.h"
#include "update/release_document.h"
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

// One system's release: the document its launchers read and the files that document names, in
// its order.
struct SystemRelease {
    update::ReleaseDocument document;
    std::vector<SourceFile> files;
};

// What a release for both systems is made of. Either launcher may be left empty (that system's
// launchers then get no release from this run), but not both.
struct ReleaseSources {
    std::filesystem::path windows_launcher;
    std::filesystem::path linux_launcher;
    std::filesystem::path client;
    std::filesystem::path archives;
};

// Fails unless `launcher` is a program of the kind that the launchers reading `document` take
// as their successor, with a text naming the file, what it is and the system it was given for:
// every such launcher would refuse it.
Result<void> check_launcher_kind(
    const SourceFile& launcher, const update::ReleaseDocument& document);

// The release of each launcher given, the Windows one first, as collect_release makes it. The
// client and the archives are read once and named alike in both; each launcher must pass
// check_launcher_kind for its document.
Result<std::vector<SystemRelease>> collect_releases(const ReleaseSources& sources);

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
// Windows launchers ask for their document at "/v1/releases", Linux launchers for theirs at
// "/v1/releases/linux-x86_64.json", and both for each file at "/v1/releases/<sha>". A file
// system cannot hold a file and a folder of the same name, so the published folder keeps the
// files by digest in `v1/releases/` and the Windows document beside that folder as
// `v1/releases.json`; the web server needs one rule that answers "/v1/releases" with that file
// (docs/operator.md gives it for nginx). Every other path, the Linux document's included, is an
// ordinary static file.

// Where a document (by default the Windows one) and the files lie below a published folder.
std::filesystem::path published_document(const std::filesystem::path& folder,
    const update::ReleaseDocument& document = update::k_windows_release_document);
std::filesystem::path published_file(const std::filesystem::path& folder, std::string_view sha);

struct PublishSummary {
    // Files copied into the folder by this run, and files found there with the right content.
    std::size_t written = 0;
    std::size_t kept = 0;
};

// Signs each release and lays them out below `folder` (created when missing): first every file
// of every release under its digest, each through a temporary file and one rename, then each
// document in the same way, so that a server publishing the folder while it is written never
// names a file it does not have yet. Every document is signed before anything is written, so a
// document too large for the launcher stops the run at once. A file already there with the
// right size and digest is left as it is, and a file that two releases name is written once;
// files of earlier releases are never removed, so launchers in the middle of an update can
// finish it. A source file whose content no longer matches its entry when it is copied (it was
// changed after it was read) fails the run before any document is written.
Result<PublishSummary> publish_release(std::span<const SystemRelease> releases,
    const PrivateKey& key, const std::filesystem::path& folder);

// What a player's launcher finds for one entry of a served release.
struct ServedFile {
    update::File entry;
    // Empty when the served content has the entry's size and digest; otherwise what differs.
    std::string problem;
};

// What one system's launchers find at a host.
struct ServedRelease {
    update::ReleaseDocument document;
    // Empty when the document was had and verified; otherwise the launcher's own text for why
    // it cannot be installed ("This host publishes no release for Linux", "Invalid update
    // signature", the HTTP client's text, ...), and `files` is empty.
    std::string failure;
    std::vector<ServedFile> files;
};

// Fetches each system's release served at `address` as its launchers do: the document from
// address + its path, checked with `key` and the launcher's own rules, then every file from
// address + "/v1/releases/<sha>", whose size and SHA-256 digest are compared with its entry as
// it streams (no more than size + 1 bytes are read). A file that both documents name is fetched
// once. Yields one report per document of update::k_release_documents, in that order.
std::vector<ServedRelease> check_served_releases(
    net::Client& client, std::string_view address, const PublicKey& key);

} // namespace qb::release
