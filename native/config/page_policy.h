// Which bridge calls a page may make.
#pragma once

#include <string_view>

namespace vantrel::config {

// Pages of the app origin may call the program's own commands and the
// shell's fullscreen operations; pages of any other origin may call nothing.
bool page_may_call(std::string_view origin, std::string_view name, bool builtin);

}  // namespace vantrel::config
