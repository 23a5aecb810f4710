/*
 * Runs the sqlite3 command-line shell and returns its merged output as text; the dump and the
 * integrity check are scripts sent through the same call.
 */
#include "tests/store/CommonCode/Database/ForLinux_byNative/sqlite_shell.h"

#include "tests/support/command.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sqltest {

// The script travels in a file beside the database, so only paths need quoting; the name is fixed,
// so calls on one folder must not overlap.
std::string Shell(const std::string& file, const std::string& script) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const std::string scriptFile = testsupport::WriteFileText((folder / ".shell-script.sql").string(), script + "\n");
    const std::string command = "HOME=" + testsupport::Quote(folder.string()) + " sqlite3 -batch " +
                                testsupport::Quote(file) + " < " + testsupport::Quote(scriptFile) + " 2>&1";
    int status = 0;
    const std::string output = testsupport::RunCommand(command, &status);
    // Only a negative status fails the test; SQL errors show up in the returned text.
    if (status < 0) ADD_FAILURE() << "cannot run " << command;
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
