#pragma once

// SHA-256 (FIPS 180-4) and pure Ed25519 verification (RFC 8032), over OpenSSL 3's EVP.

#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace qb::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything passed to update() since construction or the last finish();
    // the object then starts over with an empty message.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

Digest sha256(std::string_view bytes);

// The digest of a whole file, read through one buffer of 262,144 bytes. Failures to open or
// read are the operating system's text ("... (os error N)").
Result<Digest> sha256_file(const std::filesystem::path& path);

// True only when `signature` is a valid pure Ed25519 signature of `message` under
// `public_key`. A key that is not 32 bytes or a signature that is not 64 bytes is refused
// before any cryptography runs.
bool ed25519_verify(std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message);

} // namespace qb::crypto
