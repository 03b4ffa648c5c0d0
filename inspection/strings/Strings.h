#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

enum class TStringEncoding { Ascii, Utf16Le };

// What a string recognisably is, where it is one of the kinds a reader looks for first.
enum class TStringKind { Text, Url, IpAddress, Email, Guid, RegistryKey, FilePath, ApiName };

struct TFoundString {
    std::uint64_t Offset = 0;  // of its first byte in the file
    TStringEncoding Encoding = TStringEncoding::Ascii;
    TStringKind Kind = TStringKind::Text;
    std::string Text;          // printable ASCII, at most MaxStringText characters of the run
    std::uint64_t Length = 0;  // the run's characters, also those past MaxStringText
    std::string Place;         // "header", a section's name (8-bit text), "overlay", or empty

    bool operator==(const TFoundString&) const = default;
};

inline constexpr std::size_t DefaultMinStringLength = 5;
inline constexpr std::size_t DefaultMaxStrings = 100000;
inline constexpr std::size_t MaxStringText = 1024;

struct TStringOptions {
    std::size_t MinLength = DefaultMinStringLength;
    // Strings kept before the scan stops: what memory follows, whatever the file's size.
    std::size_t MaxStrings = DefaultMaxStrings;
};

// "url", "ip", "email", "guid", "registry", "path", "api", or "" for plain text.
std::string_view StringKindName(TStringKind kind);
std::string_view StringEncodingName(TStringEncoding encoding);

// The kind of a string's text.
TStringKind ClassifyString(std::string_view text);

// Finds runs of printable ASCII and of UTF-16LE characters in the ASCII range, fed a block at a
// time in file order, and hands each run of at least MinLength characters on as it ends: a
// block's ASCII runs, then its UTF-16 ones (so not strictly in offset order). Its memory is a few
// runs' text and a mask word for each 64 bytes of a piece of at most 64 KiB, whatever it is
// fed.
class TStringScanner {
public:
    // found returns false to stop the scan.
    using TFound = std::function<bool(TFoundString&&)>;

    TStringScanner(TStringOptions options, TFound found);

    // The next block of the file; false once the scan has stopped (found said so or the cap was
    // reached), when further blocks are ignored.
    bool Add(std::span<const std::byte> block);
    // Ends the runs still open at the end of the file.
    void Finish();

    std::size_t Count() const { return count_; }
    bool CapReached() const { return capReached_; }
    bool Stopped() const { return stopped_; }

private:
    // A run that a piece's end left open (or one being handed on).
    struct TRun {
        bool Open = false;
        std::uint64_t Start = 0;    // its first character's offset
        std::uint64_t TextEnd = 0;  // the offset of the next character not yet in Text
        std::string Text;
    };
    void AddPiece(std::span<const std::byte> piece);
    void ScanAscii(std::span<const std::byte> piece);
    void ScanWide(std::span<const std::byte> piece);
    // Takes the run's characters before offset `to` (a step apart) into its text.
    void Gather(TRun& run, std::span<const std::byte> piece, std::uint64_t to, unsigned step) const;
    void Open(TRun& run, std::uint64_t start);
    void Close(TRun& run, std::span<const std::byte> piece, std::uint64_t length,
               TStringEncoding encoding);
    void Emit(std::uint64_t start, std::uint64_t length, std::string&& text,
              TStringEncoding encoding);

    TStringOptions options_;
    TFound found_;
    std::uint64_t position_ = 0;  // the offset of the piece being scanned
    TRun ascii_;
    TRun wide_[2];          // by the parity of their first character's offset
    std::byte previous_{};  // the byte before the piece
    // For each 64 bytes of the piece, a bit for each byte: printable ones, zeros.
    std::vector<std::uint64_t> printable_, zero_;
    std::size_t count_ = 0;
    bool capReached_ = false;
    bool stopped_ = false;
};

// Told after each block how far the scan has read; false cancels it.
using TStringProgress = std::function<bool(std::uint64_t done, std::uint64_t size)>;

struct TStringScanEnd {
    std::size_t Count = 0;
    bool CapReached = false;
    bool Cancelled = false;
};

// Scans the whole file a block at a time through its positioned read, naming each string's
// place from the report, and hands each string on as it is found. A failed read raises
// EFileReadError.
TStringScanEnd ScanStrings(const TFileSource& file, const TImageReport& report,
                           const TStringOptions& options, const TStringScanner::TFound& found,
                           const TStringProgress& progress = {});

}  // namespace tarsik
