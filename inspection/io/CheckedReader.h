#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspection/io/FileSource.h"

namespace tarsik {

// Whether count bytes at offset lie inside size, written so that it cannot overflow.
constexpr bool FitsIn(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

// What a table parser found wrong, returned beside its data: whether the table ran past the end of
// the file (or of the place it must lie in), and what was malformed, in a bounded number of words.
struct TParseNotes {
    static constexpr std::size_t MaxMessages = 32;

    bool CutShort = false;
    std::vector<std::string> Malformed;  // at most MaxMessages
    std::size_t Unlisted = 0;            // messages past the cap, counted only

    void NoteCutShort() { CutShort = true; }
    void NoteMalformed(std::string message);
    // The same for a message that costs something to make, where a hostile file may give it by
    // the thousand: made only while there is room to list it.
    template <typename TMakeMessage>
    void NoteMalformedWith(TMakeMessage makeMessage) {
        if (Malformed.size() < MaxMessages)
            Malformed.push_back(makeMessage());
        else
            ++Unlisted;
    }
    // Keeps what other notes say: a parser that reads a sub-table adds the sub-table's notes.
    void Merge(const TParseNotes& other);
    bool Clean() const { return !CutShort && Malformed.empty() && Unlisted == 0; }

    bool operator==(const TParseNotes&) const = default;
};

// How a zero-terminated string ended.
enum class TStringEnd { Terminated, TooLong, FileEnded };

struct TBoundedString {
    std::string Text;  // the bytes before the end, taken as they are (at most the cap)
    TStringEnd End = TStringEnd::Terminated;

    bool operator==(const TBoundedString&) const = default;
};

// Reads of file data for tables, where a missing byte must not pass for a zero: each read either
// yields all its bytes or none. A read that fails for another reason raises EFileReadError, as
// the file source does.
class TCheckedReader {
public:
    explicit TCheckedReader(const TFileSource& file) : file_(file), size_(file.Size()) {}
    // The file is kept by reference: a temporary would be gone before the first read.
    TCheckedReader(const TFileSource&&) = delete;

    std::uint64_t Size() const { return size_; }
    bool Holds(std::uint64_t offset, std::uint64_t count) const {
        return FitsIn(size_, offset, count);
    }

    // All of out from the file, or false (out's contents are then unspecified).
    bool Read(std::uint64_t offset, std::span<std::byte> out) const;
    std::optional<std::vector<std::byte>> Bytes(std::uint64_t offset, std::size_t count) const;

    std::optional<std::uint8_t> U8(std::uint64_t offset) const;
    std::optional<std::uint16_t> U16(std::uint64_t offset) const;
    std::optional<std::uint32_t> U32(std::uint64_t offset) const;
    std::optional<std::uint64_t> U64(std::uint64_t offset) const;

    // The bytes at offset up to the first zero byte, reading at most maxLength bytes before it:
    // TooLong when maxLength bytes came without a zero, FileEnded when the file ended first.
    TBoundedString AsciiZ(std::uint64_t offset, std::size_t maxLength) const;

private:
    std::optional<std::uint64_t> Little(std::uint64_t offset, std::size_t width) const;

    const TFileSource& file_;
    std::uint64_t size_;
};

}  // namespace tarsik
