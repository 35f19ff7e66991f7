// The launcher's process entry: "--sync" as element 1 selects the headless mode; every other
// command line opens the window.

#include "app/context.h"
#include "app/entry.h"
#include "app/process_log.h"
#include "launcher/process_context.h"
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
    const qb::launcher::ProcessContext context = qb::launcher::take_process_context();
    // Then at once: a launcher that replaces itself waits for this answer, first from a probe
    // of the new executable (which ends here) and then from the new launcher it put in place.
    qb::system::confirm_start();
    // A launcher started from a command prompt must show its stop lines there.
    qb::system::prepare_standard_streams();

    std::vector<std::string> arguments(argv, argv + argc);
    qb::app::start_process_log(arguments);
    if (qb::app::is_sync_mode(arguments))
        return qb::system::log_end(qb::app::run_sync_mode(context,
            qb::app::process_command_services(
                context, qb::update::AfterHandover::wait_for_successor)));
    return qb::system::log_end(qb::app::run_window(context,
        qb::app::process_command_services(context, qb::update::AfterHandover::end_now),
        &qb::shell::run_shell));
}
