#include "platform/ca_roots.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string>

namespace {

std::size_t count_of(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(BuiltInRoots, every_certificate_of_the_bundle_is_compiled_in_and_readable)
{
    std::string_view roots = qb::platform::builtin_ca_roots();
    std::size_t expected = count_of(roots, "-----BEGIN CERTIFICATE-----");
    // Debian's bundle holds well over a hundred public roots; a handful would mean a wrong or
    // cut-off file was embedded.
    EXPECT_GT(expected, 100u);
    EXPECT_EQ(count_of(roots, "-----END CERTIFICATE-----"), expected);

    BIO* bio = BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
    ASSERT_NE(bio, nullptr);
    std::size_t read = 0;
    std::size_t authorities = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++read;
        authorities += X509_check_ca(certificate) > 0;
        X509_free(certificate);
    }
    BIO_free(bio);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(authorities, expected);
}

} // namespace
