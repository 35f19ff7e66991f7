/*
 * Judges a path by its first character alone.
 */
#include "platform/path_rules.h"

namespace qb {

bool is_absolute_path(const std::filesystem::path& path)
{
    // Emptiness is tested first, since front() needs a character.
    return !path.empty() && path.native().front() == '/';
}

} // namespace qb
