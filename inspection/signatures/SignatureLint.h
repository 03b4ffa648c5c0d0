#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/signatures/Signatures.h"

namespace tarsik {

// What is wrong with a database line: its effect differs from what its author most likely meant.
enum class TLintKind {
    MatchesEveryFile,  // nothing is compared, so every file matches and no later line is tried
    NeverMatches,      // the compared part holds a character that no hexadecimal text holds
    NameShifted,       // the name is not the text between "[" and "="
    EmptyName,         // a file it matches is reported "Unknown!" and no later line is tried
    CutByZero,         // a zero byte cut the line
    Truncated,         // the line is longer than MaxLineLength; the rest is ignored
    EndedByCtrlZ,      // a Ctrl-Z where this line would begin ends the database
    Shadowed,          // an earlier entry matches every file that this one matches
    CheckBounded,      // the shadow check was cut short here, to keep linting linear
};

struct TLintFinding {
    std::size_t Line = 0;  // from 1
    TLintKind Kind = TLintKind::MatchesEveryFile;
    std::string Text;  // 8-bit text: may quote database bytes

    bool operator==(const TLintFinding&) const = default;
};

// A short stable label for a kind, such as "matches-every-file".
std::string_view LintKindLabel(TLintKind kind);

// Reads the database by the matcher's own line rules and hands `found`, in line order and as soon
// as it is found, each line whose effect is not what it looks like. Time grows linearly with the
// database's size and memory stays bounded, whatever the database holds. Raises EInOutError when
// the stream does.
void LintDatabase(TByteStream& database, const std::function<void(const TLintFinding&)>& found);

// The same, the findings collected (for small databases and tests).
std::vector<TLintFinding> LintDatabase(TByteStream& database);

}  // namespace tarsik
