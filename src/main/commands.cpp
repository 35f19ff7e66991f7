/*
 * Maps a command name and its JSON arguments to a call on the services and passes the outcome to
 * the answer callback. Text input is parsed first and then takes the same path as ready-made
 * values. Play and login are answered before dispatch returns, while an update is handed to
 * run_blocking and may be answered later. One process-wide lock keeps two update runs from
 * overlapping.
 */
#include "main/commands.h"

#include "main/library.h"

#include <exception>
#include <mutex>

namespace qb {

namespace {

// One update run at a time in the whole process; taken by try-lock, never waited for.
std::mutex g_update_lock;

// A command added to dispatch needs an entry here too, or dispatch_text will not recognise it.
struct CommandName {
    std::string_view name;
    bool takes_arguments;
};

// The names `dispatch` answers, and whether each reads its argument object at all.
constexpr CommandName k_commands[] = {
    {"library", false},
    {"play", true},
    {"login", true},
    {"update", true},
};

const CommandName* find_command(std::string_view name)
{
    for (const CommandName& command : k_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Looks up an argument by name and checks its JSON type. The texts are the bridge's own.
Result<const json::Value*> argument(
    std::string_view command, const json::Value& arguments, std::string_view name, json::Kind kind)
{
    // Arguments that are not an object count as having no members. The loop does not stop at a
    // match, so the last duplicate wins: {"id":"a","id":"b"} gives "b". The result points into the
    // caller's value and must not outlive it.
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

// Success becomes JSON null; an error leaves early through QB_TRY and stays an error.
Result<json::Value> to_null(Result<void> outcome)
{
    QB_TRY(std::move(outcome));
    return json::make_null();
}

} // namespace

CommandTable::CommandTable(const Library& games, CommandServices services)
    : m_games(games)
    , m_services(std::move(services))
{
}

// True means the name was recognised, not that the command succeeded; errors go through the
// answer. On false the answer has not been called.
bool CommandTable::dispatch(
    std::string_view name, const json::Value& arguments, Answer answer) const
{
    if (name == "library") {
        answer(page_view(m_games));
        return true;
    }
    if (name == "play") {
        // The id is checked before the ticket, so when both are missing the error names "id".
        auto id = argument(name, arguments, "id", json::Kind::string);
        if (!id) {
            answer(id.take_error());
            return true;
        }
        auto ticket = argument(name, arguments, "ticket", json::Kind::string);
        if (!ticket) {
            answer(ticket.take_error());
            return true;
        }
        answer(to_null(m_services.play(m_games, (*id)->text, (*ticket)->text)));
        return true;
    }
    if (name == "login") {
        auto id = argument(name, arguments, "id", json::Kind::string);
        if (!id) {
            answer(id.take_error());
            return true;
        }
        answer(to_null(m_services.login(m_games, (*id)->text)));
        return true;
    }
    if (name == "update") {
        auto download = argument(name, arguments, "download", json::Kind::boolean);
        if (!download) {
            answer(download.take_error());
            return true;
        }
        run_update((*download)->boolean, std::move(answer));
        return true;
    }
    return false;
}

bool CommandTable::dispatch_text(
    std::string_view name, std::string_view arguments_json, Answer answer) const
{
    // The name is looked up before the text is parsed, so an unknown command gives false even when
    // its arguments are malformed.
    const CommandName* command = find_command(name);
    if (!command)
        return false;
    // The argument text is not parsed here, so malformed text cannot make such a command fail.
    if (!command->takes_arguments)
        return dispatch(name, json::make_object({}), std::move(answer));
    // Empty text is read as an empty object, so the page hears which argument is missing and not
    // that the text was unreadable.
    auto arguments = json::Document::parse(arguments_json.empty() ? "{}" : arguments_json);
    if (!arguments) {
        // Running the command as if it had no arguments would blame a missing argument the
        // page did send; the page is told what stopped the reader instead.
        answer(fail("command " + json::quote(name)
            + " could not read its arguments: " + arguments.error()));
        return true;
    }
    // The parsed document ends with this function. An update that runs later is unaffected,
    // because it gets its flag by value.
    return dispatch(name, arguments->root(), std::move(answer));
}

void CommandTable::run_update(bool download, Answer answer) const
{
    // An update takes no id from the page; it is for the built-in entry alone.
    const Game* builtin = find_game(m_games, k_builtin_id);
    if (!builtin) {
        answer(fail("Unknown game"));
        return;
    }
    // The run owns its own copy of the entry for as long as it lasts.
    Game game = *builtin;
    // The work captures copies and not this table, so it can run after the call has returned. The
    // answer is copied, not moved, because the handler for a failed start below still needs it.
    auto sync = m_services.sync;
    auto work = [game = std::move(game), download, sync, answer]() {
        std::unique_lock lock(g_update_lock, std::try_to_lock);
        if (!lock.owns_lock()) {
            answer(fail("Already updating"));
            return;
        }
        try {
            auto outcome = sync(game, download);
            // The lock is released before answering, so a new update started in response to the
            // answer is not refused as "Already updating".
            lock.unlock();
            if (!outcome)
                answer(outcome.take_error());
            else
                answer(json::make_string(std::move(*outcome)));
        } catch (const std::exception& failure) {
            lock.unlock();
            answer(fail(std::string("update worker failed: ") + failure.what()));
        } catch (...) {
            lock.unlock();
            answer(fail("update worker failed"));
        }
    };
    try {
        m_services.run_blocking(std::move(work));
    } catch (const std::exception& failure) {
        answer(fail(std::string("update worker failed to start: ") + failure.what()));
    }
}

} // namespace qb
