#include "launcher/commands.h"

#include "launcher/library.h"
#include "launcher/login.h"
#include "launcher/play.h"
#include "launcher/sync_target.h"
#include "system/log.h"

#include <chrono>
#include <exception>
#include <mutex>

namespace qb::launcher {

namespace {

// One update run at a time in the whole process; taken by try-lock, never waited for.
std::mutex g_update_lock;

// Looks up an argument by name and checks its JSON type. The texts are the bridge's own.
Result<const json::Value*> argument(
    std::string_view command, const json::Value& arguments, std::string_view name, json::Kind kind)
{
    const json::Value* found = nullptr;
    if (arguments.kind == json::Kind::object) {
        for (const json::Member& member : arguments.members) {
            if (member.name == name)
                found = &member.value;
        }
    }
    std::string quoted_command = json::quote(command);
    std::string quoted_name = json::quote(name);
    if (!found)
        return fail("command " + quoted_command + " is missing its argument " + quoted_name);
    if (found->kind != kind) {
        return fail("command " + quoted_command + " needs argument " + quoted_name + " to be "
            + std::string(json::kind_name(kind)) + ", not "
            + std::string(json::kind_name(found->kind)));
    }
    return found;
}

// The same answer, which also writes a failure to the log with the command's name.
Answer logging_failures(std::string_view command, Answer answer)
{
    return
        [command = std::string(command), answer = std::move(answer)](Result<json::Value> outcome) {
            if (!outcome)
                system::log_event(command + " failed: " + outcome.error());
            answer(std::move(outcome));
        };
}

Result<json::Value> to_null(Result<void> outcome)
{
    QB_TRY(std::move(outcome));
    return json::make_null();
}

// What a command body gets: its own name, for the argument texts, the table's library and
// services, the argument object and where the outcome goes.
struct Call {
    std::string_view name;
    const Library& games;
    const CommandServices& services;
    const json::Value& arguments;
    Answer answer;
};

void run_library(Call&& call)
{
    call.answer(page_view(call.games));
}

void run_play(Call&& call)
{
    auto id = argument(call.name, call.arguments, "id", json::Kind::string);
    if (!id) {
        call.answer(id.take_error());
        return;
    }
    auto ticket = argument(call.name, call.arguments, "ticket", json::Kind::string);
    if (!ticket) {
        call.answer(ticket.take_error());
        return;
    }
    call.answer(to_null(call.services.play(call.games, (*id)->text, (*ticket)->text)));
}

void run_login(Call&& call)
{
    auto id = argument(call.name, call.arguments, "id", json::Kind::string);
    if (!id) {
        call.answer(id.take_error());
        return;
    }
    call.answer(to_null(call.services.login(call.games, (*id)->text)));
}

void run_update(Call&& call)
{
    // The run writes its own outcome to the log (update/sync_log.h); what stops the command
    // before or around its run is written here.
    Answer refuse = logging_failures(call.name, call.answer);
    auto argument_download = argument(call.name, call.arguments, "download", json::Kind::boolean);
    if (!argument_download) {
        refuse(argument_download.take_error());
        return;
    }
    bool download = (*argument_download)->boolean;
    Answer answer = std::move(call.answer);
    const Game* builtin = find_game(call.games, k_builtin_id);
    if (!builtin) {
        refuse(fail("Unknown game"));
        return;
    }
    // The run owns its own copy of the entry for as long as it lasts.
    Game game = *builtin;
    auto sync = call.services.sync;
    UpdateView view = call.services.update_view;
    update::ProgressClock clock = call.services.clock;
    if (!clock)
        clock = [] { return std::chrono::steady_clock::now(); };
    auto work = [game = std::move(game), download, sync, view, clock, answer, refuse]() {
        std::unique_lock lock(g_update_lock, std::try_to_lock);
        if (!lock.owns_lock()) {
            refuse(fail("Already updating"));
            return;
        }
        update::ProgressMeter meter(clock, [&view](const update::ProgressEvent& event) {
            if (view.moved)
                view.moved(event);
        });
        // Told before the answer, so that the page's last progress never comes after the
        // run's own text.
        auto end = [&](bool succeeded) {
            meter.finish();
            if (view.ended)
                view.ended(succeeded);
        };
        try {
            auto outcome = sync(game, download,
                [&meter](const update::Progress& progress) { meter.report(progress); });
            lock.unlock();
            end(bool(outcome));
            if (!outcome)
                answer(outcome.take_error());
            else
                answer(json::make_string(std::move(*outcome)));
        } catch (const std::exception& failure) {
            lock.unlock();
            end(false);
            refuse(fail(std::string("update worker failed: ") + failure.what()));
        } catch (...) {
            lock.unlock();
            end(false);
            refuse(fail("update worker failed"));
        }
    };
    try {
        call.services.run_blocking(std::move(work));
    } catch (const std::exception& failure) {
        refuse(fail(std::string("update worker failed to start: ") + failure.what()));
    }
}

struct Command {
    std::string_view name;
    // Whether the body reads its argument object at all.
    bool takes_arguments;
    // Whether the body writes its failures to the log itself, rather than the table for it.
    bool logs_failures;
    void (*run)(Call&& call);
};

// The commands the table answers; every name is written here and nowhere else.
constexpr Command k_commands[] = {
    {"library", false, false, run_library},
    {"play", true, false, run_play},
    {"login", true, false, run_login},
    {"update", true, true, run_update},
};

const Command* find_command(std::string_view name)
{
    for (const Command& command : k_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

} // namespace

CommandServices command_services(const Context& context)
{
    CommandServices services;
    services.play = [context](const Library& games, std::string_view id, std::string_view ticket) {
        return play(games, id, ticket, context);
    };
    services.login = [context](const Library& games, std::string_view id) {
        return login(games, id, context);
    };
    services.sync = [context](const Game& game, bool download, update::ProgressSink progress) {
        return sync_game(game, download, context, std::move(progress));
    };
    services.run_blocking = context.run_blocking;
    return services;
}

json::Value progress_event_value(const update::ProgressEvent& event)
{
    const update::Progress& progress = event.progress;
    auto optional_number = [](const std::optional<std::uint64_t>& value) {
        return value ? json::make_number(*value) : json::make_null();
    };
    return json::make_object({
        {"phase", 0,
            json::make_string(
                progress.phase == update::Phase::checking ? "checking" : "downloading")},
        {"files_done", 0, json::make_number(progress.files_done)},
        {"files_total", 0, json::make_number(progress.files_total)},
        {"bytes_done", 0, json::make_number(progress.bytes_done)},
        {"bytes_total", 0, json::make_number(progress.bytes_total)},
        {"rate", 0, optional_number(event.rate)},
        {"seconds_left", 0, optional_number(event.seconds_left)},
        {"text", 0, json::make_string(update::progress_text(event))},
    });
}

CommandTable::CommandTable(const Library& games, CommandServices services)
    : m_games(games)
    , m_services(std::move(services))
{
}

bool CommandTable::dispatch(
    std::string_view name, const json::Value& arguments, Answer answer) const
{
    const Command* command = find_command(name);
    if (!command)
        return false;
    if (!command->logs_failures)
        answer = logging_failures(command->name, std::move(answer));
    command->run(Call {command->name, m_games, m_services, arguments, std::move(answer)});
    return true;
}

bool CommandTable::dispatch_text(
    std::string_view name, std::string_view arguments_json, Answer answer) const
{
    const Command* command = find_command(name);
    if (!command)
        return false;
    if (!command->takes_arguments)
        return dispatch(name, json::make_object({}), std::move(answer));
    auto arguments = json::Document::parse(arguments_json.empty() ? "{}" : arguments_json);
    if (!arguments) {
        // Running the command as if it had no arguments would blame a missing argument the
        // page did send; the page is told what stopped the reader instead.
        logging_failures(command->name, std::move(answer))(fail("command " + json::quote(name)
            + " could not read its arguments: " + arguments.error()));
        return true;
    }
    return dispatch(name, arguments->root(), std::move(answer));
}

} // namespace qb::launcher
