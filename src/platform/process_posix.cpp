// Placeholder until the process back end lands.
#include <cstdlib>
#include <unistd.h>

#include "platform/process.h"

namespace qb::platform {
Result<Process> start_process(const ProcessSpec&) { return fail("process start not built"); }
void reap_process(Process) { }
void exit_process(int status) { ::_exit(status); }
}
