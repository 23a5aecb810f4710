// A folder of its own for a test: made fresh, removed with all it holds when
// the object goes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    // A new folder <base>/<prefix>-XXXXXX; throws when it cannot be made.
    explicit TempDir(const std::string& prefix = "velaro", const std::string& base = "/tmp")
        : m_path(make(prefix, base)) {
        if (m_path.empty()) throw std::runtime_error("cannot make a folder under " + base);
    }
    // The same, but path() is empty when `base` cannot hold a new folder (a
    // file system the machine may not have), so that the test can skip.
    TempDir(const std::string& prefix, const std::string& base, const std::nothrow_t&) : m_path(make(prefix, base)) {}
    // A folder for card images: in memory (/dev/shm) where the machine has
    // a memory file system, else under /tmp. The store opens a card image
    // unbuffered, so on a disk each of its reads and writes waits for the
    // device (a few milliseconds each on a busy one): tests of many images
    // spent most of their time waiting. What an unbuffered request must be
    // (offset, size and buffer aligned to the sector) is checked by the file
    // layer on any file system, so nothing the tests catch is lost; tests of
    // the file layer itself name their folders.
    struct ForImages {};
    // A memory file system with little room (a container's 64 MiB) is left
    // alone: the images of a test run in parallel with others take more.
    // VELARO_TEST_IMAGE_DIR names another folder (a disk, to run the store's
    // tests against a slow or busy device).
    TempDir(const std::string& prefix, ForImages) : m_path(make(prefix, imageBase())) {
        if (m_path.empty()) m_path = make(prefix, "/tmp");
        if (m_path.empty()) throw std::runtime_error("cannot make a folder for card images");
    }
    ~TempDir() {
        if (m_path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The path of `name` in the folder (nothing is made).
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    // The folder made, or "" when none could be.
    static std::string imageBase() {
        const char* chosen = std::getenv("VELARO_TEST_IMAGE_DIR");
        if (chosen && *chosen) return chosen;
        std::error_code ec;
        const std::filesystem::space_info space = std::filesystem::space("/dev/shm", ec);
        return !ec && space.available >= (uint64_t(4) << 30) ? "/dev/shm" : "/tmp";
    }
    static std::string make(const std::string& prefix, const std::string& base) {
        std::string pattern = base + "/" + prefix + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return std::string();
        return buf.data();
    }

    std::string m_path;
};

}  // namespace testsupport
