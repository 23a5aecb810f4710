// Whole diagnostic lines to a file or to standard error, shared by the log
// library and the shared-services library's output.
//
// A line goes out in one write(), so lines from many threads and processes
// never mix. Output must never hold up or end the caller: a pipe or terminal
// that cannot take a line now loses that line instead of blocking (and takes
// at most PIPE_BUF bytes of one), and a closed pipe raises no SIGPIPE. Write
// errors are dropped.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Local time as "YYYY-MM-DD HH:MM:SS.mmm" and the day as YYYYMMDD.
struct LineClock {
    char text[64];
    int day;
};
LineClock NowLocal();

// The kernel's id of the calling thread.
int CurrentThreadId();

// The start of every line: "<time> <thread id> <kind> <file>:<line> ".
std::string LineHead(const LineClock& now, const char* kind, const char* file, int64_t line);

// Makes a text fit on one line: CR and LF inside become spaces, trailing
// ones are dropped.
void FlattenLine(std::string* text);

// Not locked: the owner serialises its calls.
class LineWriter {
public:
    LineWriter() = default;
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends to the file from now on (created when missing). False, and the
    // output stays where it was, when it cannot be opened.
    bool OpenAppend(const std::string& path);
    void UseStderr();
    // `line` ends in '\n'.
    void Write(const std::string& line);

private:
    void setFd(int fd, bool own);

    int m_fd = 2;
    bool m_own = false;
    bool m_mayBlock = true;
};

}  // namespace platform
