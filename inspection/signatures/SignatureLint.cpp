#include "inspection/signatures/SignatureLint.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inspection/signatures/PatternAlphabet.h"
#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

constexpr std::size_t None = std::string_view::npos;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string CharText(char c) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F) return std::string("'") + c + "'";
    return "byte 0x" + HexOf8(code);
}

// What a line's compared part asks of a file: its trailing wildcards agree with any digit, so
// they ask nothing, whatever the pattern's length.
std::string_view Demand(std::string_view compared) {
    const std::size_t last = compared.find_last_not_of(PatternWildcard);
    return last == None ? std::string_view() : compared.substr(0, last + 1);
}

// Every file whose bytes match `later` also matches `earlier`, both taken as Demand gives them:
// each digit the earlier one asks for is one the later one asks for too, at the same place. (The
// matcher compares the digits of 1001 bytes, more than any line holds, so a position the later
// pattern leaves open can hold any digit, and the earlier one must leave it open as well.)
// `steps` counts the characters compared.
bool Generalizes(std::string_view earlier, std::string_view later, std::size_t& steps) {
    if (earlier.size() > later.size()) return false;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        ++steps;
        if (earlier[i] != PatternWildcard && earlier[i] != later[i]) return false;
    }
    return true;
}

// The demands seen so far, to find the first one that wins over a later entry. Each is filed
// under one key: a run of 1 to 4 digits it asks for, with the run's place. An earlier demand can
// only win over a later one that asks for the same digits at that place, so a later entry looks up
// the keys of its own runs and compares only the demands filed there. Each demand is filed under
// its longest runs' least used key (or any run's, when those are crowded), so that no key collects
// many; and the work per line is bounded all the same, in proportion to the line's length, so that
// no database, however made, takes more than linear time: a line whose search was cut short is
// said to be so. The text kept is bounded too.
class TShadowIndex {
public:
    struct TWinner {
        std::size_t Line = 0;
        std::string_view Name;
        bool SameFiles = false;  // it asks for exactly the same digits
    };
    struct TSearch {
        std::optional<TWinner> Winner;
        bool Bounded = false;  // the budget ran out before every candidate was compared
        std::size_t Compared = 0;
    };

    TSearch FindWinner(std::string_view demand) const {
        TSearch search;
        std::size_t budget = WorkPerCharacter * (demand.size() + 16);
        std::optional<std::uint32_t> best;
        const std::size_t places = std::min(demand.size(), lengthsAt_.size());
        for (std::size_t at = 0; at < places && !search.Bounded; ++at) {
            const std::uint8_t lengths = lengthsAt_[at];
            if (lengths == 0) continue;
            for (std::size_t length = 1; length <= MaxKeyLength; ++length) {
                if ((lengths & (1u << length)) == 0) continue;
                const auto key = Key(demand, at, length);
                if (!key) break;  // a wildcard in the run: no longer run here either
                if (budget == 0) {
                    search.Bounded = true;
                    break;
                }
                --budget;
                const auto bucket = buckets_.find(*key);
                if (bucket == buckets_.end()) continue;
                // Filed in line order: once past the best so far, nothing later can beat it.
                for (const std::uint32_t index : bucket->second) {
                    if (best && index >= *best) break;
                    const TEntry& entry = entries_[index];
                    if (budget == 0) {
                        search.Bounded = true;
                        break;
                    }
                    ++search.Compared;
                    std::size_t steps = 0;
                    if (Generalizes(Text(entry.DemandAt, entry.DemandLength), demand, steps))
                        best = index;
                    budget -= std::min(budget, 1 + steps);
                }
                if (search.Bounded) break;
            }
        }
        if (best) {
            const TEntry& entry = entries_[*best];
            search.Winner = TWinner{entry.Line, Text(entry.NameAt, entry.NameLength),
                                    Text(entry.DemandAt, entry.DemandLength) == demand};
        }
        return search;
    }

    // False when the index is full: the demand is not kept.
    bool Add(std::string_view demand, std::size_t line, std::string_view name) {
        // What an entry costs, with its share of the table of keys.
        const std::size_t cost = demand.size() + name.size() + sizeof(TEntry) + 32;
        if (memory_ + cost > MaxMemory) return false;
        const auto key = ChooseKey(demand);
        if (!key) return true;  // asks for nothing: never reaches here, lines like it match all
        memory_ += cost;
        const auto index = static_cast<std::uint32_t>(entries_.size());
        const auto at = static_cast<std::uint32_t>(text_.size());
        entries_.push_back({at, static_cast<std::uint32_t>(at + demand.size()),
                            static_cast<std::uint16_t>(demand.size()),
                            static_cast<std::uint16_t>(name.size()), line});
        text_.append(demand);
        text_.append(name);
        buckets_[key->Key].push_back(index);
        if (lengthsAt_.size() <= key->At) lengthsAt_.resize(key->At + 1, 0);
        lengthsAt_[key->At] = static_cast<std::uint8_t>(lengthsAt_[key->At] | (1u << key->Length));
        return true;
    }

    // Enough for databases far larger than any in use; a bound all the same.
    static constexpr std::size_t MaxMemory = 64u << 20;

private:
    static constexpr std::size_t MaxKeyLength = 4;
    // A bucket this full makes a shorter run's emptier key worth its extra look-ups.
    static constexpr std::size_t Crowded = 8;
    static constexpr std::size_t WorkPerCharacter = 16;

    struct TEntry {
        std::uint32_t DemandAt, NameAt;
        std::uint16_t DemandLength, NameLength;  // a line holds at most MaxLineLength characters
        std::size_t Line;
    };
    struct TKey {
        std::uint32_t Key;
        std::size_t At, Length;
    };

    std::string_view Text(std::size_t at, std::size_t length) const {
        return std::string_view(text_).substr(at, length);
    }

    // The run of `length` digits at `at`, with its place; none when it holds a wildcard or runs
    // past the end. Place, length and digits each have bits of their own.
    static std::optional<std::uint32_t> Key(std::string_view demand, std::size_t at,
                                            std::size_t length) {
        if (at + length > demand.size()) return std::nullopt;
        std::uint32_t key =
            static_cast<std::uint32_t>(at) << 19 | static_cast<std::uint32_t>(length) << 16;
        for (std::size_t i = 0; i < length; ++i) {
            const std::optional<unsigned> digit = PatternDigitValue(demand[at + i]);
            if (!digit) return std::nullopt;
            key |= *digit << (4 * i);
        }
        return key;
    }

    std::size_t BucketSize(std::uint32_t key) const {
        const auto bucket = buckets_.find(key);
        return bucket == buckets_.end() ? 0 : bucket->second.size();
    }

    // The first run, longest first and then by place, whose key is not crowded; failing that, the
    // least used. Early places first keep the places a later entry must look up few.
    std::optional<TKey> ChooseKey(std::string_view demand) const {
        std::optional<TKey> best;
        std::size_t bestSize = 0;
        for (std::size_t length = MaxKeyLength; length >= 1; --length) {
            for (std::size_t at = 0; at + length <= demand.size(); ++at) {
                const auto key = Key(demand, at, length);
                if (!key) continue;
                const std::size_t size = BucketSize(*key);
                if (size < Crowded) return TKey{*key, at, length};
                if (!best || size < bestSize) {
                    best = TKey{*key, at, length};
                    bestSize = size;
                }
            }
        }
        return best;
    }

    std::vector<TEntry> entries_;
    std::string text_;  // every demand and name kept, back to back
    std::size_t memory_ = 0;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> buckets_;
    std::vector<std::uint8_t> lengthsAt_;  // bit n: some demand is filed under a run of n here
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
        case TLintKind::CheckBounded:
            return "check-bounded";
    }
    return "unknown";
}

void LintDatabase(TByteStream& database, const std::function<void(const TLintFinding&)>& found) {
    TDatabaseLineReader reader(database);
    TDatabaseLine line;
    TShadowIndex shadows;
    std::size_t lineNo = 0;
    std::optional<std::size_t> firstMatchAll;
    bool indexFull = false;

    while (reader.Next(line)) {
        ++lineNo;
        auto report = [&](TLintKind kind, std::string text) {
            found({lineNo, kind, std::move(text)});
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

        const bool matchesAll = compared.find_first_not_of(PatternWildcard) == None;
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
        const std::string_view demand = Demand(compared);
        const TShadowIndex::TSearch search = shadows.FindWinner(demand);
        if (search.Winner) {
            const TShadowIndex::TWinner& winner = *search.Winner;
            report(TLintKind::Shadowed,
                   "line " + std::to_string(winner.Line) + " (" + Quoted(winner.Name) +
                       ") always wins over this entry: its pattern " +
                       (winner.SameFiles ? "matches the same files" : "is more general") +
                       (search.Bounded ? " (the search was cut short; an earlier line may win too)"
                                       : ""));
            continue;
        }
        if (search.Bounded)
            report(TLintKind::CheckBounded,
                   "the search for an earlier entry that always wins over this one stopped after " +
                       std::to_string(search.Compared) +
                       " comparisons, a bound that keeps linting linear; one may exist");
        if (!indexFull && !shadows.Add(demand, lineNo, cut.EntryName)) {
            indexFull = true;
            report(TLintKind::CheckBounded,
                   "the entries so far fill the " + std::to_string(TShadowIndex::MaxMemory >> 20) +
                       " MiB kept for the shadow check: this entry and later ones are compared "
                       "only with those before it");
        }
    }

    if (reader.EndedByCtrlZ())
        found({lineNo + 1, TLintKind::EndedByCtrlZ,
               "a Ctrl-Z ends the database here; nothing after it is read"});
}

std::vector<TLintFinding> LintDatabase(TByteStream& database) {
    std::vector<TLintFinding> findings;
    LintDatabase(database,
                 [&findings](const TLintFinding& finding) { findings.push_back(finding); });
    return findings;
}

}  // namespace tarsik
