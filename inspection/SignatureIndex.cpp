#include "SignatureIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <vector>

namespace tarsik {

namespace {

// The bytes at the entry point that a pattern can reach: MaxLineLength - 1 digits at most.
constexpr std::size_t EntryBytes = (MaxLineLength + 1) / 2;
// Read as the scan reads them, so that a file that cannot be read fails alike.
constexpr std::size_t ReadBytes = MaxLineLength + 1;
constexpr std::size_t ChunkSize = std::size_t{1} << 20;

// Which digits of a byte a pattern fixes: bit 0 the high one, bit 1 the low one.
constexpr std::array<std::uint8_t, 4> MaskOf{0x00, 0xF0, 0x0F, 0xFF};
constexpr std::uint8_t WholeByte = 3;

// Anchor kinds, longest first: a run of this many bytes, all fixed, at one position.
constexpr std::array<std::size_t, 3> AnchorLengths{4, 2, 1};

// Each character of a pattern: its digit's value, Wild for ":", Bad for what no hexadecimal text
// holds.
constexpr std::uint8_t Wild = 0x10;
constexpr std::uint8_t Bad = 0x20;
constexpr std::array<std::uint8_t, 256> CharClass = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(Bad);
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    table[':'] = Wild;
    return table;
}();

std::uint64_t AnchorKey(std::size_t kind, std::size_t at, const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < AnchorLengths[kind]; ++i) value = value << 8 | bytes[at + i];
    return std::uint64_t{kind} << 42 | std::uint64_t{at} << 32 | value;
}

std::uint32_t Load32(const std::byte* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint16_t Load16(const std::byte* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A pattern in packed form: per byte, which digits it fixes, and the byte's value where it fixes
// any; and where its last runs of whole fixed bytes begin (NoRun when it has none).
constexpr std::size_t NoRun = SIZE_MAX;
struct TPacked {
    std::size_t Bytes = 0;
    std::array<std::uint8_t, EntryBytes> Codes{};
    std::array<std::uint8_t, EntryBytes> Values{};
    std::size_t LastAligned4 = NoRun;   // a run of four at a multiple of four
    std::array<std::size_t, 3> Last{};  // the last run of four, two and one
};

// One pass over the compared part. False when it holds a character that no hexadecimal text
// holds: such a line can never match.
bool Pack(std::string_view compared, TPacked& packed) {
    const std::size_t bytes = (compared.size() + 1) / 2;
    const auto* text = reinterpret_cast<const unsigned char*>(compared.data());
    std::uint8_t* codes = packed.Codes.data();
    std::uint8_t* values = packed.Values.data();
    std::uint8_t seen = 0;
    std::size_t run = 0;
    std::size_t aligned4 = NoRun;
    std::size_t last4 = NoRun;
    std::size_t last2 = NoRun;
    std::size_t last1 = NoRun;
    for (std::size_t j = 0; j < bytes; ++j) {
        const std::uint8_t high = CharClass[text[2 * j]];
        // An odd count: the last byte's high digit only.
        const std::uint8_t low = 2 * j + 1 < compared.size() ? CharClass[text[2 * j + 1]] : Wild;
        seen |= high | low;
        const auto code =
            static_cast<std::uint8_t>(((high & Wild) ^ Wild) >> 4 | ((low & Wild) ^ Wild) >> 3);
        codes[j] = code;
        values[j] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
        if (code != WholeByte) {
            run = 0;
            continue;
        }
        ++run;
        last1 = j;
        if (run >= 2) last2 = j - 1;
        if (run >= 4) {
            last4 = j - 3;
            if (last4 % 4 == 0) aligned4 = last4;
        }
    }
    packed.Bytes = bytes;
    packed.LastAligned4 = aligned4;
    packed.Last = {last4, last2, last1};
    return (seen & Bad) == 0;
}

// The anchor of a packed pattern: the last run of fixed bytes of the longest kind it has, a run
// of four preferably at a multiple of four so that a file needs fewer look-ups. False when it fixes
// no whole byte.
bool ChooseAnchor(const TPacked& packed, std::uint64_t& key) {
    for (std::size_t kind = 0; kind < AnchorLengths.size(); ++kind) {
        std::size_t at = packed.Last[kind];
        if (kind == 0 && packed.LastAligned4 != NoRun) at = packed.LastAligned4;
        if (at == NoRun) continue;
        key = AnchorKey(kind, at, packed.Values.data());
        return true;
    }
    return false;
}

}  // namespace

// Records are kept in chunks, never moved: line number, the pattern's byte count and the name's
// length, then the name, two bits a byte for which digits are fixed, and the value of each byte
// that has any fixed digit. A record is named by its chunk and place in one number.
struct TSignatureIndex::TData {
    struct TAnchored {
        std::uint64_t Key;
        std::uint64_t Record;
    };

    std::vector<std::unique_ptr<std::byte[]>> chunks;
    std::size_t used = ChunkSize;  // in the last chunk
    std::size_t recordBytes = 0;
    std::vector<TAnchored> anchored;   // sorted by key, then by line
    std::deque<std::uint64_t> loose;   // lines with no anchor, in line order
    std::vector<std::uint32_t> slots;  // hash of key -> 1 + first index in anchored; 0: empty
    int slotBits = 0;
    std::array<std::vector<std::size_t>, AnchorLengths.size()> anchorPlaces;
    std::size_t lines = 0;

    std::size_t Memory() const {
        return chunks.size() * ChunkSize + anchored.size() * sizeof(TAnchored) +
               loose.size() * sizeof(std::uint64_t) + slots.size() * sizeof(std::uint32_t);
    }

    // Only what is written counts: untouched pages of a chunk take no memory.
    std::size_t MemoryTouched() const {
        return recordBytes + anchored.size() * (sizeof(TAnchored) + 2 * sizeof(std::uint32_t)) +
               loose.size() * sizeof(std::uint64_t);
    }

    const std::byte* RecordAt(std::uint64_t ref) const {
        return chunks[static_cast<std::size_t>(ref / ChunkSize)].get() + ref % ChunkSize;
    }

    std::uint64_t Add(std::size_t line, const TPacked& packed, std::string_view name) {
        const std::size_t codeBytes = (packed.Bytes + 3) / 4;
        const std::size_t most = 8 + name.size() + codeBytes + packed.Bytes;
        if (ChunkSize - used < most) {
            chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(ChunkSize));
            used = 0;
        }
        const std::uint64_t ref = (chunks.size() - 1) * ChunkSize + used;
        auto* out = reinterpret_cast<std::uint8_t*>(chunks.back().get() + used);
        const auto line32 = static_cast<std::uint32_t>(line);
        const auto bytes16 = static_cast<std::uint16_t>(packed.Bytes);
        const auto name16 = static_cast<std::uint16_t>(name.size());
        std::memcpy(out, &line32, 4);
        std::memcpy(out + 4, &bytes16, 2);
        std::memcpy(out + 6, &name16, 2);
        if (!name.empty()) std::memcpy(out + 8, name.data(), name.size());
        std::uint8_t* codes = out + 8 + name.size();
        std::uint8_t* value = codes + codeBytes;
        for (std::size_t q = 0; q < codeBytes; ++q) {
            std::uint8_t packedCodes = 0;
            for (std::size_t k = 0; k < 4 && 4 * q + k < packed.Bytes; ++k) {
                const std::uint8_t code = packed.Codes[4 * q + k];
                packedCodes |= static_cast<std::uint8_t>(code << (2 * k));
                *value = packed.Values[4 * q + k];
                value += code != 0;
            }
            codes[q] = packedCodes;
        }
        const auto size = static_cast<std::size_t>(value - out);
        used += size;
        recordBytes += size;
        return ref;
    }

    static std::uint32_t LineOf(const std::byte* record) { return Load32(record); }

    static std::string_view NameOf(const std::byte* record) {
        return {reinterpret_cast<const char*>(record + 8), Load16(record + 6)};
    }

    static bool Agrees(const std::byte* record, const std::uint8_t* bytes) {
        const std::size_t count = Load16(record + 4);
        const std::byte* codes = record + 8 + Load16(record + 6);
        const std::byte* value = codes + (count + 3) / 4;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t code =
                std::to_integer<std::size_t>(codes[j / 4] >> (2 * (j % 4))) & 3;
            if (code == 0) continue;
            if (((bytes[j] ^ std::to_integer<std::uint8_t>(*value++)) & MaskOf[code]) != 0)
                return false;
        }
        return true;
    }

    std::size_t Slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - slotBits));
    }

    void BuildSlots() {
        std::sort(anchored.begin(), anchored.end(), [](const TAnchored& a, const TAnchored& b) {
            return a.Key != b.Key ? a.Key < b.Key : a.Record < b.Record;
        });
        std::size_t keys = 0;
        for (std::size_t i = 0; i < anchored.size(); ++i)
            keys += i == 0 || anchored[i].Key != anchored[i - 1].Key;
        slotBits = std::max(4, static_cast<int>(std::bit_width(2 * keys)));
        slots.assign(std::size_t{1} << slotBits, 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < anchored.size(); ++i) {
            if (i != 0 && anchored[i].Key == anchored[i - 1].Key) continue;
            std::size_t at = Slot(anchored[i].Key);
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    // The first index in anchored with this key, or anchored.size().
    std::size_t Find(std::uint64_t key) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = Slot(key); slots[at] != 0; at = (at + 1) & mask)
            if (anchored[slots[at] - 1].Key == key) return slots[at] - 1;
        return anchored.size();
    }

    // Calls onMatch(record) for every line that matches, lines of one group in order, until it
    // returns false. A group whose first line is not before `before()` is not looked at.
    template <typename Before, typename OnMatch>
    void Visit(const std::uint8_t* bytes, Before before, OnMatch onMatch) const {
        for (const std::uint64_t ref : loose) {
            const std::byte* record = RecordAt(ref);
            if (LineOf(record) >= before()) break;
            if (Agrees(record, bytes) && !onMatch(record)) break;
        }
        for (std::size_t kind = 0; kind < anchorPlaces.size(); ++kind) {
            for (const std::size_t at : anchorPlaces[kind]) {
                const std::uint64_t key = AnchorKey(kind, at, bytes);
                for (std::size_t i = Find(key); i < anchored.size() && anchored[i].Key == key;
                     ++i) {
                    const std::byte* record = RecordAt(anchored[i].Record);
                    if (LineOf(record) >= before()) break;
                    if (Agrees(record, bytes) && !onMatch(record)) break;
                }
            }
        }
    }
};

TSignatureIndex::TSignatureIndex() : data_(std::make_unique<TData>()) {}
TSignatureIndex::~TSignatureIndex() = default;

std::unique_ptr<TSignatureIndex> TSignatureIndex::Read(TByteStream& database,
                                                       std::size_t memoryLimit) {
    std::unique_ptr<TSignatureIndex> index(new TSignatureIndex());
    TData& data = *index->data_;
    std::array<std::vector<bool>, AnchorLengths.size()> placeUsed;
    for (auto& used : placeUsed) used.assign(EntryBytes, false);

    TDatabaseLineReader reader(database);
    std::string_view text;
    TPacked packed;
    while (reader.NextText(text)) {
        // Line numbers are kept in 32 bits; a database with more lines is scanned instead.
        if (++data.lines == UINT32_MAX) return nullptr;
        const TEntryCut cut = CutEntry(text);
        if (!Pack(cut.Compared(), packed)) continue;
        const std::uint64_t ref = data.Add(data.lines, packed, cut.EntryName);
        std::uint64_t key = 0;
        if (ChooseAnchor(packed, key)) {
            data.anchored.push_back({key, ref});
            placeUsed[static_cast<std::size_t>(key >> 42)]
                     [static_cast<std::size_t>((key >> 32) & 0x3FF)] = true;
        } else {
            data.loose.push_back(ref);
        }
        if (data.MemoryTouched() > memoryLimit) return nullptr;
    }
    for (std::size_t kind = 0; kind < placeUsed.size(); ++kind)
        for (std::size_t at = 0; at < EntryBytes; ++at)
            if (placeUsed[kind][at]) data.anchorPlaces[kind].push_back(at);
    data.BuildSlots();
    return index;
}

std::string TSignatureIndex::SignInfo(const TFileSource& file, std::uint32_t offset) const {
    std::array<std::byte, ReadBytes> entry{};
    ReadZeroFilled(file, offset, entry);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
    const std::byte* first = nullptr;
    data_->Visit(
        bytes, [&first] { return first ? TData::LineOf(first) : UINT32_MAX; },
        [&first](const std::byte* record) {
            first = record;
            return false;
        });
    if (first == nullptr || TData::NameOf(first).empty()) return std::string(UnknownName);
    return std::string(TData::NameOf(first));
}

std::vector<TSignatureMatch> TSignatureIndex::Matches(const TFileSource& file,
                                                      std::uint32_t offset) const {
    std::array<std::byte, ReadBytes> entry{};
    ReadZeroFilled(file, offset, entry);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
    std::vector<const std::byte*> found;
    data_->Visit(
        bytes, [] { return UINT32_MAX; },
        [&found](const std::byte* record) {
            found.push_back(record);
            return true;
        });
    std::sort(found.begin(), found.end(), [](const std::byte* a, const std::byte* b) {
        return TData::LineOf(a) < TData::LineOf(b);
    });
    std::vector<TSignatureMatch> matches;
    matches.reserve(found.size());
    for (const std::byte* record : found)
        matches.push_back({TData::LineOf(record), std::string(TData::NameOf(record))});
    return matches;
}

std::size_t TSignatureIndex::Lines() const { return data_->lines; }

std::size_t TSignatureIndex::MemoryUsed() const { return data_->Memory(); }

}  // namespace tarsik
