#pragma once

// Points in the launcher's work at which the process tests end the launcher the way a kill or a
// power cut would, to see what each moment leaves behind for the next start. They act only in
// builds with QB_TEST_HOOKS (the dev and windows presets, never a release build): there, when
// the variable QB_TEST_KILL_AT names the point, the process ends at once with status 137 (as
// after SIGKILL), without cleaning anything up. In other builds they do nothing.

#include <string_view>

namespace qb::system {

// The name of this process's point to be ended at, if any.
inline constexpr std::string_view k_kill_point_variable = "QB_TEST_KILL_AT";

void kill_point(std::string_view name);

} // namespace qb::system
