#include "update/release_fetch.h"

// QB_RELEASE_KEY is defined for this file alone by the build (see the top CMakeLists.txt), so
// that changing the key recompiles nothing else.
#ifndef QB_RELEASE_KEY
#error "QB_RELEASE_KEY must be set by the build"
#endif

namespace qb::update {

std::string_view release_key()
{
    return QB_RELEASE_KEY;
}

} // namespace qb::update
