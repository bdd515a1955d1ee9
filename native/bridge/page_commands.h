// The program's own commands that pages call through `appBridge.invoke`.
#pragma once

#include "platform/shell.h"

#include <optional>

namespace vantrel::bridge {

// Answers one of the eight page commands; nullopt for any other name
// (compared whole and case-sensitively), which the bridge rejects as unknown.
// A missing or non-string `url` or `name` rejects the call and changes nothing.
std::optional<platform::Answer> handle_page_command(const platform::CommandCall& call);

}  // namespace vantrel::bridge
