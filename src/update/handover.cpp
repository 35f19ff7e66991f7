#include "update/handover.h"

#include "system/executable_path.h"
#include "system/log.h"
#include "system/process.h"

#include <memory>
#include <optional>

namespace qb::update {

std::filesystem::path previous_copy_path(const std::filesystem::path& destination)
{
    // Cut in the system's own form of the name: a name on Windows may hold what UTF-8 cannot.
    std::filesystem::path::string_type name = destination.filename().native();
    std::size_t dot = name.rfind('.');
    std::filesystem::path previous
        = dot == std::filesystem::path::string_type::npos || dot == 0 ? name : name.substr(0, dot);
    previous += ".exe.previous";
    return destination.parent_path() / previous;
}

namespace {

// The new launcher, started with this one's arguments; everything else it inherits.
system::ProcessDescription successor_description(
    const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    system::ProcessDescription description;
    description.program = program;
    description.arguments = arguments;
    return description;
}

} // namespace

Handover successor_handover(AfterHandover after)
{
    Handover handover;
    auto own_arguments = system::current_arguments();
    std::optional<Error> unknown_arguments;
    if (own_arguments)
        handover.arguments = std::move(*own_arguments);
    else
        unknown_arguments = own_arguments.take_error();
    // The successor is kept between its confirmed start and this process's end, for waiting.
    auto successor = std::make_shared<system::Successor>();
    // Without its own arguments the new launcher would start in the wrong mode, so a command
    // line that cannot be read counts as a failed start and the old launcher stays.
    handover.probe = [unknown_arguments](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        return system::probe_successor(successor_description(program, passed));
    };
    // A --sync run's caller waits for the successor's status, so the successor stays part of
    // that caller's work; the window's successor runs on its own once this process has ended.
    system::SuccessorTie tie = after == AfterHandover::wait_for_successor
        ? system::SuccessorTie::waited_for
        : system::SuccessorTie::on_its_own;
    handover.start = [unknown_arguments, successor, tie](const std::filesystem::path& program,
                         const std::vector<std::string>& passed) -> Result<void> {
        if (unknown_arguments)
            return *unknown_arguments;
        *successor = QB_TRY(system::start_successor(successor_description(program, passed), tie));
        return {};
    };
    handover.exit = [after, successor] {
        system::Process process = successor->process();
        system::log_event("the new launcher runs as process " + std::to_string(process.id()));
        successor->let_go();
        if (after == AfterHandover::end_now)
            system::exit_process(system::log_end(0));
        auto status = system::wait_for_exit(process);
        system::exit_process(system::log_end(status ? *status : 1));
    };
    return handover;
}

} // namespace qb::update
