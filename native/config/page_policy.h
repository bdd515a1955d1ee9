// Which bridge calls a page may make.
#pragma once

#include <string_view>

namespace vantrel::config {

// Pages of the app origin may call the program's own commands and the
// shell's fullscreen operations; pages of any other origin may call nothing.
bool page_may_call(std::string_view origin, std::string_view name, bool builtin);

// Whether an address may be handed to the desktop's default browser (by
// `open_in_browser` or an intercepted link): only http, https, mailto and tel
// addresses, scheme compared case-insensitively. Anything else, such as file:
// or a custom scheme, could start a local program.
bool is_browser_openable(std::string_view url);

}  // namespace vantrel::config
