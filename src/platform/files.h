#pragma once

// Small file-system facts and reads shared by the library, the commands and the updater.

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace qb::platform {

// The whole file's bytes; failures in the "(os error N)" form.
Result<std::string> read_file(const std::filesystem::path& path);

// A path whose attributes can be read and which is not a folder. Any failure to read the
// attributes counts as not existing.
bool is_existing_file(const std::filesystem::path& path);

// A path whose attributes can be read and which is a folder.
bool is_existing_folder(const std::filesystem::path& path);

} // namespace qb::platform
