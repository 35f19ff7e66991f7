#include "app/real_context.h"

#include "launcher/library.h"
#include "launcher/windows_client.h"
#include "system/executable_path.h"
#include "system/opener.h"
#include "update/release_fetch.h"

#include <thread>

namespace qb::app {

launcher::Context real_context(update::AfterHandover after)
{
    launcher::Context context;
    context.executable = system::executable_path();
    context.environment = &system::process_environment();
    context.read_file = launcher::read_library_file;
    context.start_process = system::start_process;
    context.reap_process = system::reap_process;
    // QB_WINE and PATH are read each time Play starts a Windows client, as the README says: a
    // player may install Wine while the launcher runs.
    context.windows_runner = [] { return launcher::windows_runner(system::process_environment()); };
    context.open = system::open_uri;
    context.make_client = [] { return net::make_client(); };
    context.handover = update::successor_handover(after);
    context.release_key = std::string(update::release_key());
    context.run_blocking
        = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    return context;
}

} // namespace qb::app
