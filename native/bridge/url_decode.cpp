/*
 * Decodes a query value: "+" becomes a space, and each percent escape or plain byte is read as one
 * code point from U+0000 to U+00FF and written as UTF-8.
 */
#include "bridge/url_decode.h"

#include <algorithm>
#include <optional>

namespace vantrel::bridge {

namespace {

std::optional<unsigned> hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The value of the escape digits `first` and `second` read as a one-byte
// unsigned hexadecimal number, where a leading "+" is a sign.
std::optional<unsigned char> escape_value(unsigned char first, unsigned char second) {
    const auto low = hex_digit(second);
    if (!low) return std::nullopt;
    // A "+" in the high position counts as zero, so "%+A" gives 10.
    if (first == '+') return static_cast<unsigned char>(*low);
    const auto high = hex_digit(first);
    if (!high) return std::nullopt;
    return static_cast<unsigned char>(*high * 16 + *low);
}

void append_code_point(std::string& out, unsigned char value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else {
        // A value of 0x80 or more becomes two bytes; 0xE9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

}  // namespace

std::string url_decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte == '+') {
            out.push_back(' ');
            ++i;
        } else if (byte == '%') {
            // Digits past the end read as '0', so a final "%4" gives 0x40, "@", and a lone final
            // "%" gives a zero byte.
            const auto digit_at = [&](std::size_t at) -> unsigned char {
                return at < raw.size() ? static_cast<unsigned char>(raw[at]) : '0';
            };
            const auto value = escape_value(digit_at(i + 1), digit_at(i + 2));
            if (value) append_code_point(out, *value);
            // Three characters are consumed even when the escape is invalid, so "%zzA" decodes to
            // "A"; std::min keeps i at most raw.size().
            i = std::min(i + 3, raw.size());
        } else {
            // Plain bytes take the same path, so a raw 0xC3 byte is written as C3 83.
            append_code_point(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace vantrel::bridge
