#include <gtest/gtest.h>

#include <string>

#include "inspection/text/DisplayForms.h"
#include "inspection/text/TerminalText.h"

namespace tarsik {
namespace {

TEST(TerminalText, Latin1ByteBecomesTheCharacterOfTheSameCode) {
    std::string all;
    for (int code = 1; code < 256; ++code) all += static_cast<char>(code);
    const std::string utf8 = Latin1ToUtf8(all);
    std::u32string decoded;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            decoded += lead;
            i += 1;
        } else {
            ASSERT_TRUE(lead == 0xC2 || lead == 0xC3) << i;
            decoded += static_cast<char32_t>(((lead & 0x1F) << 6) |
                                             (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        }
    }
    ASSERT_EQ(decoded.size(), 255u);
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], i + 1);
}

TEST(TerminalText, EscapesEveryControlAndEveryByteOutsideValidUtf8) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "a b/c.exe", "a b/c.exe"},
        {"a backslash, so that text never reads as an escape", "\\x1B\\", "\\\\x1B\\\\"},
        {"CSI clear screen", "a\x1B[2Jb", "a\\x1B[2Jb"},
        {"OSC title with BEL", "\x1B]0;pwned\x07.exe", "\\x1B]0;pwned\\x07.exe"},
        {"line break, tab, zero", std::string("x\n\t\0y", 5), "x\\x0A\\x09\\x00y"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"one-character CSI, U+009B",
         "\xC2\x9B"
         "2J",
         "\\x9B2J"},
        {"first and last C1", "\xC2\x80\xC2\x9F", "\\x80\\x9F"},
        {"no-break space is text", "\xC2\xA0", "\xC2\xA0"},
        {"two- to four-byte characters pass", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a lone C1 byte",
         "\x9B"
         "2J",
         "\\x9B2J"},
        {"a lead byte at the end", "a\xC3", "a\\xC3"},
        {"overlong form of CSI", "\xC0\x9B", "\\xC0\\x9B"},
        {"overlong three-byte form", "\xE0\x82\x9B", "\\xE0\\x82\\x9B"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"cut four-byte sequence", "\xF0\x9F\x98", "\\xF0\\x9F\\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.what;
}

TEST(TerminalText, Latin1NamesAreEscapedByTheirCodes) {
    EXPECT_EQ(EscapeLatin1("Packer \xE9"), "Packer \xC3\xA9");
    EXPECT_EQ(EscapeLatin1("\x9B"
                           "2J\x1B"),
              "\\x9B2J\\x1B");
    EXPECT_EQ(EscapeLatin1("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
    EXPECT_EQ(EscapeLatin1("a\\x1B"), "a\\\\x1B");
}

TEST(TerminalText, HexDigitsAreUpperCase) {
    EXPECT_EQ(HexOf8(0x00), "00");
    EXPECT_EQ(HexOf8(0x9B), "9B");
    EXPECT_EQ(HexOf8(0xFF), "FF");
    EXPECT_EQ(HexDigit(0x1A), 'A');
}

}  // namespace
}  // namespace tarsik
