// The application's one window.
#pragma once

#include "platform/shell.h"

namespace vantrel::shell {

inline constexpr const char* kMainWindowLabel = "main";

// The setup hook: starts the auth callback server and opens the window.
platform::Status setup_main_window(const platform::AppHandle& app);

}  // namespace vantrel::shell
