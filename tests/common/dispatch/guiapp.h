// The tests' application object, made on the main thread before any test
// runs, which makes the main thread the GUI thread.
#pragma once

#include <functional>

namespace dispatchtest {

// Delivers the events posted to the GUI thread so far; call it there.
void deliverPosted();

// Delivers posted events until `done` answers true (gives up, as a failure,
// after about a minute).
void deliverUntil(const std::function<bool()>& done);

}  // namespace dispatchtest
