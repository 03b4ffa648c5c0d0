#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "inspection/ImageReport.h"
#include "inspection/SignatureLint.h"

namespace tarsik::cli {

// What one browse click of the window finds out about a file.
struct TFileFacts {
    std::string Path;  // as given or as found by a walk
    TImageReport Report;
    std::string Identification;  // empty when the file stopped at NoDosHeader
};

std::string_view StageName(TInspectStage stage);

// 8-bit text taken as Latin-1: each byte becomes the character of the same code, so no byte is
// lost and the result is always valid UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// Latin-1 text for a terminal: as Latin1ToUtf8, with control characters written as \xNN so that a
// hostile file cannot send escape sequences.
std::string Printable(std::string_view text);

// The JSON object for one file on one line, with its line break; its keys depend on the stage.
void WriteJsonLine(std::ostream& out, const TFileFacts& facts);

// The readable block for one file, ending in a line break.
void WriteTextBlock(std::ostream& out, const TFileFacts& facts);

// "FILE:LINE: kind: text" for one finding of the database linter, without a line break.
std::string LintLine(std::string_view database, const TLintFinding& finding);

}  // namespace tarsik::cli
