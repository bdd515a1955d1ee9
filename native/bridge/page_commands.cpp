/*
 * Dispatches page commands by name and answers each one. Commands with arguments read them through
 * string_arg and return its rejection answer unchanged, before touching any state. The check and
 * get commands take values out of the session slots, so each stored value reaches the page once,
 * with null while the slot is empty. store_app_url only replaces APP_BASE_URL, and open_in_browser
 * only passes permitted addresses to the platform.
 */
#include "bridge/page_commands.h"

#include "bridge/session_slots.h"
#include "config/page_policy.h"

#include <string>
#include <variant>

namespace vantrel::bridge {

namespace {

using platform::Answer;
using platform::CommandCall;
using nlohmann::json;

// The string argument `key`, or the rejection that names it and the command.
std::variant<std::string, Answer> string_arg(const CommandCall& call, const char* key) {
    const auto member = call.args.find(key);
    // For a missing url on store_app_url, the message reads "invalid args `url` for command
    // `store_app_url`: missing required key `url`".
    const std::string prefix = std::string("invalid args `") + key + "` for command `" + call.name + "`: ";
    if (member == call.args.end()) return Answer::error(prefix + "missing required key `" + key + "`");
    if (!member->is_string()) return Answer::error(prefix + "expected a string");
    return member->get<std::string>();
}

Answer store_app_url(const CommandCall& call) {
    auto url = string_arg(call, "url");
    if (auto* rejection = std::get_if<Answer>(&url)) return std::move(*rejection);
    APP_BASE_URL.set(std::move(std::get<std::string>(url)));
    return Answer::value(nullptr);
}

Answer open_in_browser(const CommandCall& call) {
    auto url = string_arg(call, "url");
    if (auto* rejection = std::get_if<Answer>(&url)) return std::move(*rejection);
    const auto& text = std::get<std::string>(url);
    // Whether a browser could be started is not the page's concern.
    if (config::is_browser_openable(text)) call.app.open_url(text);
    return Answer::value(nullptr);
}

Answer check_auth_result() {
    auto pair = AUTH_RESULT.take();
    if (!pair) return Answer::value(nullptr);
    // The page gets [token, email], or null when no sign-in is waiting.
    return Answer::value(json::array({std::move(pair->token), std::move(pair->email)}));
}

Answer check_pending_payment() {
    auto triple = PENDING_PAYMENT.take();
    if (!triple) return Answer::value(nullptr);
    // The order is fixed as [payment_url, provider, payment_url_usd].
    return Answer::value(json::array(
        {std::move(triple->payment_url), std::move(triple->provider), std::move(triple->payment_url_usd)}));
}

Answer get_pending_firebase_token() {
    auto token = PENDING_FIREBASE_TOKEN.take();
    if (!token) return Answer::value(nullptr);
    return Answer::value(std::move(*token));
}

Answer get_current_url(const CommandCall& call) {
    // The page gets "unknown" when the window reports no address.
    return Answer::value(call.window.current_url().value_or("unknown"));
}

Answer greet(const CommandCall& call) {
    auto name = string_arg(call, "name");
    if (auto* rejection = std::get_if<Answer>(&name)) return std::move(*rejection);
    return Answer::value("Hello, " + std::get<std::string>(name) + "! You've been greeted from the native side.");
}

}  // namespace

std::optional<Answer> handle_page_command(const CommandCall& call) {
    const std::string& name = call.name;
    // Names are tested in this order, and the first exact match answers.
    if (name == "store_app_url") return store_app_url(call);
    if (name == "open_in_browser") return open_in_browser(call);
    if (name == "check_auth_result") return check_auth_result();
    if (name == "check_pending_payment") return check_pending_payment();
    if (name == "get_pending_firebase_token") return get_pending_firebase_token();
    // The flag is cleared as it is read, so only one call after each raise sees true.
    if (name == "check_payment_complete") return Answer::value(PAYMENT_COMPLETE.take_and_clear());
    if (name == "get_current_url") return get_current_url(call);
    if (name == "greet") return greet(call);
    return std::nullopt;
}

}  // namespace vantrel::bridge
