#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/io/FileSource.h"

namespace tarsik {

// What an identification answers when no line matches or the matching line has no name.
inline constexpr std::string_view UnknownName = "Unknown!";
// Only this many characters of a database line are used; the rest of a longer line is skipped.
inline constexpr std::size_t MaxLineLength = 1000;
// The bytes at the entry point that one identification reads: enough for the longest pattern.
inline constexpr std::size_t EntryReadSize = MaxLineLength + 1;

// The database as a stream of bytes, read front to back. A platform stream raises EInOutError
// when a read fails; Read returns 0 at the end.
class TByteStream {
public:
    virtual ~TByteStream() = default;
    virtual std::size_t Read(std::span<std::byte> out) = 0;
};

// A database that can also be read at any offset, so that an index can read a line back from it
// when a file may match it.
class TDatabaseFile : public TByteStream {
public:
    // Copies up to out.size() bytes found at offset into out and returns how many it copied:
    // fewer, or none, near or past the end. Leaves the place Read reads from where it was. Raises
    // EInOutError when the read fails. May be called from several threads at once.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// Hooks a caller gives a running scan. ProcessMessages runs at the start of every line and at
// every compare step (it should be cheap; the window's version yields to the event loop only now
// and then). StopRequested is asked at the start of every line and before a match is answered;
// once it answers true the scan ends without a name. Either may be empty.
struct TScanControl {
    std::function<void()> ProcessMessages;
    std::function<bool()> StopRequested;
};

// One line of the database as the matcher sees it.
struct TDatabaseLine {
    std::string Text;  // at most MaxLineLength characters, cut at a zero byte, lone CRs dropped
    bool CutByZero = false;  // a zero byte cut the line
    bool Truncated = false;  // the line was longer than MaxLineLength
};

// Splits the database into lines by the matcher's rules: LF or CR LF ends a line, a lone CR is
// dropped, a Ctrl-Z where a line would begin ends the database, a final line break adds no empty
// line. The stream is read in large blocks; memory stays the same whatever the database's size.
class TDatabaseLineReader {
public:
    // blockSize: how much is read at a time; large for a whole database, small for a few lines.
    explicit TDatabaseLineReader(TByteStream& stream, std::size_t blockSize = 64 * 1024);
    ~TDatabaseLineReader();
    TDatabaseLineReader(const TDatabaseLineReader&) = delete;
    TDatabaseLineReader& operator=(const TDatabaseLineReader&) = delete;

    // True when no further line follows (the physical end, or a Ctrl-Z where a line would begin).
    // May read from the stream.
    bool AtEnd();
    // Reads the next line; false at the end of the database.
    bool Next(TDatabaseLine& line);
    // The next line's text as Next would give it, without copying where it can: the view stays
    // valid until the next call on the reader. False at the end of the database. With `start`
    // given, it is set to the offset in the stream of the line's first byte: a reader started
    // there reads the same lines from it on.
    bool NextText(std::string_view& text, std::uint64_t* start = nullptr);
    // True when the database ended at a Ctrl-Z rather than at its physical end.
    bool EndedByCtrlZ() const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The cut-outs of one line, by the first "[", "=" and "]" it holds: the one cut that the matcher,
// the linter and the tests share. The views point into the line it was made from.
struct TEntryCut {
    static constexpr std::size_t NotFound = std::string_view::npos;
    std::size_t OpenBracket = NotFound;   // index (from 0) of the first "[", or NotFound
    std::size_t EqualsSign = NotFound;    // of the first "="
    std::size_t CloseBracket = NotFound;  // of the first "]"
    std::string_view PatternText;  // from after "=", of length Pos("]") - 1, clipped to the line
    std::ptrdiff_t K = -1;         // length of PatternText - 1: the number of digits compared
    std::string_view EntryName;    // from after "[", of length Pos("=") - 2

    // The compared part: PatternText without its last character, empty when K is 0 or less.
    std::string_view Compared() const {
        return K > 0 ? PatternText.substr(0, static_cast<std::size_t>(K)) : std::string_view();
    }
};
TEntryCut CutEntry(std::string_view line);
// The views would outlive a temporary line.
template <class T>
requires std::same_as<T, std::string> TEntryCut CutEntry(T&& line)
= delete;

// Compares a line's compared part with hexText, the upper-case hexadecimal text of the bytes at
// the entry point, in steps i = 0 .. K; a line with an empty PatternText makes no step and matches.
// Step 0 compares nothing; at step i the pattern's i-th character must be ":" or equal hexText's
// (positions past the end of hexText agree only with ":"). Stops at the first mismatch. eachStep,
// when given, runs at the start of every step.
bool PatternMatches(const TEntryCut& cut, std::string_view hexText,
                    const std::function<void()>& eachStep = {});

// Scans the database for the first line that matches the bytes at offset in file. Returns that
// line's name, or "Unknown!" when none matches or the name is empty; nullopt when the scan was
// stopped through control. The offset is an unsigned distance from the start of the file, and
// bytes past the end of the file read as zero.
std::optional<std::string> SignInfo(TByteStream& database, const TFileSource& file,
                                    std::uint32_t offset, const TScanControl& control = {});

// Several databases read one after another as one sequence of lines (the user's own, then the
// shipped one), each by the line rules on its own: a Ctrl-Z ends only its own database, and a last
// line without a break is not joined to the next database's first. The first line that matches in
// any of them names the file, so an earlier database's line overrides a later one's. A nullptr
// stands for a database that is not there, which holds no lines.
using TDatabaseSequence = std::span<TByteStream* const>;
std::optional<std::string> SignInfo(TDatabaseSequence databases, const TFileSource& file,
                                    std::uint32_t offset, const TScanControl& control = {});

// One line of the database that matches a file.
struct TSignatureMatch {
    std::size_t Line = 0;  // from 1, counted as the linter counts
    std::string Name;      // the name as cut from the line; empty when it has none
    // Which database of a sequence holds the line, by its place in the sequence (from 0).
    std::size_t Database = 0;

    bool operator==(const TSignatureMatch&) const = default;
};

// Every line of the database that matches the bytes at offset in file, in database order. Reads
// the database exactly as SignInfo does, to its end (or a Ctrl-Z that ends it).
std::vector<TSignatureMatch> SignMatches(TByteStream& database, const TFileSource& file,
                                         std::uint32_t offset);
// The same over a sequence of databases, in sequence order, each line numbered in its own.
std::vector<TSignatureMatch> SignMatches(TDatabaseSequence databases, const TFileSource& file,
                                         std::uint32_t offset);
// The first line that matches, as SignInfo finds it; nullopt when no line does.
std::optional<TSignatureMatch> FirstSignMatch(TByteStream& database, const TFileSource& file,
                                              std::uint32_t offset);

// The identification that a file's matches give: the first match's name, or "Unknown!" when
// nothing matched or the first match has no name, just as SignInfo answers.
std::string IdentificationOf(std::span<const TSignatureMatch> matches);

}  // namespace tarsik
