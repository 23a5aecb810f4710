// Finds the network interface a factory test station sets up: its friendly
// name starts with "FacTest" (letter case ignored).
#pragma once

namespace kyr {

// 0 when exactly one interface's friendly name starts with "FacTest", -1 when
// more than one does, -2 when none does (or there is no interface table).
int findFactoryTestInterface();

}  // namespace kyr
