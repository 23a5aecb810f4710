// One Python for all the oracle runs of a test process (tests/tools/pyserve.py):
// started at the first run, each run then costs what the tool does rather
// than an interpreter's start-up and imports. A run sees the test's folder
// and environment at the time of the call, as a Python started then would.
// A process forked from the test (no server of its own) and a server that
// died fall back to a Python of their own for that run.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class PythonSession {
public:
    // The exit status of `python3 args...` with its standard output in
    // *out; false when the server could not take the run (the caller then
    // starts a Python of its own).
    bool Run(const char* python, const std::string& server, const std::vector<std::string>& args, std::string* out,
             int* status) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_owner != 0 && m_owner != ::getpid()) return false;  // a forked child: not its server
        if (m_pid <= 0 && !Start(python, server)) return false;
        char dir[4096];
        if (!::getcwd(dir, sizeof dir)) return false;
        std::string outFile = m_scratch + "/out";
        std::vector<std::string> fields{outFile, dir};
        size_t envc = 0;
        for (char** e = environ; *e; ++e) ++envc;
        fields.push_back(std::to_string(envc));
        for (char** e = environ; *e; ++e) fields.emplace_back(*e);
        fields.insert(fields.end(), args.begin(), args.end());
        std::string request = std::to_string(fields.size()) + "\n";
        for (const std::string& f : fields) request += f + '\0';
        std::string reply;
        if (!WriteAll(request) || !ReadLine(&reply)) {
            Stop();
            return false;
        }
        *status = std::atoi(reply.c_str());
        out->clear();
        if (FILE* f = std::fopen(outFile.c_str(), "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
            std::fclose(f);
        }
        std::remove(outFile.c_str());
        return true;
    }

    ~PythonSession() {
        Stop();
        if (m_owner == ::getpid() && !m_scratch.empty()) ::rmdir(m_scratch.c_str());
    }

    static PythonSession& Instance() {
        static PythonSession session;
        return session;
    }

private:
    bool Start(const char* python, const std::string& server) {
        m_owner = ::getpid();
        char scratch[] = "/tmp/velaro-pyserve-XXXXXX";
        if (m_scratch.empty()) {
            if (!::mkdtemp(scratch)) return false;
            m_scratch = scratch;
        }
        int toServer[2], fromServer[2];
        if (::pipe2(toServer, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromServer, O_CLOEXEC) != 0) {
            ::close(toServer[0]);
            ::close(toServer[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, toServer[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromServer[1], 4);
        std::vector<char*> argv{const_cast<char*>(python), const_cast<char*>(server.c_str()), nullptr};
        std::vector<std::string> env{"PYTHONDONTWRITEBYTECODE=1"};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, python, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toServer[0]);
        ::close(fromServer[1]);
        if (rc != 0) {
            ::close(toServer[1]);
            ::close(fromServer[0]);
            return false;
        }
        m_pid = pid;
        m_to = toServer[1];
        m_from = fromServer[0];
        return true;
    }

    void Stop() {
        if (m_owner != ::getpid()) return;
        if (m_to >= 0) ::close(m_to);
        if (m_from >= 0) ::close(m_from);
        m_to = m_from = -1;
        if (m_pid > 0) {
            int st = 0;
            while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

    bool WriteAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(m_to, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool ReadLine(std::string* line) {
        char c;
        for (;;) {
            const ssize_t n = ::read(m_from, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            if (c == '\n') return true;
            *line += c;
        }
    }

    std::mutex m_lock;
    pid_t m_owner = 0;
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_scratch;
};

}  // namespace testsupport
