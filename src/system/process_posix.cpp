#include "base/os_error.h"
#include "system/process.h"
#include "system/test_hooks.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace qb::system {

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
        entries.push_back(std::string(name).append("=").append(value));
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

// The variable that names the hand-over channel, the descriptor number the successor finds the
// channel's end under, and the word after it that asks for a probe.
constexpr const char* k_handover_variable = "QB_HANDOVER";
constexpr int k_handover_descriptor = 3;
constexpr std::string_view k_probe_word = "probe";

// A decimal number of at most seven digits, without sign or anything else around it.
std::optional<long> small_number(std::string_view text)
{
    if (text.empty() || text.size() > 7)
        return std::nullopt;
    long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The descriptor an owned handle holds.
int fd_of(const base::OwnedHandle& handle)
{
    return static_cast<int>(handle.get());
}

// How a started process stands to this one's process group.
enum class Group {
    // It stays in this process's group, as any program started from a shell's job does.
    ours,
    // It leads a new group of its own, whose id is its process id.
    its_own,
};

// Starts the process. With `channel` at 0 or above, that descriptor is handed on to the program
// as descriptor k_handover_descriptor; no other descriptor but the standard streams is.
Result<Process> spawn(const ProcessDescription& description, int channel, Group group)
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
        return base::os_failure(code);
    setup.has_attributes = true;
    if (int code = posix_spawn_file_actions_init(&setup.actions); code != 0)
        return base::os_failure(code);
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
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == Group::its_own) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    // Only the standard streams are handed on, as a new process gets them on Windows; the
    // launcher's own sockets and files must not live on inside a game that outlives it. The
    // hand-over channel is the one exception. Its descriptor is above the target number (see
    // start_successor), so dup2 makes a fresh descriptor without close-on-exec.
    int first_closed = 3;
    if (channel >= 0) {
        if (int code
            = posix_spawn_file_actions_adddup2(&setup.actions, channel, k_handover_descriptor);
            code != 0)
            return base::os_failure(code);
        first_closed = k_handover_descriptor + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_closed);

    pid_t id = -1;
    // posix_spawn, not posix_spawnp: the program is taken as the path given, never searched
    // for and never handed to a shell, and an exec failure comes back as its error number.
    int code
        = ::posix_spawn(&id, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (code != 0)
        return base::os_failure(code);
    return Process {static_cast<long>(id)};
}

// The exit status the way shells report it: 128 plus the signal for a process a signal ended.
int exit_status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

std::string ended_at_start(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return "The new launcher ended at start by signal " + std::to_string(WTERMSIG(wait_status));
    return "The new launcher ended at start with status "
        + std::to_string(exit_status_of(wait_status));
}

// What became of a new launcher while it was awaited.
enum class Answer {
    // It answered on the channel.
    confirmed,
    // It ended, or closed the channel and ended within the time, without answering. It has not
    // been released yet, so its process id, and with it the id of its process group, cannot
    // have been given to another process.
    ended,
    // It neither answered nor ended in time.
    silent,
};

// Waits for the new launcher `id` to answer on `ours` or to end, until `deadline`.
Answer await_answer(int ours, pid_t id, std::chrono::steady_clock::time_point deadline)
{
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
            .count();
    };
    bool channel_closed = false;
    while (!channel_closed && left() > 0) {
        pollfd waiting {ours, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char answer = 0;
        ssize_t got = ::read(ours, &answer, 1);
        if (got == 1)
            return Answer::confirmed;
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            channel_closed = true;
    }
    // No answer. A launcher that closed the channel has usually ended; give it the rest of the
    // time to do so. WNOWAIT leaves it unreleased, so that its group can still be ended safely.
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == id)
            return Answer::ended;
        if (left() <= 0)
            return Answer::silent;
        ::usleep(10000);
    }
}

// Ends the new launcher `id` with its process group, that is with everything it started that
// stayed in it, and releases it. Yields its wait status. The process itself is ended too, in
// case it has already joined another group. The group's id is the launcher's own process id,
// which no other process can have taken while the launcher is not yet released.
int end_with_group(pid_t id)
{
    ::kill(-id, SIGKILL);
    ::kill(id, SIGKILL);
    int wait_status = 0;
    while (::waitpid(id, &wait_status, 0) < 0 && errno == EINTR) { }
    return wait_status;
}

std::string not_started_within(std::chrono::milliseconds limit)
{
    return "The new launcher did not start within "
        + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
        + " seconds";
}

// The channel of a hand-over: our end, and the successor's end at a number above the one it
// sees it under.
struct Channel {
    base::OwnedHandle ours;
    base::OwnedHandle theirs;
};

Result<Channel> make_channel()
{
    // A socket pair, since the channel carries the answer one way and the word to go on (its
    // end) the other.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return base::last_os_failure();
    Channel channel {base::OwnedHandle(ends[0]), base::OwnedHandle(ends[1])};
    // Moved above the number the successor sees it under, so that handing it on can never be a
    // dup2 onto itself, which would leave close-on-exec set.
    if (fd_of(channel.theirs) <= k_handover_descriptor) {
        int moved = ::fcntl(fd_of(channel.theirs), F_DUPFD_CLOEXEC, k_handover_descriptor + 1);
        if (moved < 0)
            return base::last_os_failure();
        channel.theirs.reset(moved);
    }
    return channel;
}

// Starts the new launcher in a process group of its own with its end of `channel` and
// QB_HANDOVER set to `handover_value`; from then on only it holds that end, so its end (or its
// closing the channel) shows as the end of the stream.
Result<pid_t> start_new_launcher(
    const ProcessDescription& description, Channel& channel, std::string handover_value)
{
    ProcessDescription launcher = description;
    launcher.set_environment.emplace_back(k_handover_variable, std::move(handover_value));
    Process started = QB_TRY(spawn(launcher, fd_of(channel.theirs), Group::its_own));
    channel.theirs.reset();
    return static_cast<pid_t>(started.id());
}

} // namespace

Result<Process> start_process(const ProcessDescription& description)
{
    return spawn(description, -1, Group::ours);
}

Result<Successor> start_successor(
    const ProcessDescription& description, SuccessorTie tie, std::chrono::milliseconds limit)
{
    Channel channel = QB_TRY(make_channel());
    // A successor that its predecessor waits for joins the predecessor's group itself, before
    // it answers: once a program has started, only it can change its own group, and the group
    // must still exist when it does, which it does while the predecessor waits for the answer.
    std::string value = std::to_string(k_handover_descriptor);
    if (tie == SuccessorTie::waited_for)
        value += ":" + std::to_string(::getpgrp());
    pid_t id = QB_TRY(start_new_launcher(description, channel, std::move(value)));
    kill_point("successor started");

    auto deadline = std::chrono::steady_clock::now() + limit;
    switch (await_answer(fd_of(channel.ours), id, deadline)) {
    case Answer::confirmed:
        return Successor(Process {static_cast<long>(id)}, std::move(channel.ours));
    case Answer::ended:
        return fail(ended_at_start(end_with_group(id)));
    case Answer::silent:
        break;
    }
    end_with_group(id);
    return fail(not_started_within(limit));
}

Result<void> probe_successor(const ProcessDescription& description, std::chrono::milliseconds limit)
{
    Channel channel = QB_TRY(make_channel());
    pid_t id = QB_TRY(start_new_launcher(description, channel,
        std::to_string(k_handover_descriptor) + ":" + std::string(k_probe_word)));
    kill_point("probe started");

    auto deadline = std::chrono::steady_clock::now() + limit;
    Answer answer = await_answer(fd_of(channel.ours), id, deadline);
    // A probe that answered ends by itself at once; ending its group as well leaves nothing of
    // it behind whatever it did after answering.
    int wait_status = end_with_group(id);
    switch (answer) {
    case Answer::confirmed:
        return {};
    case Answer::ended:
        return fail(ended_at_start(wait_status));
    case Answer::silent:
        break;
    }
    return fail(not_started_within(limit));
}

void confirm_start()
{
    const char* named = std::getenv(k_handover_variable);
    if (!named)
        return;
    // "<descriptor>", "<descriptor>:<process group to join>" or "<descriptor>:probe".
    std::string_view value(named);
    std::string_view descriptor = value.substr(0, value.find(':'));
    std::string_view after
        = descriptor.size() < value.size() ? value.substr(descriptor.size() + 1) : "";
    bool is_probe = after == k_probe_word;
    std::optional<long> number = small_number(descriptor);
    std::optional<long> group = is_probe || after.empty() ? std::nullopt : small_number(after);
    bool is_form = number && (is_probe || after.empty() || group);
    ::unsetenv(k_handover_variable);
    // Only a socket is taken for the channel: a variable left over from somewhere else must not
    // make the launcher write into one of its own files or streams.
    struct stat info { };
    if (!is_form || *number < 3 || ::fstat(int(*number), &info) != 0 || !S_ISSOCK(info.st_mode))
        return;
    base::OwnedHandle channel(*number);
    ::fcntl(fd_of(channel), F_SETFD, FD_CLOEXEC);
    // A group that no longer exists, or lies in another session, is simply not joined.
    if (group)
        ::setpgid(0, static_cast<pid_t>(*group));
    // MSG_NOSIGNAL: a predecessor that is gone must not end this launcher with SIGPIPE.
    char answer = 'y';
    while (::send(fd_of(channel), &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) { }
    if (is_probe)
        exit_process(0);
    // Wait for the predecessor to let go: the end of the stream, whatever comes before it.
    auto deadline = std::chrono::steady_clock::now() + k_successor_answer_limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd waiting {fd_of(channel), POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char ignored[16];
        ssize_t got = ::read(fd_of(channel), ignored, sizeof ignored);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
    }
}

void reap_process(Process process)
{
    if (process.id() <= 0)
        return;
    while (::waitpid(static_cast<pid_t>(process.id()), nullptr, 0) < 0 && errno == EINTR) { }
}

Result<int> wait_for_exit(Process process)
{
    int wait_status = 0;
    while (::waitpid(static_cast<pid_t>(process.id()), &wait_status, 0) < 0) {
        if (errno != EINTR)
            return base::last_os_failure();
    }
    return exit_status_of(wait_status);
}

void exit_process(int status)
{
    ::_exit(status);
}

} // namespace qb::system
