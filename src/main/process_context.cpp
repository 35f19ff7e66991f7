#include "main/process_context.h"

#include "platform/executable_path.h"

namespace qb {

ProcessContext take_process_context()
{
    return ProcessContext {platform::executable_path(), &platform::process_environment()};
}

} // namespace qb
