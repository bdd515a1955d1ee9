// Decoding of one raw query value of an auth callback.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::bridge {

// Undoes "+" for space and "%XX" escapes, byte by byte. Every byte value it
// produces, copied or decoded, becomes the character with that code point
// (U+0000 to U+00FF), so the result is always valid UTF-8; a multi-byte
// character in the input comes out as one character per byte.
//
// Malformed escapes never fail: a missing digit at the end of the input
// counts as "0"; a first digit "+" is a sign and is skipped; any other
// non-hexadecimal digit makes the escape vanish together with the bytes it
// consumed.
std::string url_decode(std::string_view raw);

}  // namespace vantrel::bridge
