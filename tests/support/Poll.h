#pragma once
// Polls a condition on another process's work (rows it writes, files it leaves) until it holds or
// the time is up. A condition that throws (a table busy for a moment) counts as not holding yet.
#include <functional>

namespace testsupport
{

bool pollUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

} // namespace testsupport
