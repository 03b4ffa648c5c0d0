#include "SignatureLint.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "DisplayForms.h"

namespace tarsik {

namespace {

constexpr std::size_t None = std::string_view::npos;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string CharText(char c) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F) return std::string("'") + c + "'";
    return "byte 0x" + HexOf8(code);
}

bool IsPatternChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }

// Every file whose bytes match `later` also matches `earlier`: each position of the earlier
// pattern is a wildcard or the same digit, and the earlier pattern is no longer.
bool Generalizes(std::string_view earlier, std::string_view later) {
    if (earlier.size() > later.size()) return false;
    for (std::size_t i = 0; i < earlier.size(); ++i)
        if (earlier[i] != ':' && earlier[i] != later[i]) return false;
    return true;
}

// The patterns seen so far that can match some files but not all, to find the first one that
// wins over a later entry. Each is filed under an anchor: the last run of AnchorLength digits it
// holds with no wildcard, keyed by its position and its text. An earlier pattern can only win
// over a later one that has exactly those digits at that position, so a later pattern looks up
// one key per position of its own and compares only the few patterns filed there. Patterns with
// no such run (short ones, or wildcards every few digits) are compared with every later pattern;
// real databases hold few of them.
class TShadowIndex {
public:
    struct TEntry {
        std::string Pattern;
        std::size_t Line;
        std::string Name;
    };

    const TEntry* FindWinner(std::string_view pattern) const {
        std::optional<std::size_t> best;
        auto consider = [&](std::size_t index) {
            if ((!best || index < *best) && Generalizes(entries_[index].Pattern, pattern))
                best = index;
        };
        for (const std::size_t index : unanchored_) consider(index);
        for (std::size_t at = 0; at + AnchorLength <= pattern.size(); ++at) {
            const auto key = Key(pattern, at);
            if (!key) continue;
            const auto bucket = anchored_.find(*key);
            if (bucket == anchored_.end()) continue;
            for (const std::size_t index : bucket->second) consider(index);
        }
        return best ? &entries_[*best] : nullptr;
    }

    void Add(std::string_view pattern, std::size_t line, std::string_view name) {
        const std::size_t index = entries_.size();
        entries_.push_back({std::string(pattern), line, std::string(name)});
        for (std::size_t at = pattern.size(); at >= AnchorLength; --at) {
            if (const auto key = Key(pattern, at - AnchorLength)) {
                anchored_[*key].push_back(index);
                return;
            }
        }
        unanchored_.push_back(index);
    }

private:
    static constexpr std::size_t AnchorLength = 4;

    // Position and digits of the run at `at`; none when it holds a wildcard.
    static std::optional<std::uint64_t> Key(std::string_view pattern, std::size_t at) {
        std::uint64_t key = at;
        for (std::size_t i = at; i < at + AnchorLength; ++i) {
            if (pattern[i] == ':') return std::nullopt;
            key = key << 8 | static_cast<unsigned char>(pattern[i]);
        }
        return key;
    }

    std::vector<TEntry> entries_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> anchored_;
    std::vector<std::size_t> unanchored_;
};

std::string MatchAllReason(std::string_view text, std::size_t eq, std::size_t rb,
                           const TEntryCut& cut) {
    if (text.empty()) return "blank line";
    if (rb == None) return "no ']'";
    if (rb == 0) return "']' comes first";
    if (eq == text.size() - 1) return "'=' is the last character";
    if (cut.PatternText.size() == 1 && eq != None && eq + 1 == rb)
        return "no pattern between '=' and ']'";
    if (cut.K > 0) return "the pattern holds only wildcards";
    return "nothing is compared";
}

std::string NeverMatchReason(std::size_t eq, std::size_t rb, char bad) {
    if (eq == None) return "no '=' before ']'";
    if (rb != None && eq > rb) return "'=' comes after ']'";
    if (bad == ']') return "text after ']' becomes part of the pattern";
    if (bad >= 'a' && bad <= 'f') return "lower-case digit " + CharText(bad) + " in the pattern";
    return CharText(bad) + " in the pattern";
}

}  // namespace

std::string_view LintKindLabel(TLintKind kind) {
    switch (kind) {
        case TLintKind::MatchesEveryFile:
            return "matches-every-file";
        case TLintKind::NeverMatches:
            return "never-matches";
        case TLintKind::NameShifted:
            return "name-shifted";
        case TLintKind::EmptyName:
            return "empty-name";
        case TLintKind::CutByZero:
            return "cut-by-zero";
        case TLintKind::Truncated:
            return "too-long";
        case TLintKind::EndedByCtrlZ:
            return "ctrl-z";
        case TLintKind::Shadowed:
            return "shadowed";
    }
    return "unknown";
}

std::vector<TLintFinding> LintDatabase(TByteStream& database) {
    std::vector<TLintFinding> findings;
    TDatabaseLineReader reader(database);
    TDatabaseLine line;
    TShadowIndex shadows;
    std::size_t lineNo = 0;
    std::optional<std::size_t> firstMatchAll;

    while (reader.Next(line)) {
        ++lineNo;
        auto report = [&](TLintKind kind, std::string text) {
            findings.push_back({lineNo, kind, std::move(text)});
        };
        const std::string_view text = line.Text;

        if (line.CutByZero)
            report(TLintKind::CutByZero, "a zero byte cuts the line after column " +
                                             std::to_string(text.size()) +
                                             "; the rest of the line is ignored");
        if (line.Truncated)
            report(TLintKind::Truncated, "longer than " + std::to_string(MaxLineLength) +
                                             " characters; only the first " +
                                             std::to_string(MaxLineLength) + " are used");

        const TEntryCut cut = CutEntry(text);
        const std::size_t lb = cut.OpenBracket;
        const std::size_t eq = cut.EqualsSign;
        const std::size_t rb = cut.CloseBracket;
        const std::string_view compared = cut.Compared();
        const auto bad = std::find_if_not(compared.begin(), compared.end(), IsPatternChar);
        if (bad != compared.end()) {
            const std::size_t start = eq == None ? 0 : eq + 1;
            const auto column = start + static_cast<std::size_t>(bad - compared.begin()) + 1;
            report(TLintKind::NeverMatches, NeverMatchReason(eq, rb, *bad) + " (column " +
                                                std::to_string(column) +
                                                "): the line can never match");
            continue;
        }

        const bool matchesAll = compared.find_first_not_of(':') == None;
        if (matchesAll) {
            std::string what = MatchAllReason(text, eq, rb, cut) + ": the line matches every file";
            what += cut.EntryName.empty() ? ", which is then reported \"Unknown!\""
                                          : ", naming it " + Quoted(cut.EntryName);
            what += firstMatchAll ? "" : ", and no later line is ever tried";
            report(TLintKind::MatchesEveryFile, std::move(what));
            if (!firstMatchAll) firstMatchAll = lineNo;
        }

        if (eq != None && lb != 0 && !(matchesAll && lb == None)) {
            if (lb == None) {
                report(TLintKind::NameShifted, "no '[': the name reads " + Quoted(cut.EntryName));
            } else {
                const std::string_view meant =
                    lb < eq ? text.substr(lb + 1, eq - lb - 1) : std::string_view();
                report(TLintKind::NameShifted,
                       std::to_string(lb) + " character" + (lb == 1 ? "" : "s") +
                           " before '[' shift the name: it reads " + Quoted(cut.EntryName) +
                           " instead of " + Quoted(meant));
            }
        }
        if (matchesAll) continue;

        if (cut.EntryName.empty())
            report(TLintKind::EmptyName,
                   "empty name: a file it matches is reported \"Unknown!\" and no later line is "
                   "tried");

        // After a line that matches every file, every later line is hidden; that line's own
        // finding says so once instead of once per line.
        if (firstMatchAll) continue;
        if (const auto* winner = shadows.FindWinner(compared)) {
            const bool identical = winner->Pattern == compared;
            report(TLintKind::Shadowed, "line " + std::to_string(winner->Line) + " (" +
                                            Quoted(winner->Name) +
                                            ") always wins over this entry: its pattern is " +
                                            (identical ? "the same" : "more general"));
            continue;
        }
        shadows.Add(compared, lineNo, cut.EntryName);
    }

    if (reader.EndedByCtrlZ())
        findings.push_back({lineNo + 1, TLintKind::EndedByCtrlZ,
                            "a Ctrl-Z ends the database here; nothing after it is read"});
    return findings;
}

}  // namespace tarsik
