/*
 * Judges a path by its text alone, never consulting the disk.
 */
#include "system/path_rules.h"

namespace qb::system {

bool is_absolute_path(const std::filesystem::path& path)
{
    // The empty test must come first: front() on an empty string is undefined.
    return !path.empty() && path.native().front() == '/';
}

} // namespace qb::system
