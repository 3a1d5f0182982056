#pragma once
// Test programs that start themselves again as helper processes: when `variable` is set in the
// environment, the program runs `runRole` with its own command line before main() and exits with
// its result, so the test program proper never starts in the helper.
namespace testsupport
{

using RoleFunction = int (*)(int argc, char **argv);
// Call from a namespace-scope initializer; returns false when this process is not a helper.
bool runHelperRoleIfAsked(const char *variable, RoleFunction runRole);

} // namespace testsupport
