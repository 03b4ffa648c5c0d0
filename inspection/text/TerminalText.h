#pragma once

#include <string>
#include <string_view>

namespace tarsik {

// 8-bit text taken as Latin-1: each byte becomes the character of the same code, so no byte is
// lost and the result is always valid UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// UTF-8 text made safe to write to a terminal: every control character (C0, DEL, and the C1
// controls U+0080 to U+009F, which terminals may take as the start of an escape sequence) is
// written as \xNN with its code, and so is every byte that is not part of valid UTF-8; a backslash
// is written as two, so that an escape is never ambiguous. Every name written to a terminal, in
// reports and in errors, goes through here.
std::string EscapeControls(std::string_view utf8);

// 8-bit text from a file or the database (section names, signature names, lines) for a terminal:
// Latin1ToUtf8, then EscapeControls.
std::string EscapeLatin1(std::string_view text);

}  // namespace tarsik
