#include "base/crypto.h"

#include "base/files.h"

#include <memory>
#include <new>
#include <openssl/evp.h>

namespace qb::crypto {

namespace {

constexpr std::size_t k_file_chunk_size = 262144;

// OpenSSL only fails these calls when it cannot allocate, so they are reported the way the
// standard library reports an exhausted heap.
void require(int ok)
{
    if (ok != 1)
        throw std::bad_alloc();
}

} // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr)
        throw std::bad_alloc();
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty())
        require(EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes)
{
    if (!bytes.empty())
        require(EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()));
}

Digest Sha256::finish()
{
    Digest digest {};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_state->context, digest.data(), &length));
    // Start over, so that the object can hash the next message.
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr));
    return digest;
}

Digest sha256(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Result<Digest> sha256_file(const std::filesystem::path& path)
{
    base::File file = QB_TRY(base::File::open_for_reading(path));
    // One buffer for the whole file, on the heap: a quarter of a megabyte is too much for the
    // stack of a worker thread.
    auto buffer = std::make_unique_for_overwrite<char[]>(k_file_chunk_size);
    Sha256 hash;
    for (;;) {
        std::size_t got = QB_TRY(file.read({buffer.get(), k_file_chunk_size}));
        if (got == 0)
            return hash.finish();
        hash.update(std::string_view(buffer.get(), got));
    }
}

bool ed25519_verify(std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message)
{
    // OpenSSL would read past a short buffer or ignore the tail of a long one; only exact
    // lengths are Ed25519 keys and signatures.
    if (public_key.size() != 32 || signature.size() != 64)
        return false;

    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    if (key == nullptr)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool valid = false;
    // Pure Ed25519 takes no message digest of its own: the digest argument must be null.
    if (context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
        static const std::uint8_t empty = 0;
        const std::uint8_t* data = message.empty() ? &empty : message.data();
        valid = EVP_DigestVerify(context, signature.data(), signature.size(), data, message.size())
            == 1;
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

} // namespace qb::crypto
