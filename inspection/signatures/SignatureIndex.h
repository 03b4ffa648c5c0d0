#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspection/io/FileSource.h"
#include "inspection/signatures/Signatures.h"

namespace tarsik {

// A signature database read once and kept as a small table, beside the opened database it was
// read from, so that many files can be identified against it without reading it all again. Every
// answer is the one the line-by-line scan of the same database gives (first match, the line and
// cut rules, "Unknown!" for an empty name), because a line a file may match is read back from the
// database and judged by the scan's own rules.
// Which lines a file may match is found by an anchor: up to four bytes of one of a line's longest
// runs of fixed bytes, looked up by position and value; eight more bytes of the pattern kept beside
// it turn away most of the lines whose anchor a file holds, without reading them back. Per line the
// table holds about 24 bytes, and where every 16th line begins; lines that fix no whole byte are
// kept whole and tried for every file. Lines that can never match are not kept. Where a file
// would cost more to answer from the table than a scan of the database (a database of lines
// that begin alike, say), the database is scanned for it instead. Const methods may be called
// from several threads at once.
class TSignatureIndex {
public:
    // What one identification cost: for the benchmarks, and to see that a scan was chosen.
    struct TQueryCost {
        std::size_t Candidates = 0;  // lines whose anchor the file holds, judged in memory
        std::size_t ReadBacks = 0;   // lines read back from the database
        bool Scanned = false;        // the table would have cost more: the database was scanned
    };

    struct TLimits {
        // Read gives up on a database whose index would take more (a database of little but blank
        // lines, say, each of which matches every file): such a database is better scanned.
        std::size_t Memory = SIZE_MAX;
        // The least work, in bytes of database a scan reads, that a file may cost the table
        // before it is scanned instead, however small the database: a scan has its costs too.
        std::uint64_t WorkFloor = 64 * 1024;
        // A large database is read in up to Threads parts, each at least PartBytes long, given
        // to RunParts; without it, or with one part, the parts are read one after another here.
        unsigned Threads = 1;
        std::uint64_t PartBytes = std::uint64_t{4} << 20;
        // The caller's threads: calls task(p) for every p below count, at once where it can, and
        // returns once every call returned.
        std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>
            RunParts{};
    };

    // Reads the database from its start to its end (or the Ctrl-Z that ends it) and keeps it, to
    // read lines back from later: it must stay as it was. Returns nullptr when the index would
    // take more memory than the limit. Raises EInOutError when the database does.
    static std::unique_ptr<TSignatureIndex> Read(std::unique_ptr<TDatabaseFile> database,
                                                 const TLimits& limits);
    static std::unique_ptr<TSignatureIndex> Read(std::unique_ptr<TDatabaseFile> database) {
        return Read(std::move(database), TLimits{});
    }
    ~TSignatureIndex();
    TSignatureIndex(const TSignatureIndex&) = delete;
    TSignatureIndex& operator=(const TSignatureIndex&) = delete;

    // As SignInfo over the database, unstopped.
    std::string SignInfo(const TFileSource& file, std::uint32_t offset,
                         TQueryCost* cost = nullptr) const;
    // As FirstSignMatch over the database: the first line that matches, nullopt when none does.
    std::optional<TSignatureMatch> FirstMatch(const TFileSource& file, std::uint32_t offset,
                                              TQueryCost* cost = nullptr) const;
    // As SignMatches over the database.
    std::vector<TSignatureMatch> Matches(const TFileSource& file, std::uint32_t offset,
                                         TQueryCost* cost = nullptr) const;

    // The number of lines the database held.
    std::size_t Lines() const;

private:
    TSignatureIndex();
    struct TData;
    std::unique_ptr<TData> data_;
};

// The indexes of a sequence of databases, answered as the scan answers the sequence (SignInfo
// and SignMatches over a TDatabaseSequence): the first line that matches in any of them names the
// file. A nullptr stands for a database that is not there.
using TIndexSequence = std::span<const TSignatureIndex* const>;
std::string IndexedSignInfo(TIndexSequence indexes, const TFileSource& file, std::uint32_t offset);
std::vector<TSignatureMatch> IndexedMatches(TIndexSequence indexes, const TFileSource& file,
                                            std::uint32_t offset);

}  // namespace tarsik
