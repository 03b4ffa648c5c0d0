#include <gtest/gtest.h>

#include <string>

#include "inspection/text/Base64.h"
#include "inspection/text/Utf8.h"

namespace tarsik {
namespace {

TEST(Base64Test, StandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\xFF\xFE\x00", 3), "//4A"},
                                                         {"\xFB\xFF", "+/8="}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text) << text;
}

TEST(Utf16Test, ToUtf8WithLoneSurrogatesReplaced) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("A\0\xE9\0", 4), "A\xC3\xA9"},
        {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"\x3D\xD8"
         "A",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},  // lone high, odd byte
        {std::string("\x00\xDE"
                     "B\0",
                     4),
         "\xEF\xBF\xBD"
         "B"},  // lone low
        {"\xAC\x20", "\xE2\x82\xAC"}};
    for (const auto& [utf16, utf8] : cases)
        EXPECT_EQ(Utf16LeToUtf8(std::as_bytes(std::span(utf16))), utf8);
}

TEST(Utf8Test, WellFormedOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain.exe", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"bad\xFF\xFE.exe", false},   // bytes that never occur
        {"caf\xE9", false},           // Latin-1
        {"\xC3", false},              // cut short at the end
        {"\xE2\x82", false},          // cut short at the end
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong '/'
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a continuation byte alone
        {"\xE2\x28\xA1", false}};     // a continuation byte missing
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
}

}  // namespace
}  // namespace tarsik
