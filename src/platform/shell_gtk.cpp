// Placeholder until the WebKitGTK shell lands.
#include "platform/shell.h"
namespace qb::platform {
Result<int> run_shell(const ShellConfig&, PageCommandHandler) { return fail("no window shell in this build"); }
}
