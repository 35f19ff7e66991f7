#include "platform/shell.h"

namespace qb::platform {

// The shell of a build that has no web view back end yet. It fails at once, so that the entry
// reports the stop in its usual form instead of a window that never comes.
Result<int> run_shell(const ShellConfig& /*config*/, PageCommandHandler /*handler*/)
{
    return fail("this build has no launcher window yet");
}

} // namespace qb::platform
