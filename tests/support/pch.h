// Precompiled for every test binary: the standard library and GoogleTest
// headers most test files include, parsed once per build rather than once
// per test file (they are most of a test file's compile time). Not
// GoogleMock: no test uses it, and it made each file's load of the
// precompiled form about a seventh dearer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
