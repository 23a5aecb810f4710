// A unit of work: a copyable function object that takes nothing and returns
// nothing. It may be empty; an empty closure is never run.
#pragma once

#include <functional>

using Closure = std::function<void()>;
