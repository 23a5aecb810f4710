#include "platform/win/shell.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr intptr_t kStarted = 33;
constexpr intptr_t kFileNotFound = 2;
constexpr intptr_t kNotStarted = 31;
}  // namespace

intptr_t ShellExecuteA(void* /*owner*/, LPCSTR verb, LPCSTR file, LPCSTR /*parameters*/, LPCSTR directory,
                       int /*show*/) {
    if (!file || !*file || (verb && strcasecmp(verb, "open") != 0)) return kNotStarted;
    const std::string dir = directory && *directory ? directory : ".";
    const std::string path = file[0] == '/' ? std::string(file) : dir + "/" + file;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotFound;
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls run.
    const char* const argv[] = {"sh", path.c_str(), nullptr};
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
    const pid_t child = ::fork();
    if (child < 0) return kNotStarted;
    if (child == 0) {
        // The middle process ends at once, so the script belongs to no one
        // in the player and leaves no zombie behind.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The script holds none of the player's files (card, locks, log):
        // a player it starts must find them free.
        for (long fd = 3; fd < maxFd; ++fd) ::close(static_cast<int>(fd));
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kStarted : kNotStarted;
}
