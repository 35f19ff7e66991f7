#pragma once

// A whole file's bytes for a test; a file that cannot be read fails the test and reads as "".

#include "base/files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace qb::test {

inline std::string read_bytes(const std::filesystem::path& path)
{
    auto text = base::read_file(path);
    EXPECT_TRUE(text.ok()) << path << ": " << (text ? "" : text.error());
    return text ? std::move(*text) : std::string();
}

} // namespace qb::test
