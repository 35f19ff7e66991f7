#include "../support/temp_folder.h"
#include "net/ca_roots.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string>
#include <vector>

namespace {

// Where Debian's ca-certificates package puts the Mozilla roots. The test names the folder
// itself rather than taking it from the build, so that a build embedding anything else fails.
const std::filesystem::path k_mozilla_roots = "/usr/share/ca-certificates/mozilla";

std::size_t count_of(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every certificate of a PEM text, in order, as DER bytes. A block OpenSSL cannot read ends the
// list early, which the marker count next to it shows.
struct Certificates {
    std::vector<std::string> der;
    std::size_t begin_markers = 0;
    std::size_t end_markers = 0;
    std::size_t authorities = 0;
};

Certificates read_certificates(std::string_view pem)
{
    Certificates result;
    result.begin_markers = count_of(pem, "-----BEGIN CERTIFICATE-----");
    result.end_markers = count_of(pem, "-----END CERTIFICATE-----");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) {
        ADD_FAILURE() << "BIO_new_mem_buf failed";
        return result;
    }
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate, &der);
        if (length > 0)
            result.der.emplace_back(reinterpret_cast<const char*>(der), std::size_t(length));
        else
            ADD_FAILURE() << "i2d_X509 failed";
        OPENSSL_free(der);
        result.authorities += X509_check_ca(certificate) > 0;
        X509_free(certificate);
    }
    BIO_free(bio);
    return result;
}

// The Mozilla root files, sorted by file name as the build sorts them.
std::vector<std::filesystem::path> mozilla_root_files()
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(k_mozilla_roots, error)) {
        if (entry.path().extension() == ".crt" && !entry.is_directory())
            files.push_back(entry.path());
    }
    EXPECT_FALSE(error) << k_mozilla_roots << ": " << error.message();
    std::sort(files.begin(), files.end(),
        [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

TEST(BuiltInRoots, the_embedded_set_is_exactly_the_mozilla_root_files_in_file_name_order)
{
    Certificates embedded = read_certificates(qb::net::builtin_ca_roots());
    // Every block of the embedded text was read: none is cut off or run into its neighbour.
    EXPECT_EQ(embedded.end_markers, embedded.begin_markers);
    EXPECT_EQ(embedded.der.size(), embedded.begin_markers);
    EXPECT_EQ(embedded.authorities, embedded.der.size());

    std::vector<std::filesystem::path> files = mozilla_root_files();
    // Debian ships well over a hundred Mozilla roots; a handful would mean a wrong folder.
    ASSERT_GT(files.size(), 100u);
    std::vector<std::string> expected;
    std::vector<std::string> origins;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        Certificates one = read_certificates(qb::test::read_file(file));
        EXPECT_EQ(one.der.size(), 1u);
        EXPECT_EQ(one.der.size(), one.begin_markers);
        expected.insert(expected.end(), one.der.begin(), one.der.end());
        origins.insert(origins.end(), one.der.size(), file.filename().string());
    }

    ASSERT_EQ(embedded.der.size(), expected.size());
    // Compared one by one so that a failure names the file rather than printing the set.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(embedded.der[i] == expected[i])
            << "certificate " << i << " differs from the one in " << origins[i];

    // As sets too, so that a failure of the order alone reads as such.
    std::vector<std::string> embedded_sorted = embedded.der;
    std::vector<std::string> expected_sorted = expected;
    std::sort(embedded_sorted.begin(), embedded_sorted.end());
    std::sort(expected_sorted.begin(), expected_sorted.end());
    EXPECT_TRUE(embedded_sorted == expected_sorted) << "the embedded set holds other certificates";
}

} // namespace
