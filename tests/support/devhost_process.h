#pragma once

// A development host started for a test on a free 127.0.0.1 port, and stopped (SIGTERM, then
// SIGKILL) when the object goes.

#include <chrono>
#include <csignal>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qb::test {

class DevHostProcess {
public:
    // `arguments` is the whole command line, the host's path first; it should ask for port 0.
    explicit DevHostProcess(const std::vector<std::string>& arguments)
    {
        using namespace std::chrono_literals;
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            m_pid = -1;
            return;
        }
        // The host prints its address once it listens; wait for that line, but not forever.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (
            line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd poller {out[0], POLLIN, 0};
            if (::poll(&poller, 1, 200) <= 0)
                continue;
            char buffer[256];
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        std::smatch match;
        if (std::regex_search(
                line, match, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)")))
            m_port = std::stoi(match[1].str());
    }

    ~DevHostProcess()
    {
        using namespace std::chrono_literals;
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    DevHostProcess(const DevHostProcess&) = delete;
    DevHostProcess& operator=(const DevHostProcess&) = delete;

    // 0, and an empty base, when the host did not start.
    int port() const { return m_port; }
    std::string base() const
    {
        return m_port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(m_port);
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace qb::test
