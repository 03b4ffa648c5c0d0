#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Report.h"

namespace tarsik::cli {

// One column of the batch table: its name and how its cell is made from a file's facts.
struct TCsvColumn {
    std::string_view Name;
    std::string_view Help;
    std::string (*Cell)(const TFileFacts&);
};

// Every column --columns may name, in the order --help lists them.
std::span<const TCsvColumn> CsvColumns();
// The columns without --columns: what a folder holds, one file a row.
std::vector<const TCsvColumn*> DefaultCsvColumns();
// The columns a comma-separated list names, in its order; none, with the unknown name in error,
// when one is not a column.
std::optional<std::vector<const TCsvColumn*>> ParseCsvColumns(std::string_view list,
                                                              std::string& error);

// A field quoted as RFC 4180 asks: in double quotes, with quotes doubled, when it holds a comma, a
// quote or a line break (or begins or ends with a space, which spreadsheets would trim).
std::string CsvField(std::string_view text);

// The header row and one file's row, each ending in CR LF.
void WriteCsvHeader(std::ostream& out, std::span<const TCsvColumn* const> columns);
void WriteCsvRow(std::ostream& out, std::span<const TCsvColumn* const> columns,
                 const TFileFacts& facts);

}  // namespace tarsik::cli
