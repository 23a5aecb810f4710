// A child process whose standard output the test reads line by line, and
// that the test kills where it wants (a recording cut off in the middle of
// its writing).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProcess {
public:
    // Starts args[0] with the arguments; false when it could not start.
    bool Start(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const bool started = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!started) {
            close(out[0]);
            return false;
        }
        m_out = fdopen(out[0], "r");
        return true;
    }
    // The next line of its output; false at its end.
    bool ReadLine(std::string* line) {
        char buffer[256];
        if (!m_out || !std::fgets(buffer, sizeof buffer, m_out)) return false;
        *line = buffer;
        return true;
    }
    // SIGKILL, then its wait status.
    int Kill() {
        int status = 0;
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
        if (m_out) std::fclose(m_out);
        m_out = nullptr;
        return status;
    }
    ~ChildProcess() { Kill(); }

private:
    pid_t m_pid = 0;
    FILE* m_out = nullptr;
};

}  // namespace testsupport
