#include "inspection/directories/Tls.h"

#include <string>

#include "inspection/image/ImageContext.h"

namespace tarsik {

namespace {

constexpr std::uint32_t Tls32Size = 24;
constexpr std::uint32_t Tls64Size = 40;

// The callback list, read pointer by pointer: it may cross from one section into the next, and a
// pointer in a section's zero-filled tail reads as the zero that ends the list.
void ReadCallbacks(const TImageContext& image, std::uint64_t imageBase, TTlsDirectory& tls,
                   TParseNotes& notes) {
    if (tls.AddressOfCallBacks == 0) return;
    const std::uint32_t width = tls.Is64Bit ? 8 : 4;
    if (tls.AddressOfCallBacks < imageBase) {
        notes.NoteCutShort();
        notes.NoteMalformed("the callback list's address lies below the image base");
        return;
    }
    const std::uint64_t first = tls.AddressOfCallBacks - imageBase;
    for (std::size_t i = 0;; ++i) {
        if (i == MaxTlsCallbacks) {
            notes.NoteCutShort();
            notes.NoteMalformed("more than " + std::to_string(MaxTlsCallbacks) +
                                " TLS callbacks: the rest are left out");
            return;
        }
        const std::uint64_t rva = first + std::uint64_t{width} * i;
        if (rva > UINT32_MAX - width) {
            notes.NoteCutShort();
            notes.NoteMalformed("the callback list runs past the end of the address space");
            return;
        }
        const TMappedRva mapped = image.Map().Map(static_cast<std::uint32_t>(rva));
        if (mapped.Place == TRvaPlace::ZeroFilled) return;
        const std::optional<std::uint64_t> at =
            image.Offset(static_cast<std::uint32_t>(rva), width);
        std::optional<std::uint64_t> value;
        if (at && tls.Is64Bit)
            value = image.Reader().U64(*at);
        else if (at)
            value = image.Reader().U32(*at);
        if (!value) {
            notes.NoteCutShort();
            return;
        }
        if (*value == 0) return;
        tls.Callbacks.push_back(*value);
    }
}

}  // namespace

TRead<TTlsDirectory> ReadTlsDirectory(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::Tls);
    if (!entry) return std::nullopt;
    TTlsDirectory tls;
    tls.Is64Bit = image.Is64Bit();
    const std::optional<std::uint64_t> at =
        image.Offset(entry->VirtualAddress, tls.Is64Bit ? Tls64Size : Tls32Size);
    if (!at) {
        // The loader would fail on it: a directory to say so of, not one without a TLS.
        TParseNotes notes;
        notes.NoteCutShort();
        notes.NoteMalformed("the TLS directory does not lie whole in the file");
        return {std::nullopt, std::move(notes)};
    }
    const TCheckedReader& reader = image.Reader();
    auto address = [&](std::uint64_t index) -> std::uint64_t {
        return tls.Is64Bit ? reader.U64(*at + 8 * index).value_or(0)
                           : reader.U32(*at + 4 * index).value_or(0);
    };
    tls.StartAddressOfRawData = address(0);
    tls.EndAddressOfRawData = address(1);
    tls.AddressOfIndex = address(2);
    tls.AddressOfCallBacks = address(3);
    const std::uint64_t tail = *at + (tls.Is64Bit ? 32 : 16);
    tls.SizeOfZeroFill = reader.U32(tail).value_or(0);
    tls.Characteristics = reader.U32(tail + 4).value_or(0);
    TParseNotes notes;
    ReadCallbacks(image, image.Headers().ImageBase(), tls, notes);
    return {std::move(tls), std::move(notes)};
}

}  // namespace tarsik
