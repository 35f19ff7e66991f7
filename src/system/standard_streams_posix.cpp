#include "system/standard_streams.h"

#include <cstdio>

namespace qb::system {

// A POSIX program inherits its standard streams whatever it is, so nothing is missing here.
void prepare_standard_streams()
{
}

void write_standard_error(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace qb::system
