#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace qb::platform {

namespace {

// The variable name of one "NAME=value" entry. An entry without "=" is all name.
std::string_view entry_name(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

// The child's environment as "NAME=value" strings: ours, less every variable that is removed or
// set, followed by the set ones. Our own environ is only read, so the launcher's environment
// stays as it was.
std::vector<std::string> child_environment(const ProcessDescription& description)
{
    auto is_changed = [&](std::string_view name) {
        for (const std::string& removed : description.remove_environment) {
            if (removed == name)
                return true;
        }
        for (const auto& [set_name, value] : description.set_environment) {
            if (set_name == name)
                return true;
        }
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!is_changed(entry_name(text)))
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : description.set_environment) {
        // A later setting of the same name wins, as with repeated setenv calls.
        std::erase_if(entries, [&](const std::string& entry) { return entry_name(entry) == name; });
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// Pointers into `strings` with the closing null pointer that exec expects.
std::vector<char*> pointer_vector(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the spawn attribute and file action objects so every exit path frees them.
struct SpawnSetup {
    posix_spawnattr_t attributes {};
    posix_spawn_file_actions_t actions {};
    bool has_attributes = false;
    bool has_actions = false;

    ~SpawnSetup()
    {
        if (has_actions)
            posix_spawn_file_actions_destroy(&actions);
        if (has_attributes)
            posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Result<Process> start_process(const ProcessDescription& description)
{
    std::vector<std::string> arguments;
    arguments.reserve(description.arguments.size() + 1);
    arguments.push_back(description.program.string());
    arguments.insert(arguments.end(), description.arguments.begin(), description.arguments.end());
    std::vector<std::string> environment = child_environment(description);
    std::vector<char*> argv = pointer_vector(arguments);
    std::vector<char*> envp = pointer_vector(environment);

    SpawnSetup setup;
    if (int code = posix_spawnattr_init(&setup.attributes); code != 0)
        return os_failure(code);
    setup.has_attributes = true;
    if (int code = posix_spawn_file_actions_init(&setup.actions); code != 0)
        return os_failure(code);
    setup.has_actions = true;

    // The program starts as a fresh process would: no signal blocked, none ignored. Whatever
    // the calling thread (a GTK or worker thread) blocks or ignores is the launcher's business,
    // not the game's, and exec would otherwise hand both on.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Only the standard streams are handed on, as a new process gets them on Windows; the
    // launcher's own sockets and files must not live on inside a game that outlives it.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    pid_t id = -1;
    // posix_spawn, not posix_spawnp: the program is taken as the path given, never searched
    // for and never handed to a shell, and an exec failure comes back as its error number.
    int code
        = ::posix_spawn(&id, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (code != 0)
        return os_failure(code);
    return Process {static_cast<long>(id)};
}

void reap_process(Process process)
{
    if (process.id() <= 0)
        return;
    while (::waitpid(static_cast<pid_t>(process.id()), nullptr, 0) < 0 && errno == EINTR) { }
}

void exit_process(int status)
{
    ::_exit(status);
}

} // namespace qb::platform
