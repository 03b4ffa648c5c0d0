#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inspection/io/FileSource.h"
#include "inspection/signatures/Signatures.h"

namespace tarsik {

// A signature database read once and kept as a small table, so that many files can be identified
// against it without reading it all again. Every answer is the one the line-by-line scan of the
// same database gives (first match, the line and cut rules, "Unknown!" for an empty name), because
// a line a file may match is read back from the database and judged by the scan's own rules.
// Which lines a file may match is found by an anchor: the last run of bytes a line's pattern fixes,
// looked up by position and value. Per line the table holds about 24 bytes (the anchor's hash, the
// line's number, what it fixes of the first six bytes), and where every 16th line begins, from
// which a line is read back; lines that fix no whole byte are kept whole and tried for every file.
// Lines that can never match are not kept. Const methods may be called from several threads at
// once.
class TSignatureIndex {
public:
    // Reads the database to its end (or the Ctrl-Z that ends it). Returns nullptr when the index
    // would take more than memoryLimit bytes (a database of little but blank lines, say, each of
    // which matches every file): such a database is better scanned. Raises EInOutError when the
    // stream does.
    static std::unique_ptr<TSignatureIndex> Read(TByteStream& database,
                                                 std::size_t memoryLimit = SIZE_MAX);
    ~TSignatureIndex();
    TSignatureIndex(const TSignatureIndex&) = delete;
    TSignatureIndex& operator=(const TSignatureIndex&) = delete;

    // As SignInfo over the database, unstopped. `database` must be the file the index was read
    // from, unchanged: lines are read back from it by their offsets.
    std::string SignInfo(const TDatabaseFile& database, const TFileSource& file,
                         std::uint32_t offset) const;
    // As SignMatches over the database.
    std::vector<TSignatureMatch> Matches(const TDatabaseFile& database, const TFileSource& file,
                                         std::uint32_t offset) const;

    // The number of lines the database held.
    std::size_t Lines() const;

private:
    TSignatureIndex();
    struct TData;
    std::unique_ptr<TData> data_;
};

}  // namespace tarsik
