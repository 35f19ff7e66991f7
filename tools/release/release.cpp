#include "release.h"

#include "platform/files.h"
#include "platform/json.h"
#include "platform/os_error.h"
#include "update/manifest.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::release {

namespace {

using platform::os_error_text;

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
    auto content = platform::read_file(path);
    if (!content)
        return fail("Cannot read key file " + quoted_path(path) + ": " + content.error());
    return std::move(content).value();
}

PublicKey public_half(EVP_PKEY* key)
{
    PublicKey bytes {};
    std::size_t length = bytes.size();
    EVP_PKEY_get_raw_public_key(key, bytes.data(), &length);
    return bytes;
}

Result<PublicKey> public_key_from_pem(std::string_view pem, const std::filesystem::path& path)
{
    BioPointer bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPointer key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail("Invalid public key in " + quoted_path(path) + ": not an Ed25519 public key");
    return public_half(key.get());
}

} // namespace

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

Result<PrivateKey> PrivateKey::load(const std::filesystem::path& path)
{
    auto content = read_key_file(path);
    if (!content)
        return content.take_error();
    const std::string& text = *content;
    PkeyPointer key;
    if (text.find("-----BEGIN") != std::string::npos) {
        BioPointer bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            return fail("Invalid private key in " + quoted_path(path)
                + ": the PEM text is not an unencrypted private key");
        if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
            return fail("Invalid private key in " + quoted_path(path) + ": not an Ed25519 key");
    } else {
        std::vector<std::uint8_t> seed;
        std::string_view digits = trim(text);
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
    PEM_write_bio_PrivateKey(bio.get(), m_handle->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Result<PublicKey> parse_public_key(std::string_view argument)
{
    std::filesystem::path path {std::string(argument)};
    if (!platform::is_existing_file(path)) {
        if (argument.size() == 64 && is_hex_text(argument)) {
            PublicKey key {};
            auto bytes = decode_hex(argument).value();
            std::copy(bytes.begin(), bytes.end(), key.begin());
            return key;
        }
        if (is_hex_text(argument))
            return fail("Invalid public key: expected 64 hexadecimal digits, got "
                + std::to_string(argument.size()));
        return fail("Invalid public key: " + quoted_path(path)
            + " is neither 64 hexadecimal digits nor a readable file");
    }
    auto content = read_key_file(path);
    if (!content)
        return content.take_error();
    std::string_view digits = trim(*content);
    if (digits.size() == 64 && is_hex_text(digits))
        return parse_public_key(digits);
    if (content->find("-----BEGIN PUBLIC KEY-----") != std::string::npos)
        return public_key_from_pem(*content, path);
    auto private_key = PrivateKey::load(path);
    if (!private_key)
        return fail("Invalid public key in " + quoted_path(path)
            + ": expected 64 hexadecimal digits, a PEM public key or a private key file");
    return private_key->public_key();
}

Result<PublicKey> write_new_key(const std::filesystem::path& path)
{
    auto key = PrivateKey::generate();
    if (!key)
        return key.take_error();
    std::string pem = key->pem();
    // O_EXCL makes the refusal to overwrite part of the creation itself, so no key can be
    // lost to a race between a check and the write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int code = errno;
        if (code == EEXIST)
            return fail("Refusing to overwrite the existing file " + quoted_path(path));
        return fail("Cannot create " + quoted_path(path) + ": " + os_error_text(code));
    }
    std::size_t written = 0;
    while (written < pem.size()) {
        ssize_t n = ::write(fd, pem.data() + written, pem.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return fail("Cannot write " + quoted_path(path) + ": " + os_error_text(code));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int code = errno;
        ::unlink(path.c_str());
        return fail("Cannot write " + quoted_path(path) + ": " + os_error_text(code));
    }
    return key->public_key();
}

Result<SourceFile> describe_file(std::string name, const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("Cannot read " + quoted_path(path) + ": " + platform::last_os_error_text());
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(quoted_path(path) + " is not a regular file");
    }
    MdContextPointer context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(262144);
    std::uint64_t size = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int code = errno;
            ::close(fd);
            return fail("Cannot read " + quoted_path(path) + ": " + os_error_text(code));
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    if (size == 0)
        return fail(
            quoted_path(path) + " is empty; the launcher refuses release entries of size 0");
    std::array<std::uint8_t, 32> digest {};
    unsigned int digest_length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &digest_length);
    return SourceFile {Entry {std::move(name), to_hex(digest), size}, path};
}

Result<std::vector<SourceFile>> collect_release(const std::filesystem::path& launcher,
    const std::filesystem::path& client, const std::filesystem::path& archives)
{
    std::vector<SourceFile> files;
    for (auto [name, path] : {std::pair {"launcher", launcher}, std::pair {"client", client}}) {
        auto file = describe_file(name, path);
        if (!file)
            return file.take_error();
        files.push_back(std::move(file).value());
    }
    if (!platform::is_existing_folder(archives))
        return fail("The archives folder " + quoted_path(archives) + " is not an existing folder");

    std::vector<std::pair<std::string, std::filesystem::path>> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(archives, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        const std::filesystem::directory_entry& item = *walk;
        if (item.is_directory())
            continue;
        std::string name = item.path().lexically_relative(archives).generic_string();
        if (!update::is_archive_name(name))
            return fail("Archive name the launcher would refuse: \"" + name
                + "\" (it must end in .rfa, and every folder and file name in it may hold only "
                  "ASCII letters, digits, spaces, \"-\", \".\" and \"_\", and may not end in a "
                  "space or \".\")");
        found.emplace_back(std::move(name), item.path());
    }
    if (error)
        return fail("Cannot list " + quoted_path(archives) + ": " + os_error_text(error));
    std::sort(
        found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, path] : found) {
        auto file = describe_file(name, path);
        if (!file)
            return file.take_error();
        files.push_back(std::move(file).value());
    }
    return files;
}

std::string payload_text(std::span<const Entry> entries)
{
    std::vector<json::Value> items;
    items.reserve(entries.size());
    for (const Entry& entry : entries) {
        items.push_back(json::make_object({
            {"name", 0, json::make_string(entry.name)},
            {"sha", 0, json::make_string(entry.sha)},
            {"size", 0, json::make_number(entry.size)},
        }));
    }
    return json::write(json::make_array(std::move(items)));
}

Result<std::string> sign_document(std::span<const Entry> entries, const PrivateKey& key)
{
    std::string payload = payload_text(entries);
    auto signature = key.sign(payload);
    std::string document = json::write(json::make_object({
                               {"payload", 0, json::make_string(payload)},
                               {"signature", 0, json::make_string(to_hex(signature))},
                           }))
        + "\n";
    if (document.size() > k_max_document_size)
        return fail("The release document would be " + std::to_string(document.size())
            + " bytes, more than the 1048576 bytes the launcher reads");
    return document;
}

Result<std::vector<Entry>> verify_document(std::string_view document, const PublicKey& key)
{
    if (document.size() > k_max_document_size)
        return fail("The release document is larger than the 1048576 bytes the launcher reads");
    // The launcher's own reader and checks, so that the tool accepts exactly what players'
    // launchers accept and refuses with the same words.
    auto manifest = update::read_manifest(document);
    if (!manifest)
        return manifest.take_error();
    auto files = update::verified_release(*manifest, to_hex(key));
    if (!files)
        return files.take_error();
    std::vector<Entry> entries;
    entries.reserve(files->size());
    for (update::File& file : *files)
        entries.push_back(Entry {std::move(file.name), std::move(file.sha), file.size});
    return entries;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::string name = (folder / ("." + path.filename().string() + ".tmpXXXXXX")).string();
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail("Cannot write " + quoted_path(path) + ": " + platform::last_os_error_text());
    auto give_up = [&](int code) -> Result<void> {
        ::close(fd);
        ::unlink(name.c_str());
        return fail("Cannot write " + quoted_path(path) + ": " + os_error_text(code));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return give_up(errno);
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable by its owner only; a published document is public.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
        return give_up(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(name.c_str());
        return fail("Cannot write " + quoted_path(path) + ": " + os_error_text(code));
    }
    if (::rename(name.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(name.c_str());
        return fail("Cannot write " + quoted_path(path) + ": " + os_error_text(code));
    }
    return {};
}

} // namespace qb::release
