#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "inspection/signatures/SignatureLint.h"

namespace tarsik::fuzz {

namespace {

bool AllHexOrWildcard(std::string_view text) {
    return text.find_first_not_of("0123456789ABCDEF:") == std::string_view::npos;
}

}  // namespace

std::string LintOnce(std::span<const std::byte> data) {
    if (data.empty()) return {};
    const std::size_t block = std::to_integer<std::uint8_t>(data[0]);
    const auto database = data.subspan(1);

    // The lines as the matcher reads them, to hold each finding against.
    std::vector<TDatabaseLine> lines;
    bool endedByCtrlZ = false;
    {
        TMemoryStream stream(database, 0);
        TDatabaseLineReader reader(stream);
        TDatabaseLine line;
        while (reader.Next(line)) lines.push_back(line);
        endedByCtrlZ = reader.EndedByCtrlZ();
    }

    TMemoryStream whole(database, 0);
    const std::vector<TLintFinding> findings = LintDatabase(whole);
    TMemoryStream pieces(database, block == 0 ? 1 : block);
    if (LintDatabase(pieces) != findings) return "the findings depend on how the database is read";

    std::size_t previous = 0;
    for (const TLintFinding& finding : findings) {
        if (finding.Line < previous) return "findings out of line order";
        previous = finding.Line;
        if (finding.Line == 0 || finding.Line > lines.size() + 1)
            return "a finding on a line the database does not have";
        if (finding.Kind == TLintKind::EndedByCtrlZ) {
            if (!endedByCtrlZ) return "a Ctrl-Z end the reader did not see";
            continue;
        }
        if (finding.Line > lines.size()) return "a finding past the last line";
        const TDatabaseLine& line = lines[finding.Line - 1];
        const TEntryCut cut = CutEntry(line.Text);
        const std::string_view compared = cut.Compared();
        switch (finding.Kind) {
            case TLintKind::MatchesEveryFile:
                if (cut.K > 0 && compared.find_first_not_of(':') != std::string_view::npos)
                    return "a line said to match every file compares a digit";
                break;
            case TLintKind::NeverMatches:
                if (AllHexOrWildcard(compared)) return "a line said never to match can match";
                break;
            case TLintKind::CutByZero:
                if (!line.CutByZero) return "a line said to be cut by a zero byte was not";
                break;
            case TLintKind::Truncated:
                if (!line.Truncated) return "a line said to be too long was not";
                break;
            case TLintKind::NameShifted:
                if (!line.Text.empty() && line.Text.front() == '[' &&
                    cut.EntryName == std::string_view(line.Text).substr(1, cut.EqualsSign - 1))
                    return "a line said to have a shifted name has its name in place";
                break;
            case TLintKind::EmptyName:
                if (!cut.EntryName.empty()) return "a line said to have no name has one";
                break;
            default:
                break;
        }
    }
    return {};
}

}  // namespace tarsik::fuzz
