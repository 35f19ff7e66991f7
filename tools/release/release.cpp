/*
 * Creates and reads Ed25519 keys, turns local files into signed release documents, lays them out
 * for a static web server and checks what a host serves. collect_releases hashes the sources into
 * entries, publish_release signs those entries, copies the files and then writes the documents,
 * and check_served_releases repeats the launchers' fetches against a live host. Between hashing
 * and copying, the link is the digest and size kept in each SourceFile: copy_verified compares the
 * bytes it copies with them. Errors travel as texts in Result, and QB_TRY hands them on to the
 * caller.
 */
#include "release.h"

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/os_error.h"
#include "update/download.h"
#include "update/executable_kind.h"
#include "update/release_fetch.h"
#include "update/release_format.h"

#include <algorithm>
#include <limits>
#include <map>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <set>

namespace qb::release {

namespace {

using base::os_error_text;
using std::filesystem::perms;

constexpr std::size_t k_read_buffer = 262144;

std::string quoted_path(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPointer = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using BioPointer = std::unique_ptr<BIO, BioDeleter>;
using MdContextPointer = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Cuts spaces, tabs and line ends from both ends, so "\tab12\r\n" gives "ab12" and a text of
// nothing else gives an empty view. The result points into the caller's text, which must outlive
// it.
std::string_view trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

Result<std::string> read_key_file(const std::filesystem::path& path)
{
    auto content = base::read_file(path);
    if (!content)
        return fail("Cannot read key file " + quoted_path(path) + ": " + content.error());
    return std::move(content).value();
}

// The key must be an Ed25519 key, whose raw public half is 32 bytes and so fills PublicKey
// exactly; the callers settle the type before they come here. `length` goes in as the room
// available and comes back as the bytes written.
PublicKey public_half(EVP_PKEY* key)
{
    PublicKey bytes {};
    std::size_t length = bytes.size();
    EVP_PKEY_get_raw_public_key(key, bytes.data(), &length);
    return bytes;
}

Result<PublicKey> public_key_from_pem(std::string_view pem, const std::filesystem::path& path)
{
    // The BIO reads straight from `pem` without copying it, so the text has to stay alive until
    // the key is parsed.
    BioPointer bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPointer key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM public key of another algorithm, RSA for instance, parses without trouble, so the type
    // needs a check of its own. The null test stands first because the type can be asked only of a
    // key that exists.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail("Invalid public key in " + quoted_path(path) + ": not an Ed25519 public key");
    return public_half(key.get());
}

} // namespace

// Defined here so that the header needs no OpenSSL types. Copies of a PrivateKey share one Handle,
// and with it one EVP_PKEY, which is freed when the last copy goes away.
struct PrivateKey::Handle {
    PkeyPointer key;
};

Result<PrivateKey> PrivateKey::generate()
{
    PkeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return fail("Cannot generate an Ed25519 key");
    return PrivateKey(std::make_shared<Handle>(Handle {std::move(key)}));
}

// Tells the three forms apart by content, not by file name: a PEM marker anywhere in the text
// first, then the exact raw length, then hexadecimal digits. Once a PEM marker is seen the other
// forms are not tried, so a damaged PEM file gets a PEM error.
Result<PrivateKey> PrivateKey::load(const std::filesystem::path& path)
{
    const std::string text = QB_TRY(read_key_file(path));
    PkeyPointer key;
    if (text.find("-----BEGIN") != std::string::npos) {
        BioPointer bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            return fail("Invalid private key in " + quoted_path(path)
                + ": the PEM text is not an unencrypted private key");
        // The PEM reader accepts private keys of many algorithms. Without this check such a key
        // would reach public_half and sign, which count on 32-byte public keys and 64-byte
        // signatures.
        if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
            return fail("Invalid private key in " + quoted_path(path) + ": not an Ed25519 key");
    } else {
        std::vector<std::uint8_t> seed;
        std::string_view digits = trim(text);
        // The raw form is measured on the untrimmed text, because a random seed may begin or end
        // with a byte such as 0x20 or 0x0A that trim would cut off. The digits are measured after
        // trimming: a file of 64 digits and a line feed has 65 bytes, fails the first test and
        // passes the second, giving a 32-byte seed.
        if (text.size() == 32) {
            seed.assign(text.begin(), text.end());
        } else if (digits.size() == 64 && is_hex_text(digits)) {
            seed = decode_hex(digits).value();
        } else {
            return fail("Invalid private key in " + quoted_path(path)
                + ": expected a PEM private key, 32 raw bytes or 64 hexadecimal digits");
        }
        key.reset(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        if (!key)
            return fail("Invalid private key in " + quoted_path(path));
    }
    return PrivateKey(std::make_shared<Handle>(Handle {std::move(key)}));
}

PublicKey PrivateKey::public_key() const
{
    return public_half(m_handle->key.get());
}

// Ed25519 signatures are deterministic, so the same key and message give the same 64 bytes each
// time. `length` goes in as the size of the buffer and comes back as the size of the signature,
// which is compared with 64 below.
std::array<std::uint8_t, 64> PrivateKey::sign(std::string_view message) const
{
    std::array<std::uint8_t, 64> signature {};
    std::size_t length = signature.size();
    MdContextPointer context(EVP_MD_CTX_new());
    // Pure Ed25519 takes no digest: the whole message goes into one call.
    bool ok = context
        && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_handle->key.get()) == 1
        && EVP_DigestSign(context.get(), signature.data(), &length,
               reinterpret_cast<const unsigned char*>(message.data()), message.size())
            == 1;
    // Signing with a valid Ed25519 key only fails when memory runs out; a signature that
    // is silently wrong would be worse than stopping.
    if (!ok || length != signature.size())
        std::abort();
    return signature;
}

std::string PrivateKey::pem() const
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    // The null cipher and passphrase arguments make OpenSSL write the key unencrypted, which is
    // the form PrivateKey::load reads back.
    PEM_write_bio_PrivateKey(bio.get(), m_handle->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // `data` points into memory the BIO owns. The string returned below copies it before the BIO
    // is freed at the end of the function.
    long length = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(length)};
}

Result<PublicKey> parse_public_key(std::string_view argument)
{
    std::filesystem::path path {std::string(argument)};
    // The file test comes first, so an argument that names an existing file is read as a path even
    // when it would also pass as hexadecimal digits.
    if (!base::is_existing_file(path)) {
        if (argument.size() == 64 && is_hex_text(argument)) {
            PublicKey key {};
            auto bytes = decode_hex(argument).value();
            std::copy(bytes.begin(), bytes.end(), key.begin());
            return key;
        }
        // A hexadecimal text of the wrong length is more likely a cut-off key than a path, so it
        // gets a message with its length: 63 digits end in "got 63".
        if (is_hex_text(argument))
            return fail("Invalid public key: expected 64 hexadecimal digits, got "
                + std::to_string(argument.size()));
        return fail("Invalid public key: " + quoted_path(path)
            + " is neither 64 hexadecimal digits nor a readable file");
    }
    const std::string content = QB_TRY(read_key_file(path));
    std::string_view digits = trim(content);
    // Digits are tried before the other forms, so a file of 64 hexadecimal digits is taken as the
    // public key itself and never as a seed.
    if (digits.size() == 64 && is_hex_text(digits))
        return parse_public_key(digits);
    // The whole marker is compared, not just its beginning, so that a PEM private key does not
    // match here and goes on to PrivateKey::load.
    if (content.find("-----BEGIN PUBLIC KEY-----") != std::string::npos)
        return public_key_from_pem(content, path);
    auto private_key = PrivateKey::load(path);
    if (!private_key)
        return fail("Invalid public key in " + quoted_path(path)
            + ": expected 64 hexadecimal digits, a PEM public key or a private key file");
    return private_key->public_key();
}

Result<PublicKey> write_new_key(const std::filesystem::path& path)
{
    PrivateKey key = QB_TRY(PrivateKey::generate());
    std::string pem = key.pem();
    // Created exclusively, so that the refusal to overwrite is part of the creation itself and
    // no key can be lost to a race between a check and the write.
    auto created = base::File::create_new(path, perms::owner_read | perms::owner_write);
    if (!created)
        return fail("Cannot create " + quoted_path(path) + ": " + created.error());
    // Two levels of result: the outer one fails on a system error, while an empty inner one means
    // that the path was already taken. In that case nothing was created, so there is nothing to
    // clean up.
    if (!*created)
        return fail("Refusing to overwrite the existing file " + quoted_path(path));
    base::File& file = **created;
    auto written = file.write(pem);
    // Each step runs only if the one before it worked, and `written` keeps the first failure for
    // the message below. Closing counts as a step because a system may report a write error only
    // then.
    if (written)
        written = file.flush_to_disk();
    if (written)
        written = file.close();
    // A half-written key file must not stay behind: it would hold no usable key, and the next
    // attempt would refuse to overwrite it. The file is closed before it is removed, and the
    // results of both calls are dropped so that the first error is the one reported.
    if (!written) {
        (void)file.close();
        (void)base::remove_file(path);
        return fail("Cannot write " + quoted_path(path) + ": " + written.error());
    }
    return key.public_key();
}

// Size and digest come from the same pass over the open file, so they describe the same bytes even
// if the file grows meanwhile. The size is counted from what was read and not asked of the file
// system.
Result<SourceFile> describe_file(std::string name, const std::filesystem::path& path)
{
    auto cannot_read = [&](const std::string& cause) {
        return fail("Cannot read " + quoted_path(path) + ": " + cause);
    };
    auto opened = base::File::open_for_reading(path);
    if (!opened)
        return cannot_read(opened.error());
    base::File& file = *opened;
    // Asked of the file already opened and not of the path, so the answer holds for the very file
    // that is read below.
    if (!file.is_regular_file())
        return fail(quoted_path(path) + " is not a regular file");
    crypto::Sha256 hash;
    auto buffer = std::make_unique_for_overwrite<char[]>(k_read_buffer);
    std::uint64_t size = 0;
    for (;;) {
        auto got = file.read({buffer.get(), k_read_buffer});
        if (!got)
            return cannot_read(got.error());
        if (*got == 0)
            break;
        // Only the first *got bytes of the buffer belong to this read. The rest is uninitialised
        // or left over from an earlier, longer read and must not enter the hash.
        hash.update(std::string_view(buffer.get(), *got));
        size += *got;
    }
    if (size == 0)
        return fail(
            quoted_path(path) + " is empty; the launcher refuses release entries of size 0");
    return SourceFile {update::File {std::move(name), to_hex(hash.finish()), size}, path};
}

Result<std::vector<SourceFile>> collect_release(const std::filesystem::path& launcher,
    const std::filesystem::path& client, const std::filesystem::path& archives)
{
    std::vector<SourceFile> files;
    // The order of this list matters beyond the document: collect_releases replaces files.front()
    // for the second system and relies on it being the launcher.
    for (auto [name, path] : {std::pair {update::k_launcher_entry, launcher},
             std::pair {update::k_client_entry, client}})
        files.push_back(QB_TRY(describe_file(std::string(name), path)));
    if (!base::is_existing_folder(archives))
        return fail("The archives folder " + quoted_path(archives) + " is not an existing folder");

    std::vector<std::pair<std::string, std::filesystem::path>> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(archives, error);
    // With an error code passed in, construction and increment report failures through `error`
    // instead of throwing. A failed walk ends the loop just as a finished one does, so the check
    // after the loop is what keeps a partial listing from becoming a release.
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        const std::filesystem::directory_entry& item = *walk;
        if (item.is_directory())
            continue;
        // With the archives folder "out/archives", the file "out/archives/maps/a.rfa" is named
        // "maps/a.rfa". generic_string writes "/" between folders on Windows too.
        std::string name = item.path().lexically_relative(archives).generic_string();
        // One unsuitable name, such as a stray "readme.txt", fails the run instead of being
        // skipped. Names are all checked during the walk, before the first archive is hashed, so
        // this mistake shows up early.
        if (!update::is_archive_name(name))
            return fail("Archive name the launcher would refuse: \"" + name
                + "\" (it must end in .rfa, and every folder and file name in it may hold only "
                  "ASCII letters, digits, spaces, \"-\", \".\" and \"_\", and may not end in a "
                  "space or \".\")");
        found.emplace_back(std::move(name), item.path());
    }
    if (error)
        return fail("Cannot list " + quoted_path(archives) + ": " + os_error_text(error));
    // A directory walk gives its items in no particular order. Sorting makes the same files yield
    // the same payload, and therefore the same signature, on each run. The comparison is bytewise:
    // "B.rfa" stands before "a.rfa".
    std::sort(
        found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, path] : found)
        files.push_back(QB_TRY(describe_file(name, path)));
    return files;
}

// Looks into the file itself through its path, so two launchers given in each other's place are
// caught here, before anything is signed.
Result<void> check_launcher_kind(
    const SourceFile& launcher, const update::ReleaseDocument& document)
{
    auto kind = update::executable_kind_of_file(launcher.path);
    if (!kind)
        return fail("Cannot read " + quoted_path(launcher.path) + ": " + kind.error());
    if (*kind == document.launcher)
        return {};
    // A file of no known kind is described by what it is not, since there is no useful name for
    // what it is. For a known kind the text names the kind that was found.
    std::string found = *kind == update::ExecutableKind::unknown
        ? "not a " + std::string(update::kind_name(document.launcher)) + " program"
        : "a " + std::string(update::kind_name(*kind)) + " program";
    return fail("The " + std::string(document.system) + " launcher " + quoted_path(launcher.path)
        + " is " + found + "; " + std::string(document.system)
        + " launchers would refuse to install it");
}

Result<std::vector<SystemRelease>> collect_releases(const ReleaseSources& sources)
{
    // Holds references only. They refer to the document constants and to members of `sources`,
    // which outlive the loop.
    struct Launcher {
        const update::ReleaseDocument& document;
        const std::filesystem::path& path;
    };
    std::vector<SystemRelease> releases;
    for (const Launcher& launcher :
        {Launcher {update::k_windows_release_document, sources.windows_launcher},
            Launcher {update::k_linux_release_document, sources.linux_launcher}}) {
        if (launcher.path.empty())
            continue;
        std::vector<SourceFile> files;
        // Asks whether a release was already collected, not whether this is the first system: with
        // no Windows launcher given, the Linux one comes here with an empty list and has to
        // collect everything itself.
        if (releases.empty()) {
            files = QB_TRY(collect_release(launcher.path, sources.client, sources.archives));
        } else {
            // The same client and archives: only the launcher, which stands first, differs.
            files = releases.front().files;
            files.front()
                = QB_TRY(describe_file(std::string(update::k_launcher_entry), launcher.path));
        }
        // Runs for both branches above, because a copied list gets a launcher that has not been
        // checked yet.
        QB_TRY(check_launcher_kind(files.front(), launcher.document));
        releases.push_back(SystemRelease {launcher.document, std::move(files)});
    }
    if (releases.empty())
        return fail("A release needs a launcher for Windows or for Linux");
    return releases;
}

// The member order and the compact form are part of what is signed: a change to either gives other
// bytes and another signature, even for the same entries. Entries appear in the order given.
std::string payload_text(std::span<const update::File> entries)
{
    std::vector<json::Value> items;
    items.reserve(entries.size());
    for (const update::File& entry : entries) {
        items.push_back(json::make_object({
            {"name", 0, json::make_string(entry.name)},
            {"sha", 0, json::make_string(entry.sha)},
            {"size", 0, json::make_number(entry.size)},
        }));
    }
    return json::write(json::make_array(std::move(items)));
}

Result<std::string> sign_document(std::span<const update::File> entries, const PrivateKey& key)
{
    std::string payload = payload_text(entries);
    auto signature = key.sign(payload);
    // The payload goes in as a JSON string, not as nested JSON, so a reader gets back exactly the
    // signed bytes without having to write the array again in the same way. Its quotes are
    // escaped, which makes the document noticeably longer than the payload; the limit below is
    // therefore applied to the finished text, line feed included.
    std::string document = json::write(json::make_object({
                               {"payload", 0, json::make_string(payload)},
                               {"signature", 0, json::make_string(to_hex(signature))},
                           }))
        + "\n";
    if (document.size() > update::k_release_document_limit)
        return fail("The release document would be " + std::to_string(document.size())
            + " bytes, more than the " + std::to_string(update::k_release_document_limit)
            + " bytes the launcher reads");
    return document;
}

Result<std::vector<update::File>> verify_document(std::string_view document, const PublicKey& key)
{
    // Checked before parsing, so an oversized document is refused for its size whatever it
    // contains.
    if (document.size() > update::k_release_document_limit)
        return fail("The release document is larger than the "
            + std::to_string(update::k_release_document_limit) + " bytes the launcher reads");
    // The launcher's own reader and checks, so that the tool accepts exactly what players'
    // launchers accept and refuses with the same words.
    auto manifest = QB_TRY(update::read_manifest(document));
    return update::verified_release(manifest, to_hex(key));
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    // A published document is read by everyone who serves or checks it.
    auto written = base::write_file_atomically(path, bytes, base::k_public_file_permissions);
    if (!written)
        return fail("Cannot write " + quoted_path(path) + ": " + written.error());
    return {};
}

namespace {

// Copies `source` into a temporary file in the folder of `destination`, checking on the way that
// the bytes are still those of `entry`, and renames it into place.
Result<void> copy_verified(const SourceFile& source, const std::filesystem::path& destination)
{
    auto opened = base::File::open_for_reading(source.path);
    if (!opened)
        return fail("Cannot read " + quoted_path(source.path) + ": " + opened.error());
    base::File& input = *opened;
    // The temporary file is made beside the destination because a rename can replace a file in one
    // step only within one file system.
    auto created = base::TemporaryFile::create_in(destination.parent_path());
    if (!created)
        return fail(
            "Cannot write in " + quoted_path(destination.parent_path()) + ": " + created.error());
    base::TemporaryFile temporary = std::move(created).value();
    auto cannot_write = [&](const std::string& cause) {
        return fail("Cannot write " + quoted_path(destination) + ": " + cause);
    };

    crypto::Sha256 hash;
    auto buffer = std::make_unique_for_overwrite<char[]>(k_read_buffer);
    std::uint64_t size = 0;
    for (;;) {
        auto got = input.read({buffer.get(), k_read_buffer});
        if (!got)
            return fail("Cannot read " + quoted_path(source.path) + ": " + got.error());
        if (*got == 0)
            break;
        std::string_view chunk(buffer.get(), *got);
        hash.update(chunk);
        size += *got;
        auto written = temporary.file().write(chunk);
        if (!written)
            return cannot_write(written.error());
    }
    // The check can come only after the last byte, when the temporary file is already full. The
    // destination has not been touched by then, so a mismatch leaves whatever was published there
    // as it was.
    if (size != source.entry.size || to_hex(hash.finish()) != source.entry.sha)
        return fail(quoted_path(source.path)
            + " changed after it was read for the release; "
              "publish again");
    // Permissions and flush both come before the rename. The file is then readable by the web
    // server from the moment its name appears, and a crash shortly afterwards does not leave that
    // name on content that never reached the disk.
    auto permitted = temporary.file().set_permissions(base::k_public_file_permissions);
    if (!permitted)
        return cannot_write(permitted.error());
    auto flushed = temporary.file().flush_to_disk();
    if (!flushed)
        return cannot_write(flushed.error());
    auto replaced = temporary.replace(destination);
    if (!replaced)
        return cannot_write(replaced.error());
    return {};
}

// Compares what the host serves for one entry with the entry.
std::string served_problem(net::Client& client, const std::string& url, const update::File& entry)
{
    crypto::Sha256 hash;
    std::uint64_t received = 0;
    // One byte more than the entry lists is enough to know that the body is too long.
    std::uint64_t limit
        = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
    auto status = client.get(url, net::k_no_total_limit, [&](std::string_view chunk) {
        // `received` stays below `limit` whenever more is wanted, so the subtraction cannot wrap.
        // For an entry of 10 bytes the limit is 11: after a chunk of 8 the room is 3, a following
        // chunk of 5 is cut to 3, `received` becomes 11 and the callback returns false. Since 11
        // is more than 10, the body is reported as too long.
        std::uint64_t room = limit - received;
        if (chunk.size() > room)
            chunk = chunk.substr(0, static_cast<std::size_t>(room));
        hash.update(chunk);
        received += chunk.size();
        return received < limit;
    });
    if (!status)
        return status.error();
    if (*status < 200 || *status > 299)
        return "answered with HTTP status " + std::to_string(*status) + " instead of 200";
    if (received > entry.size)
        return "served more than the " + std::to_string(entry.size) + " bytes the release lists";
    if (received < entry.size)
        return "served " + std::to_string(received) + " bytes, the release lists "
            + std::to_string(entry.size);
    std::string digest = to_hex(hash.finish());
    // The document may write its digest in upper case while to_hex writes lower case, so only the
    // entry's side needs converting.
    if (digest != to_ascii_lower(entry.sha))
        return "served content has SHA-256 " + digest + ", the release lists "
            + to_ascii_lower(entry.sha);
    return {};
}

} // namespace

std::filesystem::path published_document(
    const std::filesystem::path& folder, const update::ReleaseDocument& document)
{
    // The Windows document's path is also the folder of the files: the server's one rule
    // answers it with this file. Every other document is the plain file at its own path.
    if (document.path == update::k_windows_release_document.path)
        return folder / "v1" / "releases.json";
    // The leading "/" has to go: joining a folder with an absolute path drops the folder.
    // "/v1/releases/linux-x86_64.json" becomes "v1/releases/linux-x86_64.json" below `folder`.
    return folder / std::filesystem::path(std::string(document.path.substr(1)));
}

std::filesystem::path published_file(const std::filesystem::path& folder, std::string_view sha)
{
    // The launcher asks for a file under its digest exactly as the document writes it, and
    // this tool writes digests in lower case; a static server matches names exactly.
    return folder / "v1" / "releases" / to_ascii_lower(sha);
}

Result<PublishSummary> publish_release(std::span<const SystemRelease> releases,
    const PrivateKey& key, const std::filesystem::path& folder)
{
    // Signed first, so that a document too large for the launcher stops the run before
    // anything is written.
    std::vector<std::string> documents;
    for (const SystemRelease& release : releases) {
        std::vector<update::File> entries;
        entries.reserve(release.files.size());
        for (const SourceFile& file : release.files)
            entries.push_back(file.entry);
        documents.push_back(QB_TRY(sign_document(entries, key)));
    }

    std::filesystem::path files_folder = published_file(folder, "").parent_path();
    // Creating "v1/releases" creates "v1" as well, so the folders for the files and for both
    // documents exist after this step.
    auto created = base::create_folders(files_folder);
    if (!created)
        return fail("Cannot create " + quoted_path(files_folder) + ": " + created.error());

    PublishSummary summary;
    std::set<std::string> done;
    for (const SystemRelease& release : releases) {
        for (const SourceFile& file : release.files) {
            // Entries with the same content share one served file.
            if (!done.insert(file.entry.sha).second)
                continue;
            std::filesystem::path destination = published_file(folder, file.entry.sha);
            // Compares content and not just the name, so a file with the right name but other
            // bytes is replaced below, and repeating a run does not copy again what already
            // matches.
            auto current = update::file_matches(destination, file.entry);
            if (!current)
                return fail("Cannot read " + quoted_path(destination) + ": " + current.error());
            if (*current) {
                ++summary.kept;
                continue;
            }
            QB_TRY(copy_verified(file, destination));
            ++summary.written;
        }
    }
    // Reached only when each listed file is in place; an earlier failure leaves the previously
    // published documents unchanged. The documents are replaced one after another, so if the
    // second write fails the first is already public.
    for (std::size_t i = 0; i < releases.size(); ++i)
        QB_TRY(
            write_file_atomically(published_document(folder, releases[i].document), documents[i]));
    return summary;
}

std::vector<ServedRelease> check_served_releases(
    net::Client& client, std::string_view address, const PublicKey& key)
{
    std::string base(address);
    // An address copied with its final slash names the same host service.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // What was found for each file, by its digest as the document writes it (which is how it is
    // asked for) and its size: both documents name the client and the archives, which need not
    // be fetched twice.
    std::map<std::pair<std::string, std::uint64_t>, std::string> checked;
    std::vector<ServedRelease> reports;
    for (const update::ReleaseDocument& document : update::k_release_documents) {
        ServedRelease report {document, {}, {}};
        auto entries = update::load_release(client, base, to_hex(key), document);
        if (!entries) {
            // A failure is recorded and the loop goes on, so a host that lacks one system's
            // document still gets a full report on the other.
            report.failure = entries.error();
            reports.push_back(std::move(report));
            continue;
        }
        for (update::File& entry : *entries) {
            // The size belongs to the key because the result depends on it: the same digest listed
            // with two sizes can match for one and not for the other.
            auto key_of_file = std::pair {entry.sha, entry.size};
            auto found = checked.find(key_of_file);
            if (found == checked.end())
                found = checked
                            .emplace(key_of_file,
                                served_problem(client, base + "/v1/releases/" + entry.sha, entry))
                            .first;
            // The problem text is copied out of the map, where a later document may need it again,
            // while the entry can be moved since its digest and size were copied into the key
            // above.
            report.files.push_back(ServedFile {std::move(entry), found->second});
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

} // namespace qb::release
