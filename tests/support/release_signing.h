#pragma once

// Signing release payloads in tests, the way a host operator does: pure Ed25519 over the
// payload's bytes, through OpenSSL's EVP interface. Header-only so any test can include it.

#include "base/ascii.h"
#include "base/json.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

class SigningKey {
public:
    // A fresh key pair.
    static SigningKey generate()
    {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!key)
            throw std::runtime_error("Ed25519 key generation failed");
        return SigningKey(key);
    }

    // A PKCS#8 PEM private key file, such as tools/release/dev-key/private.pem.
    static SigningKey from_pem_file(const std::string& path)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            throw std::runtime_error("cannot open " + path);
        EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        if (!key)
            throw std::runtime_error("cannot read the private key in " + path);
        return SigningKey(key);
    }

    std::string public_hex() const
    {
        unsigned char bytes[32];
        std::size_t size = sizeof bytes;
        if (EVP_PKEY_get_raw_public_key(m_key.get(), bytes, &size) != 1 || size != 32)
            throw std::runtime_error("cannot read the public key");
        return to_hex({bytes, size});
    }

    std::string sign_hex(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
            EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
            || EVP_DigestSign(context.get(), signature, &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size())
                != 1)
            throw std::runtime_error("signing failed");
        return to_hex({signature, size});
    }

    // A whole release document for `payload`, signed with this key.
    std::string document(std::string_view payload) const
    {
        return document_with(payload, sign_hex(payload));
    }

    static std::string document_with(std::string_view payload, std::string_view signature)
    {
        return "{\"payload\":" + json::quote(payload) + ",\"signature\":" + json::quote(signature)
            + "}";
    }

private:
    explicit SigningKey(EVP_PKEY* key)
        : m_key(key, &EVP_PKEY_free)
    {
    }
    std::shared_ptr<EVP_PKEY> m_key;
};

// One release entry as JSON text.
inline std::string entry_json(std::string_view name, std::string_view sha, std::string_view size)
{
    return "{\"name\":" + json::quote(name) + ",\"sha\":" + json::quote(sha)
        + ",\"size\":" + std::string(size) + "}";
}

} // namespace qb::test
