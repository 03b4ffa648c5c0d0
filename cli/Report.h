#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Content.h"
#include "inspection/image/ImageReport.h"
#include "inspection/signatures/SignatureLint.h"
#include "inspection/signatures/Signatures.h"

namespace tarsik::cli {

// What one browse click of the window finds out about a file.
struct TFileFacts {
    std::string Path;  // as given or as found by a walk
    TImageReport Report;
    std::string Identification;  // empty when the file stopped at NoDosHeader
    // Every database line that matches, when they were asked for and the file was identified.
    std::optional<std::vector<TSignatureMatch>> Matches;
    platform::TContentFacts Content;
};

std::string_view StageName(TInspectStage stage);

// The JSON object for one file on one line, with its line break; its keys depend on the stage.
void WriteJsonLine(std::ostream& out, const TFileFacts& facts);

// The readable block for one file, ending in a line break.
void WriteTextBlock(std::ostream& out, const TFileFacts& facts);

// "FILE:LINE: kind: text" and a line break for one finding of the database linter; the database's
// name as EscapeControls shows it.
void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding);

}  // namespace tarsik::cli
