#include "config/page_policy.h"

#include "platform/shell.h"

#include <algorithm>
#include <array>

namespace vantrel::config {

namespace {

constexpr std::array<std::string_view, 2> kAllowedBuiltins{"window:is_fullscreen", "window:set_fullscreen"};

}  // namespace

bool page_may_call(std::string_view origin, std::string_view name, bool builtin) {
    if (origin != platform::kAppOrigin) return false;
    if (!builtin) return true;
    return std::ranges::find(kAllowedBuiltins, name) != kAllowedBuiltins.end();
}

}  // namespace vantrel::config
