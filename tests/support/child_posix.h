#pragma once

// The POSIX form of the child process support that child.h describes: posix_spawn, poll and
// waitpid, with the Linux child subreaper for the processes a child leaves behind.

#include "child_common.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::test {

// A process id as the system gives it.
using ChildId = pid_t;

// The test's own environment without the launcher's variables and without a display, with
// `changes` applied on top.
inline std::map<std::string, std::string> clean_environment(
    std::map<std::string, std::string> changes = {})
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = text.substr(0, equals);
        if (name.rfind("QB_", 0) == 0 || name == "DISPLAY" || name == "WAYLAND_DISPLAY")
            continue;
        variables[name] = text.substr(equals + 1);
    }
    for (auto& [name, value] : changes)
        variables[name] = value;
    return variables;
}

// The argument and environment vectors in the form posix_spawn takes, owned for its call.
class SpawnVectors {
public:
    SpawnVectors(
        const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment)
        : m_arguments(argv)
    {
        for (const auto& [name, value] : environment)
            m_environment.push_back(name + "=" + value);
        for (std::string& argument : m_arguments)
            m_argument_pointers.push_back(argument.data());
        m_argument_pointers.push_back(nullptr);
        for (std::string& entry : m_environment)
            m_environment_pointers.push_back(entry.data());
        m_environment_pointers.push_back(nullptr);
    }
    SpawnVectors(const SpawnVectors&) = delete;
    SpawnVectors& operator=(const SpawnVectors&) = delete;

    char* const* argv() { return m_argument_pointers.data(); }
    char* const* envp() { return m_environment_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::vector<char*> m_argument_pointers;
    std::vector<char*> m_environment_pointers;
};

// Starts `argv` with the file actions the caller set up (and a change of folder when `folder`
// is given), then frees the actions. Yields posix_spawn's error number, 0 on success.
inline int spawn_with(posix_spawn_file_actions_t& actions, pid_t& pid,
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
    const std::string& folder)
{
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    SpawnVectors vectors(argv, environment);
    int spawned
        = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// The status as a shell reports it: the exit status, or 128 + the signal that ended it.
inline int status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

inline ChildResult run_child(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment,
    std::chrono::milliseconds limit = std::chrono::seconds(30), const std::string& folder = {})
{
    ChildResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    int spawned = spawn_with(actions, pid, argv, environment, folder);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = "spawn failed: " + std::to_string(spawned);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.status = status_of(status);
    return result;
}

// Starts a program in the background with its standard output and error appended to the file
// `output`. A file rather than a pipe: a process that the program starts and leaves running
// inherits the streams, and would keep a pipe's reader waiting for as long as it runs. Yields
// the process id, or -1 when the program could not be started.
inline pid_t start_child(const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment, const std::string& output,
    const std::string& folder = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    return spawn_with(actions, pid, argv, environment, folder) == 0 ? pid : -1;
}

// Waits up to `limit` for the child `pid` to end and yields its status the way run_child does
// (the exit status, or 128 + the signal). At the limit the child is killed and released, and
// the answer is std::nullopt.
inline std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return status_of(status);
        if (waited < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    return std::nullopt;
}

// While it lives, this test process is a child subreaper (Linux): a process whose parent ends
// becomes a child of this process rather than of init. So a test can find, wait for and end a
// process that a program it started leaves running, such as a launcher's successor; without
// it that process would be out of the test's reach and could outlive the test. When it goes,
// every child that remains (and every process that becomes one as they end) is killed and
// released.
class OrphanAdoption {
public:
    OrphanAdoption() { m_adopting = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~OrphanAdoption()
    {
        end_every_child();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanAdoption(const OrphanAdoption&) = delete;
    OrphanAdoption& operator=(const OrphanAdoption&) = delete;

    bool adopting() const { return m_adopting; }

    // The children of this process, running or ended but not yet released.
    static std::vector<pid_t> children()
    {
        std::vector<pid_t> found;
        DIR* processes = ::opendir("/proc");
        if (!processes)
            return found;
        while (dirent* entry = ::readdir(processes)) {
            char* end = nullptr;
            long id = std::strtol(entry->d_name, &end, 10);
            if (id <= 0 || *end != '\0')
                continue;
            // The parent's id is the second field after the command name, which is in
            // parentheses and may itself hold spaces and parentheses.
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto closing = text.rfind(')');
            if (closing == std::string::npos || closing + 4 >= text.size())
                continue;
            long parent = std::strtol(text.c_str() + closing + 4, nullptr, 10);
            if (parent == ::getpid())
                found.push_back(static_cast<pid_t>(id));
        }
        ::closedir(processes);
        return found;
    }

    // The running children of this process that run the executable file at `program`.
    static std::vector<pid_t> children_running(const std::filesystem::path& program)
    {
        std::vector<pid_t> found;
        for (pid_t id : children()) {
            std::error_code error;
            auto executable
                = std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
            if (!error && executable == program)
                found.push_back(id);
        }
        return found;
    }

    // Kills and releases every child, again and again while ending ones leave orphans behind,
    // for a bounded number of rounds.
    static void end_every_child()
    {
        for (int round = 0; round < 50; ++round) {
            std::vector<pid_t> left = children();
            if (left.empty())
                return;
            for (pid_t id : left)
                ::kill(id, SIGKILL);
            for (pid_t id : left) {
                while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) { }
            }
        }
    }

private:
    bool m_adopting = false;
};

// How a process given by its id stands: running, ended but not yet released by its parent (a
// zombie), or gone entirely, that is, ended and reaped.
inline ProcessState process_state(long id)
{
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return ProcessState::gone;
    auto end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= line.size())
        return ProcessState::gone;
    return line[end_of_name + 2] == 'Z' ? ProcessState::ended : ProcessState::running;
}

inline void set_variable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

inline void remove_variable(const std::string& name)
{
    ::unsetenv(name.c_str());
}

// The names of this process's environment variables, as often as each occurs.
inline std::multiset<std::string> variable_names()
{
    std::multiset<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        names.emplace(text.substr(0, text.find('=')));
    }
    return names;
}

// A file held open by this process through a descriptor that a started program would inherit
// unless the starter closes it for the program (no close-on-exec flag).
class InheritableFile {
public:
    explicit InheritableFile(const std::filesystem::path& path)
        : m_descriptor(::open(path.c_str(), O_RDWR | O_CREAT, 0600))
    {
    }
    ~InheritableFile() { close(); }
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;

    bool is_open() const { return m_descriptor >= 0; }
    void close()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
};

} // namespace qb::test
