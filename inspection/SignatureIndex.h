#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileSource.h"
#include "Signatures.h"

namespace tarsik {

// A signature database read once and held in a compact form, so that many files can be identified
// against it without reading it again. Every answer is the one the line-by-line scan of the same
// database gives (first match, the line and cut rules, "Unknown!" for an empty name); only what
// can match is kept, each pattern packed to about five bits a digit. Lines are found by an anchor:
// the last run of bytes a pattern fixes, looked up by position and value, so a file is compared
// only with the lines whose anchor it holds and with the few lines that fix no whole byte.
// Const methods may be called from several threads at once.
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

    // As SignInfo over the database, unstopped.
    std::string SignInfo(const TFileSource& file, std::uint32_t offset) const;
    // As SignMatches over the database.
    std::vector<TSignatureMatch> Matches(const TFileSource& file, std::uint32_t offset) const;

    // The number of lines the database held.
    std::size_t Lines() const;
    // The bytes the index holds, roughly.
    std::size_t MemoryUsed() const;

private:
    TSignatureIndex();
    struct TData;
    std::unique_ptr<TData> data_;
};

}  // namespace tarsik
