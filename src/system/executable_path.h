#pragma once

#include "base/result.h"

#include <filesystem>

namespace qb::system {

// The full path of the running executable as the operating system reports it. On Linux that
// is /proc/self/exe resolved: when the launcher is started through a symbolic link, this is
// the link's target, so "beside the executable" means beside the real file.
Result<std::filesystem::path> executable_path();

} // namespace qb::system
