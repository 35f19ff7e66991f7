#pragma once

// A fresh folder below the system's temporary folder, removed with everything in it when the
// test ends, and the few file helpers the tests share.

#include "base/files.h"
#include "base/path_text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb::test {

class TempFolder {
public:
    // The folder is created with a random name that nobody holds yet (create_directory says
    // false for a name that exists), so tests running at once never share one; this works the
    // same on Windows, where there is no mkdtemp.
    TempFolder()
    {
        std::random_device random;
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate
                = base / ("qb-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error(
            "cannot create a temporary folder in " + base::utf8_from_path(base));
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return m_path / relative;
    }

private:
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + base::utf8_from_path(path));
}

// The whole file's bytes, read through the launcher's file layer. A file that is not there
// reads as "", so that a test can wait for a file another process writes; any other failure
// to read fails the test and reads as "" too.
inline std::string read_file(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found)
        return {};
    auto content = base::read_file(path);
    EXPECT_TRUE(content.ok()) << base::utf8_from_path(path) << ": "
                              << (content ? "" : content.error());
    return content ? std::move(*content) : std::string();
}

// Files in `folder` and below that look like the updater's temporary files: every name that
// begins as theirs does (".quellbrand-"), a wider net than their exact form.
inline std::vector<std::string> temporary_files(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = base::utf8_from_path(it->path().filename());
        std::error_code kind_error;
        if (name.starts_with(".quellbrand-") && !it->is_directory(kind_error))
            found.push_back(base::utf8_from_path(it->path()));
    }
    return found;
}

} // namespace qb::test
