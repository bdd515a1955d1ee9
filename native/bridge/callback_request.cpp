/*
 * Turns the raw bytes of one callback request into an outcome, and builds the two fixed responses.
 * The bytes are first made valid UTF-8. Then the first line is split at Unicode white space, and
 * the second piece must start with "/callback?". Its query is split into known keys with
 * url-decoded values, and decide_callback chooses between a sign-in, a pending payment and an
 * invalid callback. Validation comes first because the white-space split decodes code points on
 * the assumption that the text is valid.
 */
#include "bridge/callback_request.h"

#include "bridge/url_decode.h"

#include <cstdint>

namespace vantrel::bridge {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view callback_prefix = "/callback?";

// The length of the valid UTF-8 sequence at `at`, or the number of bytes to
// replace with one U+FFFD when it is invalid (negative).
int sequence_length(std::string_view bytes, std::size_t at) {
    // A negative result counts the bytes replaced by one U+FFFD. For E2 82 41, the lead E2 expects
    // two continuations; 82 fits but 41 does not, so -2 is returned, the pair becomes one U+FFFD,
    // and 41 is then read as 'A'.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    int continuation;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        // This covers C0, C1, F5 to FF and any stray continuation byte 80 to BF, each of which
        // becomes one U+FFFD.
        return -1;
    }
    int taken = 1;
    for (int k = 0; k < continuation; ++k) {
        const std::size_t next = at + static_cast<std::size_t>(taken);
        if (next >= bytes.size()) return -taken;
        const auto byte = static_cast<unsigned char>(bytes[next]);
        if (byte < low || byte > high) return -taken;
        // Only the first continuation byte has a narrowed range; each later one is 80 to BF.
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    return taken;
}

// Decodes the code point of the valid UTF-8 sequence at `at`; `length` gets its size.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    // No bounds or validity checks are made, so the text must already be valid UTF-8, as
    // to_valid_utf8 output is; that is also why lead < 0xE0 can stand for the C2 to DF leads.
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
    const char32_t lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if (lead < 0xE0) {
        length = 2;
        // For example, C2 A0 gives (0x02 << 6) | 0x20 = U+00A0, which is_white_space accepts.
        return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    }
    if (lead < 0xF0) {
        length = 3;
        return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    }
    length = 4;
    return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequence_length(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(replacement_character);
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

std::string_view first_line(std::string_view text) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return text;
    auto line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t c = code_point_at(text, at, length);
        if (is_white_space(c)) {
            // The at > start test drops empty pieces, so "GET  /x" with two spaces yields only
            // "GET" and "/x".
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    // This keeps the piece after the last white space; trailing white space leaves nothing to add.
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<std::string_view> callback_query(std::string_view request_line) {
    const auto pieces = split_at_white_space(request_line);
    // "GET /callback?jwt=a HTTP/1.1" yields "jwt=a"; a target of "/callback" without "?" yields
    // nullopt.
    if (pieces.size() < 2 || !pieces[1].starts_with(callback_prefix)) return std::nullopt;
    return pieces[1].substr(callback_prefix.size());
}

CallbackFields parse_callback_query(std::string_view query) {
    CallbackFields fields;
    std::size_t start = 0;
    // Using <= runs one last pass for the empty piece after a trailing "&", or for an empty query;
    // setting start to end + 1 past the final piece ends the loop.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto piece = query.substr(start, end - start);
        start = end + 1;

        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = piece.substr(0, equals);
        std::string* field = nullptr;
        if (key == "jwt") {
            field = &fields.jwt;
        } else if (key == "email") {
            field = &fields.email;
        } else if (key == "idToken") {
            field = &fields.id_token;
        } else if (key == "provider") {
            field = &fields.provider;
        } else if (key == "paymentUrl") {
            field = &fields.payment_url;
        } else if (key == "paymentUrlUsd") {
            field = &fields.payment_url_usd;
        }
        // Only the value is url-decoded; the key was matched before decoding.
        if (field) *field = url_decode(piece.substr(equals + 1));
    }
    return fields;
}

CallbackOutcome decide_callback(CallbackFields fields) {
    if (!fields.jwt.empty()) {
        // The email is moved even when empty, so a token alone still completes a sign-in.
        return AuthResult{std::move(fields.jwt), std::move(fields.email)};
    }
    if (!fields.payment_url.empty()) {
        PaymentCallback callback{
            PendingPayment{std::move(fields.payment_url), std::move(fields.provider), std::move(fields.payment_url_usd)},
            std::nullopt};
        if (!fields.id_token.empty()) callback.firebase_token = std::move(fields.id_token);
        return callback;
    }
    return InvalidCallback{};
}

CallbackOutcome decide_callback_request(std::string_view raw_bytes) {
    // The owning string keeps the bytes alive for the views that callback_query returns.
    const std::string text = to_valid_utf8(raw_bytes);
    const auto query = callback_query(first_line(text));
    if (!query) return InvalidCallback{};
    return decide_callback(parse_callback_query(*query));
}

namespace {

std::string response_with_body(std::string_view body) {
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
    response += std::to_string(body.size());
    // The Content-Length counts bytes of the body, and "Connection: close" matches the server
    // closing each connection after its one response.
    response += "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

}  // namespace

std::string success_response() {
    static constexpr std::string_view body =
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Vantrel</title>\n"
        "<style>body{margin:0;font-family:sans-serif;background:#0d1117;color:#fff;\n"
        "display:flex;align-items:center;justify-content:center;min-height:100vh}\n"
        ".card{text-align:center;padding:40px}.icon{font-size:4em}.title{color:#4ade80;\n"
        "font-size:1.8em;margin:16px 0}.sub{color:#888}</style></head>\n"
        // The check mark U+2713, three bytes in UTF-8.
        "<body><div class=\"card\"><div class=\"icon\">\xE2\x9C\x93" "</div>\n"
        "<div class=\"title\">Authentication Complete</div>\n"
        "<div class=\"sub\">You can close this tab and return to Vantrel.</div>\n"
        "<script>setTimeout(()=>window.close(),2500)</script>\n"
        "</div></body></html>";
    // The body is a constant, so every success response is byte for byte the same.
    return response_with_body(body);
}

std::string invalid_response() {
    // An invalid callback is still answered with status 200; only the body differs.
    return response_with_body("<!DOCTYPE html><html><body>Invalid callback.</body></html>");
}

}  // namespace vantrel::bridge
