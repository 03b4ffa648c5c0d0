#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The JSON object for one file; its keys depend on the stage.
nlohmann::ordered_json ToJson(const TFileFacts& facts);
// The object on one line, without a line break.
std::string JsonLine(const TFileFacts& facts);

// The readable block for one file, ending in a line break.
std::string TextBlock(const TFileFacts& facts);

// "FILE:LINE: kind: text" for one finding of the database linter, without a line break.
std::string LintLine(std::string_view database, const TLintFinding& finding);

}  // namespace tarsik::cli
