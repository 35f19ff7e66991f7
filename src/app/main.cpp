// The launcher's process entry: "--sync" as element 1 selects the headless mode; every other
// command line opens the window.

#include "app/entry.h"
#include "app/process_log.h"
#include "app/real_context.h"
#include "shell/shell.h"
#include "system/log.h"
#include "system/process.h"
#include "system/standard_streams.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The launcher's path before anything else, while it still names this launcher: once
    // another launcher has replaced the file, the system names the running image by its
    // previous copy, and an update run would replace that instead.
    // The mode decides only how a replaced launcher hands over, and reading it asks the system
    // nothing.
    std::vector<std::string> arguments(argv, argv + argc);
    const bool sync_mode = qb::app::is_sync_mode(arguments);
    const qb::launcher::Context context
        = qb::app::real_context(sync_mode ? qb::update::AfterHandover::wait_for_successor
                                          : qb::update::AfterHandover::end_now);
    // Then at once: a launcher that replaces itself waits for this answer, first from a probe
    // of the new executable (which ends here) and then from the new launcher it put in place.
    qb::system::confirm_start();
    // A launcher started from a command prompt must show its stop lines there.
    qb::system::prepare_standard_streams();

    qb::app::start_process_log(context, arguments);
    if (sync_mode)
        return qb::system::log_end(qb::app::run_sync_mode(context));
    return qb::system::log_end(qb::app::run_window(context, &qb::shell::run_shell));
}
