#pragma once

#include <optional>

namespace tarsik {

// The characters a database pattern is written in: upper-case hexadecimal digits, each standing
// for one digit of the entry point's bytes, and the wildcard that matches any digit. The index,
// the linter and the importer all read patterns through these, so the alphabet is written once.
inline constexpr char PatternWildcard = ':';

// The value of an upper-case hexadecimal digit; none for anything else (lower case never matches,
// since the text a pattern is compared with is upper case).
constexpr std::optional<unsigned> PatternDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

constexpr bool IsPatternChar(char c) {
    return c == PatternWildcard || PatternDigitValue(c).has_value();
}

// The upper-case digit of a value below 16.
constexpr char PatternDigit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

}  // namespace tarsik
