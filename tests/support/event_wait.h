#pragma once

#include <functional>

namespace korvane::test {

// Runs the calling thread's events until `done` holds or `timeout_ms` has passed;
// returns whether it holds.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);

} // namespace korvane::test
