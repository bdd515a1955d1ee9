#include "bridge/url_decode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;
using vantrel::bridge::url_decode;

TEST(UrlDecode, DecodesEveryCase) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {""sv, ""sv},
        {"plain-ASCII_text.~09"sv, "plain-ASCII_text.~09"sv},
        {"a+b"sv, "a b"sv},
        {"%2B"sv, "+"sv},
        {"%20"sv, " "sv},
        {"x%2By"sv, "x+y"sv},
        {"%41%62"sv, "Ab"sv},
        {"%4a"sv, "J"sv},
        {"%4A"sv, "J"sv},
        // Bytes of a UTF-8 character come out one character each (U+00C3 U+00A9).
        {"%C3%A9"sv, "\xC3\x83\xC2\xA9"sv},
        {"\xC3\xA9"sv, "\xC3\x83\xC2\xA9"sv},
        {"%ff"sv, "\xC3\xBF"sv},
        {"\xFF"sv, "\xC3\xBF"sv},
        {"%00"sv, "\0"sv},
        // Invalid escapes vanish with the bytes they consumed.
        {"%zz1"sv, "1"sv},
        {"%%41"sv, "1"sv},
        {"%4g"sv, ""sv},
        {"% 41"sv, "1"sv},
        {"%-A"sv, ""sv},
        {"%++"sv, ""sv},
        {"%+-"sv, ""sv},
        // An escape takes its second digit from the middle of a UTF-8 character.
        {"%4\xC3\xA9"sv, "\xC2\xA9"sv},
        // Missing digits at the end count as "0".
        {"%"sv, "\0"sv},
        {"a%"sv, "a\0"sv},
        {"%4"sv, "@"sv},
        {"a%2"sv, "a "sv},
        // A leading "+" is a sign: the one remaining digit is the value.
        {"%+A"sv, "\n"sv},
        {"%+f"sv, "\x0F"sv},
        {"%+"sv, "\0"sv},
        {"a=b&c"sv, "a=b&c"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_decode(c.input), c.expected) << "input: " << c.input;
    }
}

}  // namespace
