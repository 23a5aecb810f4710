/*
 * Stamps and assembles log lines and writes them to a descriptor that is either an owned file or
 * the borrowed standard error. setFd finds out what kind of descriptor it has, and Write acts on
 * that: a regular file gets plain writes, anything else first passes a readiness test, a SIGPIPE
 * guard and a length limit.
 */
#include "platform/log/linewriter.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

LineClock NowLocal() {
    LineClock c{};
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tm;
    ::localtime_r(&secs, &tm);
    // Integer division cuts the milliseconds off instead of rounding, so they never reach 1000.
    std::snprintf(c.text, sizeof c.text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    // Taken from the same clock reading as the text, so a line's day and its time stamp agree even
    // around midnight.
    c.day = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    return c;
}

int CurrentThreadId() { return static_cast<int>(::gettid()); }

std::string LineHead(const LineClock& now, const char* kind, const char* file, int64_t line) {
    std::string head;
    head.reserve(128);
    head += now.text;
    head += ' ';
    head += std::to_string(CurrentThreadId());
    head += ' ';
    head += kind;
    head += ' ';
    head += file ? file : "";
    head += ':';
    head += std::to_string(line);
    head += ' ';
    return head;
}

// Trailing breaks go first, so they do not turn into trailing spaces; an inner CR LF pair becomes
// two spaces.
void FlattenLine(std::string* text) {
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    for (char& c : *text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
}

LineWriter::~LineWriter() {
    if (m_own) ::close(m_fd);
}

// Closes the old descriptor if owned, so `fd` must not be that same descriptor. If fstat fails,
// the output is treated as one that may block.
void LineWriter::setFd(int fd, bool own) {
    if (m_own) ::close(m_fd);
    m_fd = fd;
    m_own = own;
    struct stat st;
    m_mayBlock = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

bool LineWriter::OpenAppend(const std::string& path) {
    // O_APPEND puts each write at the current end of the file, even with several processes
    // writing; O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    setFd(fd, true);
    return true;
}

void LineWriter::UseStderr() { setFd(2, false); }

void LineWriter::Write(const std::string& line) {
    if (m_mayBlock) {
        struct pollfd p = {m_fd, POLLOUT, 0};
        // The zero timeout makes poll answer at once; an output that is not ready loses the line.
        if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT)) return;
    }
    // A reader that closes its end between the poll and the write would
    // otherwise end the process with SIGPIPE.
    sigset_t pipeSet, oldSet, pending;
    bool guard = m_mayBlock;
    bool wasPending = false;
    if (guard) {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
        ::sigpending(&pending);
        // A SIGPIPE already pending before the write belongs to someone else and must not be
        // consumed below.
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    // A pipe that polls writable takes PIPE_BUF bytes without blocking, so
    // a longer line is cut there when the output is not a file.
    std::string cut;
    const std::string* out = &line;
    if (m_mayBlock && line.size() > PIPE_BUF) {
        // With a PIPE_BUF of 4096, a 5000-byte line keeps 4095 bytes plus the line break.
        cut.assign(line, 0, PIPE_BUF - 1);
        cut += '\n';
        out = &cut;
    }
    const char* data = out->data();
    size_t left = out->size();
    bool broken = false;
    while (left > 0) {
        ssize_t n = ::write(m_fd, data, left);
        if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            broken = n < 0 && errno == EPIPE;
            break;
        }
    }
    if (guard) {
        // Takes the SIGPIPE raised by this write while it is still blocked; otherwise restoring
        // the mask would deliver it.
        if (broken && !wasPending) {
            struct timespec zero = {0, 0};
            ::sigtimedwait(&pipeSet, nullptr, &zero);
        }
        ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    }
}

}  // namespace platform
