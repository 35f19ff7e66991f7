#include "platform/standard_streams.h"

namespace qb::platform {

// A POSIX program inherits its standard streams whatever it is, so nothing is missing here.
void prepare_standard_streams()
{
}

} // namespace qb::platform
