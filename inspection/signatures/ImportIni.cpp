#include "inspection/signatures/ImportIni.h"

#include <optional>
#include <string_view>

#include "inspection/signatures/Signatures.h"
#include "inspection/text/TerminalText.h"

namespace tarsik {

namespace {

constexpr std::string_view Blanks = " \t\r\f\v";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

char PatternDigit(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) return c;
    if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 'A');
    if (c == '?') return ':';
    return 0;
}

struct TEntry {
    std::size_t HeaderLine = 0;
    std::string Name;  // as in the header, between its first "[" and its last "]"
    std::optional<std::string> Signature;
    bool EpOnly = false;
};

// The line for one entry, or why it is left out.
std::string Convert(const TEntry& entry, std::string& reason) {
    if (!entry.EpOnly) {
        reason = "not an entry-point signature (ep_only is not true)";
        return {};
    }
    if (!entry.Signature) {
        reason = "no signature";
        return {};
    }
    // A zero byte would cut the line before its "]", and the cut line would match every file.
    if (entry.Name.find('\0') != std::string::npos) {
        reason = "a zero byte in the name";
        return {};
    }
    std::string pattern;
    std::string_view rest = *entry.Signature;
    for (;;) {
        const std::size_t start = rest.find_first_not_of(Blanks);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::string_view token = rest.substr(0, rest.find_first_of(Blanks));
        rest.remove_prefix(token.size());
        const bool byte = token.size() == 2 && PatternDigit(token[0]) && PatternDigit(token[1]);
        if (!byte) {
            reason = "token \"" + EscapeLatin1(token) + "\" is not two hexadecimal digits or '?'";
            return {};
        }
        pattern += PatternDigit(token[0]);
        pattern += PatternDigit(token[1]);
    }
    if (pattern.empty()) {
        reason = "empty signature";
        return {};
    }
    std::string line = "[";
    for (const char c : entry.Name) line += c == '=' || c == ']' ? '-' : c;
    line += '=' + pattern + ']';
    // The matcher reads only the first characters of a line; cut there, it would lose its "]".
    if (line.size() > MaxLineLength) {
        reason = "the line would be " + std::to_string(line.size()) + " characters, over " +
                 std::to_string(MaxLineLength);
        return {};
    }
    return line;
}

}  // namespace

void ImportIni(std::istream& in, std::ostream& out,
               const std::function<void(std::size_t line, const std::string& reason)>& skipped) {
    std::optional<TEntry> entry;
    auto finish = [&] {
        if (!entry) return;
        std::string reason;
        const std::string line = Convert(*entry, reason);
        if (line.empty())
            skipped(entry->HeaderLine, reason);
        else
            out << line << '\n';
        entry.reset();
    };

    std::string raw;
    for (std::size_t lineNo = 1; std::getline(in, raw); ++lineNo) {
        const std::string_view text = Trimmed(raw);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            finish();
            entry.emplace();
            entry->HeaderLine = lineNo;
            const std::size_t close = text.rfind(']');
            entry->Name =
                std::string(text.substr(1, close == std::string_view::npos ? close : close - 1));
            continue;
        }
        if (!entry) continue;  // keys before the first section belong to no entry
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trimmed(text.substr(0, eq));
        const std::string_view value = Trimmed(text.substr(eq + 1));
        if (SameIgnoringCase(key, "signature"))
            entry->Signature = std::string(value);
        else if (SameIgnoringCase(key, "ep_only"))
            entry->EpOnly = SameIgnoringCase(value, "true");
    }
    finish();
}

}  // namespace tarsik
