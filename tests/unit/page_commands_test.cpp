/*
 * Tests handle_page_command, which runs a named command from the page with JSON arguments against
 * the process-wide session slots. A known name yields an Answer holding either a JSON value or
 * error text, and an unknown name yields nothing. invoke builds the call with inert window and
 * application handles, and value_of unwraps a successful answer while recording any other outcome
 * as a test failure. The fixture empties every slot around each test, and a separate table checks
 * which address schemes is_browser_openable allows.
 */
#include "bridge/page_commands.h"
#include "config/page_policy.h"

#include "bridge/session_slots.h"
#include "empty_slots_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::bridge {
namespace {

using nlohmann::json;
using platform::Answer;

// Runs a command the way the bridge does; the inert window and application
// stand in for the real ones (no address to read, no browser to start).
std::optional<Answer> invoke(const std::string& name, json args = json::object()) {
    return handle_page_command(
        platform::CommandCall{name, std::move(args), platform::Window(nullptr, "main"), platform::AppHandle(nullptr)});
}

json value_of(const std::string& name, json args = json::object()) {
    const auto answer = invoke(name, std::move(args));
    if (!answer) {
        ADD_FAILURE() << name << " was not handled";
        // Returns a marker string so that the caller's EXPECT_EQ fails as well, instead of
        // comparing against a default value.
        return "not handled";
    }
    if (!answer->is_value()) {
        ADD_FAILURE() << name << " rejected: " << answer->error_text();
        return "rejected";
    }
    return answer->json();
}

using PageCommands = EmptySlotsTest;

// With nothing pending, the three slot reads answer JSON null and the completion flag answers
// false.
TEST_F(PageCommands, NothingPendingAnswersNullAndFalse) {
    EXPECT_EQ(value_of("check_auth_result"), nullptr);
    EXPECT_EQ(value_of("check_pending_payment"), nullptr);
    EXPECT_EQ(value_of("get_pending_firebase_token"), nullptr);
    EXPECT_EQ(value_of("check_payment_complete"), false);
}

// Fills every slot, then checks that each read hands its value out once and answers null or false
// afterwards.
TEST_F(PageCommands, HandOutEachSlotValueOnce) {
    AUTH_RESULT.put({"tok", ""});
    PENDING_PAYMENT.put({"https://pay.test/p", "google", ""});
    PENDING_FIREBASE_TOKEN.put("id-token");
    PAYMENT_COMPLETE.raise();

    const auto pair = value_of("check_auth_result");
    // The pair comes back as a two-element array, and an empty e-mail stays an empty string rather
    // than becoming null.
    EXPECT_EQ(pair, json::array({"tok", ""}));
    EXPECT_TRUE(pair[1].is_string());
    EXPECT_EQ(value_of("check_auth_result"), nullptr);

    EXPECT_EQ(value_of("check_pending_payment"), json::array({"https://pay.test/p", "google", ""}));
    EXPECT_EQ(value_of("check_pending_payment"), nullptr);
    // The identity token outlives the triple.
    EXPECT_EQ(value_of("get_pending_firebase_token"), "id-token");
    EXPECT_EQ(value_of("get_pending_firebase_token"), nullptr);

    // One raise gives exactly one true.
    EXPECT_EQ(value_of("check_payment_complete"), true);
    EXPECT_EQ(value_of("check_payment_complete"), false);
}

TEST_F(PageCommands, StoreAppUrlAndUtilities) {
    // Extra keys are ignored, and a successful store answers null.
    EXPECT_EQ(value_of("store_app_url", {{"url", "app://localhost/payment.html"}, {"extra", 1}}), nullptr);
    EXPECT_EQ(APP_BASE_URL.read_copy(), "app://localhost/payment.html");
    // An empty address is accepted and overwrites the stored one.
    EXPECT_EQ(value_of("store_app_url", {{"url", ""}}), nullptr);
    EXPECT_EQ(APP_BASE_URL.read_copy(), "");

    // With the inert window there is no address to read, so the answer is the fixed text
    // "unknown".
    EXPECT_EQ(value_of("get_current_url"), "unknown");
    EXPECT_EQ(value_of("greet", {{"name", "Ada"}}), "Hello, Ada! You've been greeted from the native side.");
}

// Each bad argument must be rejected with exact error text naming the key and the command, and
// must leave the stored base address untouched.
TEST_F(PageCommands, BadArgumentsRejectAndChangeNothing) {
    APP_BASE_URL.set("app://localhost/index.html");
    struct Case {
        const char* command;
        json args;
        const char* expected;
    };
    // Keys are case-sensitive, so "URL" counts as missing, and a JSON null or an array is not a
    // string.
    const Case cases[] = {
        {"store_app_url", json::object(), "invalid args `url` for command `store_app_url`: missing required key `url`"},
        {"store_app_url", {{"url", 5}}, "invalid args `url` for command `store_app_url`: expected a string"},
        {"store_app_url", {{"url", nullptr}}, "invalid args `url` for command `store_app_url`: expected a string"},
        {"store_app_url", {{"URL", "x"}}, "invalid args `url` for command `store_app_url`: missing required key `url`"},
        {"open_in_browser", {{"url", json::array({"https://x.test"})}},
         "invalid args `url` for command `open_in_browser`: expected a string"},
        {"greet", json::object(), "invalid args `name` for command `greet`: missing required key `name`"},
        {"greet", {{"name", false}}, "invalid args `name` for command `greet`: expected a string"},
    };
    for (const auto& c : cases) {
        const auto answer = invoke(c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << c.command;
        ASSERT_FALSE(answer->is_value()) << c.command << " " << c.args;
        EXPECT_EQ(answer->error_text(), c.expected);
    }
    // The base address set before the loop survives, so no rejected call stored anything.
    EXPECT_EQ(APP_BASE_URL.read_copy(), "app://localhost/index.html");
}

TEST_F(PageCommands, OtherNamesAreNotHandled) {
    AUTH_RESULT.put({"tok", "e"});
    // Names must match exactly, with no case folding, trimming, prefix or near match.
    for (const char* name : {"", "Check_auth_result", "check_auth_result ", "check_auth_results", "CHECK_AUTH_RESULT",
                             "plugin:check_auth_result", "unknown"}) {
        EXPECT_FALSE(invoke(name).has_value()) << name;
    }
    // The unhandled names did not consume the pending pair.
    EXPECT_EQ(AUTH_RESULT.take(), (AuthResult{"tok", "e"}));
}

TEST_F(PageCommands, OpenInBrowserAnswersNullForEveryAddress) {
    for (const char* url : {"https://example.test/desktop-auth.html?provider=google&port=9876", "file:///etc/passwd",
                            "not a url", ""}) {
        // The answer is null both for addresses is_browser_openable accepts and for those it
        // refuses, such as file: or an empty string.
        EXPECT_EQ(value_of("open_in_browser", {{"url", url}}), nullptr) << url;
    }
}

TEST(BrowserOpenable, OnlyWebMailAndPhoneSchemes) {
    struct Case {
        const char* url;
        bool openable;
    };
    // The scheme is matched without regard to case and must be exactly http, https, mailto or tel,
    // followed by ":". A leading space, an extra prefix or a longer scheme name is refused.
    const Case cases[] = {
        {"https://example.test/desktop-auth.html?port=9876", true},
        {"http://127.0.0.1:8790/", true},
        {"HTTPS://EXAMPLE.TEST", true},
        {"Http://example.test", true},
        {"mailto:support@example.test", true},
        {"tel:+251911000000", true},
        {"TEL:123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"vanix://payment-complete", false},
        {"ftp://example.test", false},
        {"httpx://example.test", false},
        {"x-https://example.test", false},
        {" https://example.test", false},
        {"https", false},
        {"://example.test", false},
        {"/etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::is_browser_openable(c.url), c.openable) << c.url;
    }
}

}  // namespace
}  // namespace vantrel::bridge
