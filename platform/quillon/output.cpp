/*
 * Turns each diagnostic call into one finished line and writes it to a shared sink. The line is
 * built before the sink's mutex is taken, so threads wait for each other only during the write.
 * SetOutputFile changes the target under the same mutex, so a switch cannot fall in the middle of
 * a write.
 */
#include "platform/quillon/output.h"

#include "platform/log/linewriter.h"
#include "platform/quillon/utf8cut.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace quillon {

namespace {

// The callers format into 256-byte buffers; nothing longer is written.
constexpr size_t kMaxText = 255;

struct Sink {
    std::mutex mutex;
    platform::LineWriter out;

    // The environment is read once, at the first use of the sink; a later SetOutputFile overrides
    // it.
    Sink() {
        const char* path = std::getenv("VELARO_QUILLON_OUTPUT");
        if (path && *path) out.OpenAppend(path);
    }
};

Sink& sink() {
    static Sink* s = new Sink();
    return *s;
}

const char* kindName(OutputKind kind) {
    switch (kind) {
    case OutputKind::Debug: return "DEBUG";
    case OutputKind::Abnormal: return "ABNORMAL";
    default: return "NORMAL";
    }
}

}  // namespace

void Output(OutputKind kind, const char* text, const char* file, uint32_t line) {
    // The limit covers the text alone; the line head and the newline are added on top.
    std::string body = text ? Utf8Prefix(text, kMaxText) : std::string("(null)");
    platform::FlattenLine(&body);
    std::string out = platform::LineHead(platform::NowLocal(), kindName(kind), file, line);
    out += body;
    out += '\n';
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.out.Write(out);
}

bool SetOutputFile(const char* path) {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!path || !*path) {
        s.out.UseStderr();
        return true;
    }
    return s.out.OpenAppend(path);
}

}  // namespace quillon
