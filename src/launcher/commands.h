#pragma once

// The command table: the four native commands the page may call, their argument checks and
// their dispatch. Plain C++ over JSON; the window shell only carries messages to it.
//
//   library                      -> array of {"id","title","api"}   window thread
//   play   {"id": s, "ticket": s} -> null                            window thread
//   login  {"id": s}             -> null                            window thread
//   update {"download": b}       -> status text                     worker thread, answered later
//
// While an update run works, the window is told how far it has come (UpdateView), at most
// about ten times a second and once more where the run stopped, always before the answer.
//
// Names are compared exactly, as whole byte strings. Arguments are taken by name in that order
// and each is checked for its JSON type before the body runs; other members are ignored.

#include "base/json.h"
#include "base/result.h"
#include "launcher/context.h"
#include "launcher/game.h"
#include "update/progress_meter.h"

#include <functional>
#include <string>
#include <string_view>

namespace qb::launcher {

// Where a command's outcome goes. Called exactly once, possibly from another thread.
using Answer = std::function<void(Result<json::Value>)>;

// What the window shows of an update run while it works. Both are called on the run's thread,
// never at once; either may be empty.
struct UpdateView {
    // Each of the run's progress events; the last one is where the run stopped.
    std::function<void(const update::ProgressEvent&)> moved;
    // Once, when the run has ended and before its answer: whether it succeeded.
    std::function<void(bool succeeded)> ended;
};

// The data of the page's "progress" event: "phase" ("checking" or "downloading"),
// "files_done", "files_total", "bytes_done", "bytes_total", "rate" (bytes per second) and
// "seconds_left" (each null until known), and "text", the event as one line for a person.
json::Value progress_event_value(const update::ProgressEvent& event);

// The bodies behind the table, replaceable for tests.
struct CommandServices {
    std::function<Result<void>(const Library&, std::string_view id, std::string_view ticket)> play;
    std::function<Result<void>(const Library&, std::string_view id)> login;
    // One synchronisation run on its own copy of the game, which reports its progress to the
    // sink it is given; yields the status text.
    std::function<Result<std::string>(const Game&, bool download, update::ProgressSink progress)>
        sync;
    // Where the window's update runs are shown, and the clock their progress is measured by
    // (the steady clock when empty).
    UpdateView update_view;
    update::ProgressClock clock;
    // Runs blocking work away from the window thread.
    std::function<void(std::function<void()>)> run_blocking;
};

// The real bodies over `context`: play, login and sync_game with it, and its run_blocking.
CommandServices command_services(const Context& context);

class CommandTable {
public:
    CommandTable(const Library& games, CommandServices services);

    // Returns false, and does nothing else, when `name` is not one of the four commands.
    bool dispatch(std::string_view name, const json::Value& arguments, Answer answer) const;

    // The same for arguments given as the JSON text the page sent; an empty text stands for no
    // arguments. The name is checked first, so an unknown name is never answered here. A text
    // the strict reader refuses is answered with the reader's reason, and no body runs, for
    // every command that takes arguments; `library` takes none and never reads them.
    bool dispatch_text(std::string_view name, std::string_view arguments_json, Answer answer) const;

private:
    const Library& m_games;
    CommandServices m_services;
};

} // namespace qb::launcher
