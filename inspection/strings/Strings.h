#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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
// time in file order, and hands each run of at least MinLength characters on as it ends (so not
// strictly in offset order: a UTF-16 run ends after ASCII runs inside it would). Its memory is
// two runs' text, whatever it is fed.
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
    struct TRun {
        std::uint64_t Start = 0;
        std::uint64_t Length = 0;
        std::string Text;
    };
    void Extend(TRun& run, std::uint64_t start, char c);
    void End(TRun& run, TStringEncoding encoding);

    TStringOptions options_;
    TFound found_;
    std::uint64_t position_ = 0;
    TRun ascii_;
    TRun wide_[2];  // UTF-16 units starting at even and at odd offsets
    std::byte previous_{};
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
