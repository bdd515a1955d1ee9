/*
 * Checks bridge calls and browser addresses against fixed allow-lists: a call by its page's origin
 * and command name, an address by its scheme alone.
 */
#include "config/page_policy.h"

#include "platform/shell.h"

#include <algorithm>
#include <array>
#include <string>

namespace vantrel::config {

namespace {

constexpr std::array<std::string_view, 2> kAllowedBuiltins{"window:is_fullscreen", "window:set_fullscreen"};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool page_may_call(std::string_view origin, std::string_view name, bool builtin) {
    // Exact match; any other origin is refused before the name is looked at.
    if (origin != platform::kAppOrigin) return false;
    if (!builtin) return true;
    return std::ranges::find(kAllowedBuiltins, name) != kAllowedBuiltins.end();
}

bool is_browser_openable(std::string_view url) {
    const auto colon = url.find(':');
    // No colon, or an empty scheme such as ":x", is refused.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        // A character other than a letter, digit, "+", "-" or "." before the first colon refuses
        // the address, so "a/b:c" is rejected.
        if (!is_scheme_char(c)) return false;
        scheme.push_back(ascii_lower(c));
    }
    static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
    for (const auto candidate : allowed) {
        if (scheme == candidate) return true;
    }
    return false;
}

}  // namespace vantrel::config
