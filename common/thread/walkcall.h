// How the locked containers call a walk's function object: a function that
// returns nothing walks on; one that returns a value stops the walk when
// that value is false.
#pragma once

#include <type_traits>
#include <utility>

namespace kyr {
namespace detail {

// Calls fn(args...) and tells whether the walk goes on.
template <class F, class... A>
bool callWalkStep(F& fn, A&&... args) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, A...>>) {
        fn(std::forward<A>(args)...);
        return true;
    } else {
        return static_cast<bool>(fn(std::forward<A>(args)...));
    }
}

}  // namespace detail
}  // namespace kyr
