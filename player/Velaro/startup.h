// The player's start-up, run and shutdown as one callable function: the
// program's main calls it, and tests call it in their own process.
#pragma once

#include <functional>

class VelaroMain;

// Prepares the process (crash report, log folder, configuration, the
// single-instance application, language, style sheet, font, style, type
// names), builds the main window, finds the card and runs the event loop.
// `onLoopStart`, when given, runs on the GUI thread once the loop runs.
// Returns the exit code: -1 when another instance of the same id runs or
// (with [CONFIG] SafeExit true) no card was found, else the loop's result;
// with SafeExit false the window's destructor ends the process with 0.
int VelaroRun(int argc, char** argv, const std::function<void(VelaroMain&)>& onLoopStart = nullptr);
