#include "config/page_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PagePolicy, OnlyTheAppOriginMayCall) {
    struct Case {
        std::string origin;
        std::string name;
        bool builtin;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"app://localhost", "check_auth_result", false, true},
        {"app://localhost", "any_command_name", false, true},
        {"app://localhost", "window:is_fullscreen", true, true},
        {"app://localhost", "window:set_fullscreen", true, true},
        {"app://localhost", "shortcut:register", true, false},
        {"http://127.0.0.1:8790", "check_auth_result", false, false},
        {"https://checkout.example", "window:is_fullscreen", true, false},
        {"app://localhost.evil", "check_auth_result", false, false},
        {"APP://localhost", "check_auth_result", false, false},
        {"null", "store_app_url", false, false},
        {"", "store_app_url", false, false},
    };
    for (const auto& c : cases) {
        // The failure message names both the origin and the command of the failing case.
        EXPECT_EQ(vantrel::config::page_may_call(c.origin, c.name, c.builtin), c.allowed) << c.origin << " " << c.name;
    }
}
