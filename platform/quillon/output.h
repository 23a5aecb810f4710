// The diagnostic output of the shared-services library: one process-wide
// sink, never destroyed, so output during static destruction still works.
#pragma once

#include <cstdint>

namespace quillon {

enum class OutputKind { Normal, Debug, Abnormal };

void Output(OutputKind kind, const char* text, const char* file, uint32_t line);
bool SetOutputFile(const char* path);

}  // namespace quillon
