/*
 * Forks a child, gives it its folder, environment and tracing, executes the program there, and
 * waits in the parent until it exits or a signal kills it. A chdir, ptrace or exec that fails ends
 * the child with 126, 125 or 127, so the caller sees it as an ordinary exit code.
 */
#include "tests/common/env/childprocess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace envtest {

Ended Run(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
          const std::vector<std::string>& env, bool traced) {
    Ended r;
    pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        for (const auto& e : env) {
            auto eq = e.find('=');
            // Split at the first '=' only: "A=b=c" sets A to "b=c".
            if (eq == std::string::npos)
                ::unsetenv(e.c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // Must come before the exec, which then stops the child with a SIGTRAP that the parent's
        // loop swallows.
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    r.pid = pid;
    for (;;) {
        int status = 0;
        // pid is set by now, but exited and signalled both stay false.
        if (::waitpid(pid, &status, 0) < 0) return r;
        if (WIFSTOPPED(status)) {
            // The stop after exec is the tracer's; every other signal goes on
            // to the child, as a debugger that passes it would.
            int sig = WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(sig == SIGTRAP ? 0 : sig)));
            continue;
        }
        if (WIFEXITED(status)) {
            r.exited = true;
            r.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            r.signalled = true;
            r.signal = WTERMSIG(status);
        }
        return r;
    }
}

std::string ChildProgram() { return ENV_CHILD_PROGRAM; }

}  // namespace envtest
