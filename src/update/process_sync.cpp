#include "update/process_sync.h"

#include "platform/process.h"
#include "update/manifest.h"

#include <memory>
#include <optional>

namespace qb::update {

Handover process_handover(AfterHandover after)
{
    Handover handover;
    auto own_arguments = platform::current_arguments();
    std::optional<Error> unknown_arguments;
    if (own_arguments)
        handover.arguments = std::move(*own_arguments);
    else
        unknown_arguments = own_arguments.take_error();
    // The successor is kept between its confirmed start and this process's end, for waiting.
    auto successor = std::make_shared<platform::Successor>();
    // Without its own arguments the new launcher would start in the wrong mode, so a command
    // line that cannot be read counts as a failed start and the old launcher stays.
    handover.probe = [unknown_arguments](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        platform::ProcessDescription description;
        description.program = program;
        description.arguments = passed;
        return platform::probe_successor(description);
    };
    // A --sync run's caller waits for the successor's status, so the successor stays part of
    // that caller's work; the window's successor runs on its own once this process has ended.
    platform::SuccessorTie tie = after == AfterHandover::wait_for_successor
        ? platform::SuccessorTie::waited_for
        : platform::SuccessorTie::on_its_own;
    handover.start = [unknown_arguments, successor, tie](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        platform::ProcessDescription description;
        description.program = program;
        description.arguments = passed;
        *successor = QB_TRY(platform::start_successor(description, tie));
        return {};
    };
    handover.exit = [after, successor] {
        platform::Process process = successor->process();
        successor->let_go();
        if (after == AfterHandover::end_now)
            platform::exit_process(0);
        auto status = platform::wait_for_exit(process);
        platform::exit_process(status ? *status : 1);
    };
    return handover;
}

SyncContext process_sync_context(
    AfterHandover after, std::filesystem::path launcher, std::filesystem::path lock_file)
{
    SyncContext context;
    context.make_client = [] { return http::make_client(); };
    context.launcher = std::move(launcher);
    context.handover = process_handover(after);
    context.release_key = std::string(update::release_key());
    context.lock_file = std::move(lock_file);
    return context;
}

} // namespace qb::update
