/*
 * Implements the process's log object. SetLogPath only records the folder; the next WriteLog opens
 * the day's file. The mutex covers the folder, the day and the writer, while the level is a
 * separate atomic that WriteLog does not check itself.
 */
#include "platform/log/ILog.h"

#include "platform/log/linewriter.h"
#include "platform/log/winprintf.h"
#include "platform/win/environment.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

int startLevel() {
    const char* text = std::getenv("VELARO_LOG_LEVEL");
    if (!text || !*text) return 1;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Text after the number ("2x"), blanks alone or a value out of range give the default; on
    // overflow strtol returns an extreme value, which the range test also catches.
    if (*end != '\0' || v < -1000 || v > 1000) return 1;
    return static_cast<int>(v);
}

std::string levelName(int level) {
    switch (level) {
    case 0: return "DETAIL";
    case 1: return "INFO";
    case 2: return "ERROR";
    case 3: return "SEVERE";
    default: return "L" + std::to_string(level);
    }
}

class Log final : public ILog {
public:
    Log() : m_level(startLevel()) {}

    // Relaxed order is enough because no other data depends on the level.
    int GetLevel() override { return m_level.load(std::memory_order_relaxed); }
    void SetLevel(int level) override { m_level.store(level, std::memory_order_relaxed); }

    bool SetLogPath(const wchar_t* folder) override {
        std::string path;
        // The folder is prepared before the lock is taken, so slow file-system work does not hold
        // up threads that are logging.
        if (!folder || !platform::PrepareFolder(folder, &path)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_out.Write("log folder \"" + path + "\" cannot be used; logging to standard error\n");
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folder = path;
        // No real day equals -1, so the next message opens a file in the new folder even on the
        // same day.
        m_day = -1;
        return true;
    }

    void WriteLog(const char* file, int line, int level, const char* func, const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        std::string text = platform::FormatWindowsPrintf(format, ap);
        va_end(ap);
        platform::FlattenLine(&text);
        // The line is built outside the lock, so lines of different threads may land slightly out
        // of time order.
        platform::LineClock now = platform::NowLocal();
        std::string out = platform::LineHead(now, levelName(level).c_str(), file, line);
        out += func ? func : "";
        out += ": ";
        out += text;
        out += '\n';

        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_folder.empty() && now.day != m_day) {
            // A new day (or a new folder) starts a new file; when it cannot
            // be opened the messages go to standard error until the next day.
            m_day = now.day;
            // No separator is added here, so m_folder has to end in one.
            std::string name = m_folder + program_invocation_short_name + "_" + std::to_string(now.day) + ".log";
            if (!m_out.OpenAppend(name)) m_out.UseStderr();
        }
        m_out.Write(out);
    }

private:
    std::atomic<int> m_level;
    std::mutex m_mutex;
    // Empty until SetLogPath succeeds; meanwhile m_out stays on standard error, where it starts.
    std::string m_folder;
    int m_day = -1;
    platform::LineWriter m_out;
};

}  // namespace

// The first call builds the object, and threads arriving meanwhile wait for it; VELARO_LOG_LEVEL
// is read at that moment only.
ILog* GetLogInstance() {
    // Never deleted: static destructors of other objects may still log.
    static ILog* instance = new Log();
    return instance;
}
