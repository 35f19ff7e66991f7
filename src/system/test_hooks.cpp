/*
 * Exits the process when an environment variable exactly matches the point's name; without
 * QB_TEST_HOOKS the body is empty.
 */
#include "system/test_hooks.h"

#include "system/environment.h"
#include "system/process.h"

namespace qb::system {

void kill_point([[maybe_unused]] std::string_view name)
{
#ifdef QB_TEST_HOOKS
    auto named = process_environment().get(k_kill_point_variable);
    if (named && *named == name)
        exit_process(128 + 9);
#endif
}

} // namespace qb::system
