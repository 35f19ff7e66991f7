// The launcher's process entry: "--sync" as element 1 selects the headless mode; every other
// command line opens the window.

#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/shell.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    qb::CommandServices services = qb::default_services();
    if (qb::is_sync_mode(arguments))
        return qb::run_sync_mode(services);
    return qb::run_window(services, &qb::platform::run_shell);
}
