/*
 * Pairs the executable path lookup, failure included, with a borrowed pointer to the environment.
 */
#include "launcher/process_context.h"

#include "system/executable_path.h"

namespace qb::launcher {

ProcessContext take_process_context()
{
    return ProcessContext {system::executable_path(), &system::process_environment()};
}

} // namespace qb::launcher
