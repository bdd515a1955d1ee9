// The program's entry into the shell.
#pragma once

#include "platform/shell.h"

namespace vantrel::shell {

// Builds the application and runs it until its window closes; ends the
// process (status 0, or 101 after a failure at start).
[[noreturn]] void run();

// `run` with another setup hook; used by the start-up fault tests.
[[noreturn]] void run_with_setup(platform::SetupHook setup);

}  // namespace vantrel::shell
