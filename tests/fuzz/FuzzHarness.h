#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"
#include "inspection/signatures/Signatures.h"

namespace tarsik::fuzz {

// Each harness runs one part of the core on arbitrary bytes and checks what must hold for any
// input. It returns a description of the first property that did not hold, or an empty text.
// A crash, a hang or a sanitizer report is a failure as well. The fuzz targets run these, and the
// regression tests replay every input that ever broke one through the same code.

// InspectImage on the bytes as a whole file.
std::string InspectImageOnce(std::span<const std::byte> data);

// Checks a report against the bytes of the file it was made from: the stage follows the two marks,
// the header block and every row are the file's bytes, rows exist only for headers wholly inside
// the file and never more than the header's count, FirstBytes are the bytes at EpFileOffset.
std::string CheckImageReport(std::span<const std::byte> data, const TImageReport& report);

// Checks entropy, overlay and the entry point's row index against plain counts over the file's
// bytes: every section's clipped raw data, fed to the scan in uneven blocks.
std::string CheckContent(std::span<const std::byte> data, const TImageReport& report);

// Takes the file's data directories from its image context, maps each with the address map and
// reads it through the checked reader: no directory outside a PE image, and every offset the map
// gives inside the file.
std::string CheckDirectories(const TFileSource& file, const TImageReport& report);
// Checks the Rich header read from the bytes as a whole file, at the e_lfanew the report found,
// against the bytes themselves: the marks stand where it says, within the stub it may search, and
// every entry and decoded byte is the file's bytes under the key.
std::string CheckRichHeader(std::span<const std::byte> data, const TImageReport& report);

// Runs every directory parser (imports, exports, resources) on the file and checks that what each
// returns stays within its caps. CheckDirectories ends with it.
std::string CheckDirectoryParsers(const TFileSource& file, const TImageReport& report);

// The structural detections: none for a file that is not "MZ", each with a name and evidence,
// the same twice, and the same when given the content pass's section entropies.
std::string CheckDetections(const TFileSource& file, const TImageReport& report);
// SignInfo on a database text against file bytes, and on the text cut in two at its middle byte
// as a sequence of two databases. The input is split: 4 bytes offset
// (little-endian), 1 byte the largest block the database stream hands out at once (0: no limit),
// 2 bytes the file's length (little-endian, clipped to what is left), the file, then the database.
std::string SignaturesOnce(std::span<const std::byte> data);

// The database linter on a database text. The first byte is the largest block the database
// stream hands out at once (0: one byte at a time), the rest is the database.
std::string LintOnce(std::span<const std::byte> data);

// Builds a SignaturesOnce input from its parts (for seeds and tests).
std::string SignaturesInput(std::uint32_t offset, std::uint8_t block, std::string_view file,
                            std::string_view database);

// A database held in memory, handed out in blocks of at most maxBlock bytes (0: all at once), so
// that line breaks fall at every place relative to the reader's own buffer.
class TMemoryStream final : public TDatabaseFile {
public:
    TMemoryStream(std::span<const std::byte> bytes, std::size_t maxBlock)
        : bytes_(bytes), maxBlock_(maxBlock) {}
    std::size_t Read(std::span<std::byte> out) override;
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;

private:
    std::span<const std::byte> bytes_;
    std::size_t maxBlock_;
    std::size_t at_ = 0;
};

// A file that counts what is asked of it: how many reads, and how many bytes they asked for.
class TCountingSource final : public TFileSource {
public:
    explicit TCountingSource(const TFileSource& file) : file_(file) {}
    std::uint64_t Size() const override { return file_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        ++reads_;
        bytesRequested_ += out.size();
        return file_.ReadAt(offset, out);
    }
    std::uint64_t Reads() const { return reads_; }
    std::uint64_t BytesRequested() const { return bytesRequested_; }

private:
    const TFileSource& file_;
    mutable std::uint64_t reads_ = 0;
    mutable std::uint64_t bytesRequested_ = 0;
};

// What inspecting a file may ask of it beyond the file's own size: the DOS header, the NT header
// block and the first bytes at the entry point, each read once.
inline constexpr std::uint64_t InspectOverhead = 64 + 248 + 4;

}  // namespace tarsik::fuzz
