// Outside programs as test oracles (ffmpeg, ffprobe, xmllint, sqlite3,
// Python): a shell command's standard output and exit status, quoting for
// the shell, Python on arguments, on program text or on a tool of
// tests/tools, and the shapes of what they print.
#pragma once

#include "tests/support/files.h"
#include "tests/support/pysession.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace testsupport {

// Standard output of `command`, run by the shell (standard error goes to
// the test's own); *exitCode gets its exit status, -1 when it could not be
// started or did not end normally.
inline std::string RunCommand(const std::string& command, int* exitCode = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode) *exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Single-quoted for the shell.
inline std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The system's Python; the oracles use its standard library only.
inline const char kPython[] = "/usr/bin/python3";

// The shell command that runs Python with `args`, each quoted. No bytecode
// is written: the tools import one another from the source tree.
inline std::string PythonCommand(const std::vector<std::string>& args) {
    std::string command = std::string("PYTHONDONTWRITEBYTECODE=1 ") + kPython;
    for (const std::string& a : args) command += " " + Quote(a);
    return command;
}

// Python with `args` (a script and its arguments, or "-c" and a program);
// its standard output, *exitCode as RunCommand gives it. Test binaries run
// it in the process's one Python (tests/support/pysession.h).
inline std::string RunPython(const std::vector<std::string>& args, int* exitCode = nullptr) {
#ifdef VELARO_TEST_TOOLS
    std::string out;
    int status = -1;
    if (PythonSession::Instance().Run(kPython, std::string(VELARO_TEST_TOOLS) + "/pyserve.py", args, &out, &status)) {
        if (exitCode) *exitCode = status;
        return out;
    }
#endif
    return RunCommand(PythonCommand(args), exitCode);
}

// The words of `text` as the shell would split them, for text made of plain
// words and single-quoted parts (Quote's); false when it holds anything
// else the shell would act on (a redirection, a variable, a pipe...).
inline bool PlainShellWords(const std::string& text, std::vector<std::string>* words) {
    words->clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words->push_back(word);
            word.clear();
            inWord = false;
        } else if (std::string("<>|&;$`\"\\(){}*?[]~#").find(c) != std::string::npos) {
            return false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) words->push_back(word);
    return true;
}

// Python with the script and the shell-quoted argument text (plain words
// and Quote's parts): in the process's one Python where the text is that
// plain, else by the shell.
inline std::string RunPythonWords(const std::string& script, const std::string& args, int* exitCode = nullptr) {
    std::vector<std::string> words;
    if (!PlainShellWords(args, &words)) return RunCommand(PythonCommand({script}) + " " + args, exitCode);
    words.insert(words.begin(), script);
    return RunPython(words, exitCode);
}

// The program text, written to a file of its own and run with `args`.
inline std::string RunPythonProgram(const std::string& program, const std::vector<std::string>& args = {},
                                    int* exitCode = nullptr) {
    TempDir dir("velaro-python");
    std::vector<std::string> all{WriteFileText(dir.file("oracle.py"), program)};
    all.insert(all.end(), args.begin(), args.end());
    return RunPython(all, exitCode);
}

// What a Python oracle printed; a program that fails is a test failure.
inline std::string PythonOutput(const std::string& program, const std::vector<std::string>& args = {}) {
    int status = -1;
    std::string out = RunPythonProgram(program, args, &status);
    EXPECT_EQ(status, 0) << "the Python program failed:\n" << program << "\nit printed:\n" << out;
    return out;
}

#ifdef VELARO_TEST_TOOLS
// The path of a tool in tests/tools (known to test binaries, not to the
// helper libraries they link).
inline std::string TestTool(const std::string& name) { return std::string(VELARO_TEST_TOOLS) + "/" + name; }
#endif

// The lines of a program's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The name=value lines of a program's output.
inline std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

}  // namespace testsupport
