// The program's own commands that pages call through `appBridge.invoke`.
#pragma once

#include "platform/shell.h"

#include <optional>
#include <string_view>

namespace vantrel::bridge {

// Answers one of the eight page commands; nullopt for any other name
// (compared whole and case-sensitively), which the bridge rejects as unknown.
// A missing or non-string `url` or `name` rejects the call and changes nothing.
std::optional<platform::Answer> handle_page_command(const platform::CommandCall& call);

// Whether `open_in_browser` may hand `url` to the desktop: only http, https,
// mailto and tel addresses (scheme compared case-insensitively). Anything
// else, such as file: or a custom scheme, could start a local program.
bool is_browser_openable(std::string_view url);

}  // namespace vantrel::bridge
