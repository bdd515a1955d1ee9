// libFuzzer target: whatever bytes a client sends to the callback port, the
// request decision and the query decoder must not crash and must only ever
// produce valid UTF-8, with the invariants the page commands rely on.
#include "bridge/callback_request.h"
#include "bridge/url_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vantrel::bridge;

// Checked by code point value rather than by lead-byte tables, so that it
// does not share a mistake with the converter under test.
bool is_valid_utf8(std::string_view text) {
    // Example: C3 A9 has a two-byte lead giving 0x03, and the continuation adds 0x29. Then 0x03 <<
    // 6 | 0x29 = 0xE9, which is at least 0x80, so it passes. C0 80 yields 0 and fails as overlong.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t value;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) return false;
            value = (value << 6) | (byte & 0x3F);
        }
        // Indexed by sequence length, so slot 0 is never used. A value below its slot is an
        // overlong encoding. Surrogates and anything past U+10FFFF are rejected as well.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        // Aborting makes libFuzzer record the input as a crash.
        std::abort();
    }
}

void require_utf8(const std::string& text, const char* what) { require(is_valid_utf8(text), what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string decoded = url_decode(bytes);
    require_utf8(decoded, "url_decode output is not UTF-8");
    // Worked bound: three input bytes may decode to at most six.
    require(decoded.size() <= 2 * size, "url_decode output longer than two bytes per input byte");

    const std::string text = to_valid_utf8(bytes);
    require_utf8(text, "converted request is not UTF-8");
    // Valid input must pass through unchanged, and a second conversion must change nothing.
    if (is_valid_utf8(bytes)) require(text == bytes, "valid UTF-8 was altered");
    require(to_valid_utf8(text) == text, "conversion is not idempotent");

    for (const auto piece : split_at_white_space(first_line(text))) {
        require(!piece.empty(), "empty piece");
        require_utf8(std::string(piece), "piece is not UTF-8");
    }

    // The raw bytes, not the converted text, go to the decision. Only an auth result or a payment
    // callback is checked further; any other outcome passes.
    const CallbackOutcome outcome = decide_callback_request(bytes);
    if (const auto* auth = std::get_if<AuthResult>(&outcome)) {
        require(!auth->token.empty(), "empty token stored");
        require_utf8(auth->token, "token is not UTF-8");
        require_utf8(auth->email, "e-mail is not UTF-8");
    } else if (const auto* payment = std::get_if<PaymentCallback>(&outcome)) {
        require(!payment->payment.payment_url.empty(), "empty payment link stored");
        require_utf8(payment->payment.payment_url, "payment link is not UTF-8");
        require_utf8(payment->payment.provider, "provider is not UTF-8");
        require_utf8(payment->payment.payment_url_usd, "USD payment link is not UTF-8");
        // The identity token is optional, but when present it must be non-empty and valid UTF-8.
        if (payment->firebase_token) {
            require(!payment->firebase_token->empty(), "empty identity token stored");
            require_utf8(*payment->firebase_token, "identity token is not UTF-8");
        }
    }
    // Returning 0 is the value libFuzzer expects from every run.
    return 0;
}
