// The launcher's process entry: "--sync" as element 1 selects the headless mode; every other
// command line opens the window.

#include "main/entry.h"
#include "main/process_context.h"
#include "main/process_services.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/standard_streams.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The launcher's path before anything else, while it still names this launcher: once
    // another launcher has replaced the file, the system names the running image by its
    // previous copy, and an update run would replace that instead.
    const qb::ProcessContext context = qb::take_process_context();
    // Then at once: a launcher that replaced itself waits for this answer before it ends.
    qb::platform::confirm_start();
    // A launcher started from a command prompt must show its stop lines there.
    qb::platform::prepare_standard_streams();

    std::vector<std::string> arguments(argv, argv + argc);
    if (qb::is_sync_mode(arguments))
        return qb::run_sync_mode(context,
            qb::process_command_services(context, qb::update::AfterHandover::wait_for_successor));
    return qb::run_window(context,
        qb::process_command_services(context, qb::update::AfterHandover::end_now),
        &qb::platform::run_shell);
}
