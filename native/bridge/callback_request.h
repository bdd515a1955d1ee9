// What an auth callback request means, from the bytes the browser sent to
// the response bytes it gets back. Pure functions: the server does the
// socket work and the slot puts around them.
#pragma once

#include "bridge/session_slots.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::bridge {

// `bytes` as text, each invalid UTF-8 sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string to_valid_utf8(std::string_view bytes);

// The text up to the first line feed, with one carriage return before it
// removed; the whole text when there is no line feed.
std::string_view first_line(std::string_view text);

// The pieces of valid UTF-8 `text` between runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// The query of a callback request line: what follows "/callback?" in the
// request target (the second piece; the method is not checked). Nullopt
// when the line has no target or the target is another one.
std::optional<std::string_view> callback_query(std::string_view request_line);

// The six values a callback may carry, decoded; empty when absent.
struct CallbackFields {
    std::string jwt;
    std::string email;
    std::string id_token;
    std::string provider;
    std::string payment_url;
    std::string payment_url_usd;
    bool operator==(const CallbackFields&) const = default;
};

// Reads "key=value" pieces separated by "&". Keys are compared raw and
// case-sensitively; a later piece with the same key wins; pieces without
// "=" and unknown keys are skipped.
CallbackFields parse_callback_query(std::string_view query);

struct InvalidCallback {
    bool operator==(const InvalidCallback&) const = default;
};
struct PaymentCallback {
    PendingPayment payment;
    // Only when the callback carried a non-empty identity token.
    std::optional<std::string> firebase_token;
    bool operator==(const PaymentCallback&) const = default;
};
// A callback either completes a sign-in, leaves a payment pending, or is invalid.
using CallbackOutcome = std::variant<InvalidCallback, AuthResult, PaymentCallback>;

// A non-empty token wins over everything else; otherwise a non-empty
// payment link makes a pending payment.
CallbackOutcome decide_callback(CallbackFields fields);

// The outcome of the raw bytes of one request as read from the connection.
CallbackOutcome decide_callback_request(std::string_view raw_bytes);

// The complete HTTP responses, head and body.
std::string success_response();
std::string invalid_response();

}  // namespace vantrel::bridge
