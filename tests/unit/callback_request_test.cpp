#include "bridge/callback_request.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::bridge {

// Readable failure messages for the outcome table.
void PrintTo(const CallbackOutcome& outcome, std::ostream* os) {
    if (std::holds_alternative<InvalidCallback>(outcome)) {
        *os << "invalid";
    } else if (const auto* auth = std::get_if<AuthResult>(&outcome)) {
        *os << "auth(" << testing::PrintToString(auth->token) << ", " << testing::PrintToString(auth->email) << ")";
    } else {
        const auto& payment = std::get<PaymentCallback>(outcome);
        *os << "payment(" << testing::PrintToString(payment.payment.payment_url) << ", "
            << testing::PrintToString(payment.payment.provider) << ", "
            << testing::PrintToString(payment.payment.payment_url_usd) << ", token "
            << testing::PrintToString(payment.firebase_token) << ")";
    }
}

namespace {

using namespace std::string_literals;

CallbackOutcome auth(std::string token, std::string email = {}) { return AuthResult{std::move(token), std::move(email)}; }

CallbackOutcome payment(std::string url, std::string provider, std::string usd,
                        std::optional<std::string> token = std::nullopt) {
    return PaymentCallback{PendingPayment{std::move(url), std::move(provider), std::move(usd)}, std::move(token)};
}

const CallbackOutcome invalid = InvalidCallback{};

TEST(CallbackRequest, DecidesEachRequest) {
    struct Case {
        std::string raw;
        CallbackOutcome expected;
    };
    const std::string long_token(16384 - 18, 'a');
    const Case cases[] = {
        // As browsers send them.
        {"GET /callback?jwt=abc&email=x%2By HTTP/1.1\r\nHost: 127.0.0.1:9876\r\nAccept: */*\r\n\r\n", auth("abc", "x+y")},
        {"GET /callback?paymentUrl=p&provider=google&idToken=t HTTP/1.1\r\n\r\n", payment("p", "google", "", "t")},
        {"GET /callback?paymentUrl=https%3A%2F%2Fpay.test%2Fc%3Fa%3D1%26b%3D2&provider=apple"
         "&paymentUrlUsd=https%3A%2F%2Fpay.test%2Fusd HTTP/1.1\r\n\r\n",
         payment("https://pay.test/c?a=1&b=2", "apple", "https://pay.test/usd")},

        // A token wins and drops everything a payment would use.
        {"GET /callback?jwt=j&idToken=t HTTP/1.1\r\n", auth("j")},
        {"GET /callback?paymentUrl=p&provider=apple&paymentUrlUsd=u&idToken=t&jwt=j&email=e HTTP/1.1\r\n", auth("j", "e")},
        // An empty token counts as absent; a payment discards the e-mail.
        {"GET /callback?jwt=&paymentUrl=p HTTP/1.1\r\n", payment("p", "", "")},
        {"GET /callback?email=e&paymentUrl=p&paymentUrlUsd=u&idToken= HTTP/1.1\r\n", payment("p", "", "u")},
        {"GET /callback?paymentUrl=&idToken=t&provider=google HTTP/1.1\r\n", invalid},
        {"GET /callback?email=x HTTP/1.1\r\n", invalid},
        {"GET /callback? HTTP/1.1\r\n", invalid},

        // Targets that are not a callback.
        {"GET /callback HTTP/1.1\r\n", invalid},
        {"GET /Callback?jwt=j HTTP/1.1\r\n", invalid},
        {"GET /callbackjwt=j HTTP/1.1\r\n", invalid},
        {"GET / HTTP/1.1\r\n", invalid},
        {"GET /favicon.ico HTTP/1.1\r\n", invalid},
        {"GET http://127.0.0.1:9876/callback?jwt=j HTTP/1.1\r\n", invalid},
        {"", invalid},
        {"\r\n", invalid},
        {"GET\r\n", invalid},
        // The target is the second piece, whatever the first one is.
        {"/callback?jwt=j HTTP/1.1\r\n", invalid},
        {"POST /callback?jwt=j HTTP/1.1\r\nContent-Length: 0\r\n\r\n", auth("j")},
        {"BREW /callback?jwt=j\r\n", auth("j")},
        // Only the first line counts.
        {"GET /other HTTP/1.1\r\nGET /callback?jwt=j HTTP/1.1\r\n", invalid},
        {"GET /callback?jwt=j HTTP/1.1\nHost: x\n\n", auth("j")},

        // Runs of Unicode white space separate the pieces.
        {"GET    /callback?jwt=j  \t HTTP/1.1\r\n", auth("j")},
        {"  GET\t\t/callback?jwt=j\x0B\x0CHTTP/1.1", auth("j")},
        {"GET /callback?jwt=j\rHTTP/1.1\r\n", auth("j")},
        {"GET\xC2\xA0/callback?jwt=j HTTP/1.1\r\n", auth("j")},       // U+00A0
        {"GET\xE3\x80\x80/callback?jwt=j HTTP/1.1\r\n", auth("j")},   // U+3000
        {"GET\xE2\x80\xA8/callback?jwt=j HTTP/1.1\r\n", auth("j")},   // U+2028
        {"GET /callback?jwt=j\xC2\x85HTTP/1.1\r\n", auth("j")},       // U+0085
        {"GET\x1C/callback?jwt=j HTTP/1.1\r\n", invalid},             // U+001C is not white space
        {"GET\xE2\x80\x8B/callback?jwt=j HTTP/1.1\r\n", invalid},     // nor is U+200B

        // Keys are raw and case-sensitive; values keep every further "=".
        {"GET /callback?%6Awt=x HTTP/1.1\r\n", invalid},
        {"GET /callback?JWT=x HTTP/1.1\r\n", invalid},
        {"GET /callback?jwt=a=b HTTP/1.1\r\n", auth("a=b")},
        {"GET /callback?jwt=a?b HTTP/1.1\r\n", auth("a?b")},
        {"GET /callback?email=a+b%40c&jwt=t%2B1 HTTP/1.1\r\n", auth("t+1", "a b@c")},
        // The later of two pieces with the same key wins, also when it is empty.
        {"GET /callback?jwt=first&jwt=second HTTP/1.1\r\n", auth("second")},
        {"GET /callback?jwt=j&jwt=&paymentUrl=p HTTP/1.1\r\n", payment("p", "", "")},
        // Empty pieces and pieces without "=" are skipped.
        {"GET /callback?&&jwt&email=e&&jwt=j& HTTP/1.1\r\n", auth("j", "e")},
        {"GET /callback?jwt HTTP/1.1\r\n", invalid},
        {"GET /callback?=j&paymentUrl=p HTTP/1.1\r\n", payment("p", "", "")},

        // Bytes that are not UTF-8 become U+FFFD before the query is decoded.
        {"GET /callback?jwt=\xFF HTTP/1.1\r\n", auth("\xC3\xAF\xC2\xBF\xC2\xBD")},
        {"GET /callback?jw\xFFt=x HTTP/1.1\r\n", invalid},
        // A request line cut by the read limit: the target ends where the bytes end.
        {"GET /callback?jwt=" + long_token, auth(long_token)},
        {"GET /callback?email=e&jwt=abc", auth("abc", "e")},
        {"GET /callback?jwt=abc&email=e%4", auth("abc", "e@")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_callback_request(c.raw), c.expected) << "request: " << testing::PrintToString(c.raw);
    }
}

TEST(CallbackRequest, ReplacesEachInvalidSubpartWithOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain"s, "plain"},
        {"a\0b"s, "a\0b"s},
        {"\xC2\xA0\xE2\x9C\x93\xF0\x9F\x98\x80", "\xC2\xA0\xE2\x9C\x93\xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"\x80", fffd},
        {"\xC0\xAF", fffd + fffd},              // overlong lead bytes are never valid
        {"\xE2\x82", fffd},                     // truncated at the end
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF0\x9F\x98", fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},   // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},   // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xF5\x80", fffd + fffd},
        {"a\xE2\x9C" "b\xE2\x9C\x93", "a" + fffd + "b\xE2\x9C\x93"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << "bytes: " << testing::PrintToString(c.bytes);
    }
}

TEST(CallbackRequest, TakesTheFirstLineAndSplitsItAtWhiteSpace) {
    EXPECT_EQ(first_line("a b\r\nc"), "a b");
    EXPECT_EQ(first_line("a b\nc\r\n"), "a b");
    EXPECT_EQ(first_line("a\r\r\nc"), "a\r");
    EXPECT_EQ(first_line("a b\r"), "a b\r");
    EXPECT_EQ(first_line("\n"), "");
    EXPECT_EQ(first_line(""), "");

    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split_at_white_space(""), Pieces{});
    EXPECT_EQ(split_at_white_space(" \t\r\n\x0B\x0C"), Pieces{});
    EXPECT_EQ(split_at_white_space("  a \t b\xC2\x85\xE2\x80\x83" "c\xE3\x80\x80\xE3\x80\x80" "d  "),
              (Pieces{"a", "b", "c", "d"}));
    EXPECT_EQ(split_at_white_space("a\x1F" "b\xE2\x9C\x93 c"), (Pieces{"a\x1F" "b\xE2\x9C\x93", "c"}));
}

}  // namespace
}  // namespace vantrel::bridge
