#include "inspection/directories/Clr.h"

#include <algorithm>
#include <string>

#include "inspection/image/ImageContext.h"

namespace tarsik {

namespace {

constexpr std::uint32_t Cor20Size = 72;
constexpr std::uint32_t MetadataMagic = 0x424A5342;  // "BSJB"
constexpr std::size_t MaxStreamName = 32;

TDirectoryEntry EntryAt(const TCheckedReader& reader, std::uint64_t at) {
    return {reader.U32(at).value_or(0), reader.U32(at + 4).value_or(0)};
}

std::optional<TClrMetadata> ReadMetadata(const TImageContext& image, const TDirectoryEntry& entry,
                                         TParseNotes& notes) {
    if (entry.VirtualAddress == 0) {
        notes.NoteMalformed("the runtime header has no metadata");
        return std::nullopt;
    }
    const std::optional<std::uint64_t> root = image.Offset(entry.VirtualAddress, 16);
    if (!root) {
        notes.NoteCutShort();
        return std::nullopt;
    }
    const TCheckedReader& reader = image.Reader();
    if (reader.U32(*root) != MetadataMagic) {
        notes.NoteMalformed("the metadata root lacks its \"BSJB\" mark");
        return std::nullopt;
    }
    TClrMetadata metadata;
    metadata.MajorVersion = reader.U16(*root + 4).value_or(0);
    metadata.MinorVersion = reader.U16(*root + 6).value_or(0);
    const std::uint32_t length = reader.U32(*root + 12).value_or(0);
    // The version string is padded with zeros to its declared length.
    const TBoundedString version =
        reader.AsciiZ(*root + 16, std::min<std::size_t>(length, MaxClrVersionLength));
    metadata.Version = version.Text;
    if (length > MaxClrVersionLength)
        notes.NoteMalformed("the metadata version string is too long");
    const std::uint64_t flagsAt = *root + 16 + std::uint64_t{length};
    const std::optional<std::uint16_t> count = reader.U16(flagsAt + 2);
    if (!count) {
        notes.NoteCutShort();
        return metadata;
    }
    if (*count > MaxClrStreams)
        notes.NoteMalformed("more than " + std::to_string(MaxClrStreams) +
                            " metadata streams: the rest are left out");
    std::uint64_t at = flagsAt + 4;
    for (std::size_t i = 0; i < *count && i < MaxClrStreams; ++i) {
        const std::optional<std::uint32_t> offset = reader.U32(at);
        const std::optional<std::uint32_t> size = reader.U32(at + 4);
        const TBoundedString name = reader.AsciiZ(at + 8, MaxStreamName);
        if (!offset || !size || name.End == TStringEnd::FileEnded) {
            notes.NoteCutShort();
            break;
        }
        if (name.End == TStringEnd::TooLong) {
            notes.NoteMalformed("a metadata stream's name has no end");
            break;
        }
        metadata.Streams.push_back({name.Text, *offset, *size});
        // The name, its zero and the padding to four bytes.
        at += 8 + (name.Text.size() + 4) / 4 * 4;
    }
    for (const TClrStream& stream : metadata.Streams)
        if (!FitsIn(entry.Size, stream.Offset, stream.Size))
            notes.NoteMalformed("the stream " + stream.Name + " runs past the metadata");
    return metadata;
}

}  // namespace

TRead<TClrHeader> ReadClrHeader(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::ClrRuntime);
    if (!entry) return std::nullopt;
    const std::optional<std::uint64_t> at = image.Offset(entry->VirtualAddress, Cor20Size);
    if (!at) return std::nullopt;
    const TCheckedReader& reader = image.Reader();
    TClrHeader header;
    header.HeaderSize = reader.U32(*at).value_or(0);
    header.MajorRuntimeVersion = reader.U16(*at + 4).value_or(0);
    header.MinorRuntimeVersion = reader.U16(*at + 6).value_or(0);
    header.MetaData = EntryAt(reader, *at + 8);
    header.Flags = reader.U32(*at + 16).value_or(0);
    header.EntryPoint = reader.U32(*at + 20).value_or(0);
    header.Resources = EntryAt(reader, *at + 24);
    header.StrongNameSignature = EntryAt(reader, *at + 32);
    TParseNotes notes;
    if (header.HeaderSize < Cor20Size) notes.NoteMalformed("the runtime header is too small");
    header.Metadata = ReadMetadata(image, header.MetaData, notes);
    return {std::move(header), std::move(notes)};
}

}  // namespace tarsik
