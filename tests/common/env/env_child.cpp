// A child process for the tests that need a process of their own:
//   crash <name|-> <folder|-> segv|abort|none
//       installs the crash-dump writer ("-" = no argument) and dies of the
//       fault; "none" ends normally;
//   isrunning <name>
//       exits 1 when another holder has the single-instance lock, else 0.
#include "common/env/app.h"
#include "common/env/crashdump.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "crash") == 0) {
        std::wstring name = wide(argv[2]), folder = wide(argv[3]);
        kyr::installCrashDump(name == L"-" ? nullptr : name.c_str(), folder == L"-" ? nullptr : folder.c_str());
        std::string what = argc > 4 ? argv[4] : "segv";
        if (what == "segv") {
            volatile uintptr_t address = 0x10;  // a page nothing is mapped at
            *reinterpret_cast<volatile int*>(address) = 1;
        }
        if (what == "abort") std::abort();
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "isrunning") == 0) return kyr::App::IsRunning(wide(argv[2])) ? 1 : 0;
    return 2;
}
