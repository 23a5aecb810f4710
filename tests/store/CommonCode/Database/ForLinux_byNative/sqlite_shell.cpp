#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace sqltest {

namespace {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        m_dir = std::filesystem::temp_directory_path() / ("sqlw-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(m_dir)) {
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string Shell(const std::string& file, const std::string& script) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const std::string scriptFile = (folder / ".shell-script.sql").string();
    {
        std::ofstream out(scriptFile, std::ios::binary);
        out << script << "\n";
    }
    const std::string command = "HOME=" + ShellQuote(folder.string()) + " sqlite3 -batch " + ShellQuote(file) +
                                " < " + ShellQuote(scriptFile) + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    std::filesystem::remove(scriptFile);
    return output;
}

std::string Dump(const std::string& file) { return Shell(file, ".dump"); }

std::string IntegrityCheck(const std::string& file) {
    std::string answer = Shell(file, "PRAGMA integrity_check;");
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return answer;
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace sqltest
