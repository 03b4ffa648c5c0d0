#include "inspection/text/TerminalText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

bool IsContinuation(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, nothing
// past U+10FFFF), or 0 when the byte there starts none.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range the second byte must lie in
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + 1 >= text.size()) return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(text, at + i)) return 0;
    return length;
}

void AppendEscape(std::string& out, std::uint8_t code) {
    out += "\\x";
    out += HexOf8(code);
}

}  // namespace

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0u | (code >> 6u));
            out += static_cast<char>(0x80u | (code & 0x3Fu));
        }
    }
    return out;
}

std::string EscapeControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = SequenceLength(utf8, at);
        if (length == 0) {
            AppendEscape(out, lead);
            ++at;
        } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            AppendEscape(out, lead);
            ++at;
        } else if (lead == '\\') {
            // Doubled, so that a name holding the text "\x1B" never reads as an escaped ESC.
            out += "\\\\";
            ++at;
        } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(utf8[at + 1]) < 0xA0) {
            // U+0080..U+009F: C2 followed by the code itself.
            AppendEscape(out, static_cast<unsigned char>(utf8[at + 1]));
            at += 2;
        } else {
            out.append(utf8.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string EscapeLatin1(std::string_view text) {
    // Most names are plain printable ASCII, which both steps leave as it is.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F &&
               c != '\\';
    });
    if (plain) return std::string(text);
    return EscapeControls(Latin1ToUtf8(text));
}

}  // namespace tarsik
