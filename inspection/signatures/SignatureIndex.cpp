#include "inspection/signatures/SignatureIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <string_view>

#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

// The bytes at the entry point that a pattern can reach: MaxLineLength - 1 digits at most.
constexpr std::size_t EntryBytes = (MaxLineLength + 1) / 2;

// Anchor kinds, longest first: a run of this many bytes, all fixed, at one position.
constexpr std::array<std::size_t, 3> AnchorLengths{4, 2, 1};

// Each character of a pattern: its digit's value, Wild for ":", Bad for what no hexadecimal text
// holds (a line with one can never match).
constexpr std::int8_t Wild = -1;
constexpr std::int8_t Bad = -2;
constexpr std::array<std::int8_t, 256> DigitOf = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(Bad);
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    table[':'] = Wild;
    return table;
}();

std::uint64_t AnchorKey(std::size_t kind, std::size_t at, std::uint64_t value) {
    return std::uint64_t{kind} << 42 | std::uint64_t{at} << 32 | value;
}

std::uint64_t FileKey(std::size_t kind, std::size_t at, const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < AnchorLengths[kind]; ++i) value = value << 8 | bytes[at + i];
    return AnchorKey(kind, at, value);
}

// Spreads a key over all 64 bits; the high 32 choose a bucket and tell keys apart within it.
std::uint64_t Mix(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDu;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53u;
    key ^= key >> 33;
    return key;
}

enum class TAnchorFound { Anchor, None, NeverMatches };

// The anchor of a line's compared part: the last run of whole fixed bytes of the longest kind it
// has, a run of four moved back to a multiple of four when the run reaches one, so that a file
// needs fewer look-ups. Looked for from the end, so a typical line is done after a few bytes; the
// last run is also the likeliest to tell a line from others that begin alike. NeverMatches when
// it meets a character no hexadecimal text holds.
TAnchorFound ChooseAnchor(std::string_view compared, std::uint64_t& key) {
    constexpr std::size_t NoRun = SIZE_MAX;
    const auto* text = reinterpret_cast<const unsigned char*>(compared.data());
    std::array<std::size_t, AnchorLengths.size()> last{NoRun, NoRun, NoRun};
    std::size_t run = 0;
    // Only bytes with both digits in the compared part are whole; an odd last digit never is.
    for (std::size_t j = compared.size() / 2; j-- > 0;) {
        const std::int8_t high = DigitOf[text[2 * j]];
        const std::int8_t low = DigitOf[text[2 * j + 1]];
        if (high == Bad || low == Bad) return TAnchorFound::NeverMatches;
        if (high < 0 || low < 0) {
            if (last[0] != NoRun) break;
            run = 0;
            continue;
        }
        ++run;
        if (last[2] == NoRun) last[2] = j;
        if (run >= 2 && last[1] == NoRun) last[1] = j;
        if (run >= 4) {
            if (last[0] == NoRun) last[0] = j;
            // Within three bytes, unless the run ends first.
            if (j % 4 == 0) {
                last[0] = j;
                break;
            }
        }
    }
    for (std::size_t kind = 0; kind < last.size(); ++kind) {
        const std::size_t at = last[kind];
        if (at == NoRun) continue;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < AnchorLengths[kind]; ++i) {
            const auto digits = static_cast<std::uint64_t>(DigitOf[text[2 * (at + i)]]) << 4 |
                                static_cast<std::uint64_t>(DigitOf[text[2 * (at + i) + 1]]);
            value = value << 8 | digits;
        }
        key = AnchorKey(kind, at, value);
        return TAnchorFound::Anchor;
    }
    return TAnchorFound::None;
}

// What a line fixes of the first six bytes: lines that share an anchor mostly differ there, so
// most of them are turned away without reading them back. The bytes' digits in the low 48 bits,
// the first byte highest, and above them a bit for each digit that is fixed.
constexpr std::size_t FilterBytes = 6;
constexpr std::size_t FilterDigits = 2 * FilterBytes;
constexpr int FilterMaskShift = 48;

// False when the first digits hold a character no hexadecimal text holds.
bool FilterOf(std::string_view compared, std::uint64_t& filter) {
    filter = 0;
    const std::size_t digits = std::min(compared.size(), FilterDigits);
    for (std::size_t i = 0; i < digits; ++i) {
        const std::int8_t digit = DigitOf[static_cast<unsigned char>(compared[i])];
        if (digit == Bad) return false;
        if (digit == Wild) continue;
        filter |= static_cast<std::uint64_t>(digit) << (4 * (FilterDigits - 1 - i));
        filter |= std::uint64_t{1} << (FilterMaskShift + i);
    }
    return true;
}

// Whether the first bytes of a file (as a filter holds them) agree with a line's filter.
bool FilterAgrees(std::uint64_t filter, std::uint64_t firstBytes) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < FilterDigits; ++i)
        if ((filter >> (FilterMaskShift + i) & 1) != 0)
            mask |= std::uint64_t{0xF} << (4 * (FilterDigits - 1 - i));
    return ((filter ^ firstBytes) & mask) == 0;
}

// Where every this many lines begin is noted; a line is read back from the nearest note before it.
constexpr std::size_t NoteEvery = 16;
// Enough for the lines between two notes as they usually are.
constexpr std::size_t ReadBackBlock = 4096;

// The database from an offset on, read through positioned reads.
class TReadBack final : public TByteStream {
public:
    TReadBack(const TDatabaseFile& database, std::uint64_t at) : database_(database), at_(at) {}
    std::size_t Read(std::span<std::byte> out) override {
        const std::size_t got = database_.ReadAt(at_, out);
        at_ += got;
        return got;
    }

private:
    const TDatabaseFile& database_;
    std::uint64_t at_;
};

constexpr std::uint32_t NoEntry = UINT32_MAX;
constexpr int ChunkBits = 15;
constexpr std::size_t ChunkEntries = std::size_t{1} << ChunkBits;

}  // namespace

struct TSignatureIndex::TData {
    // Twenty bytes a line: the index of a large database is mostly these.
    struct TEntry {
        std::uint32_t Mixed;  // the high bits of the anchor's mixed key
        std::uint32_t Line;
        std::uint32_t Next;  // the next entry of its bucket, an earlier line; NoEntry at the end
        std::array<std::uint32_t, 2> Filter;

        std::uint64_t FilterBits() const { return std::uint64_t{Filter[1]} << 32 | Filter[0]; }
    };
    // A line tried for every file, kept whole.
    struct TLoose {
        std::uint32_t Line;
        std::size_t Offset;  // in kept
        std::size_t Length;
    };

    // Anchored lines in line order, in chunks that never move, chained by bucket from the last.
    std::vector<std::unique_ptr<TEntry[]>> chunks;
    std::size_t anchoredCount = 0;
    std::vector<std::uint32_t> heads;
    int bucketBits = 0;
    std::vector<std::uint64_t> notes;  // where lines 1, 1 + NoteEvery, ... begin
    std::vector<TLoose> loose;         // in line order
    std::string kept;
    std::array<std::vector<std::size_t>, AnchorLengths.size()> anchorPlaces;
    std::size_t lines = 0;

    TEntry& Entry(std::size_t i) const { return chunks[i >> ChunkBits][i & (ChunkEntries - 1)]; }

    void AddAnchored(const TEntry& entry) {
        if ((anchoredCount & (ChunkEntries - 1)) == 0)
            chunks.push_back(std::make_unique_for_overwrite<TEntry[]>(ChunkEntries));
        Entry(anchoredCount++) = entry;
    }

    std::size_t Bucket(std::uint32_t mixed) const {
        return static_cast<std::size_t>(mixed >> (32 - bucketBits));
    }

    // Chains each bucket's lines, the latest first: one pass in line order, no entry moved.
    void BuildBuckets() {
        bucketBits = std::clamp(static_cast<int>(std::bit_width(anchoredCount)) - 1, 4, 32);
        heads.assign(std::size_t{1} << bucketBits, NoEntry);
        for (std::size_t i = 0; i < anchoredCount; ++i) {
            TEntry& entry = Entry(i);
            std::uint32_t& head = heads[Bucket(entry.Mixed)];
            entry.Next = head;
            head = static_cast<std::uint32_t>(i);
        }
    }

    // What one identification works with: the bytes at the entry point, and their text, made when
    // a line first needs it.
    struct TQuery {
        TQuery(const TDatabaseFile& db, const TFileSource& file, std::uint32_t offset)
            : database(db) {
            ReadZeroFilled(file, offset, entry);
            for (std::size_t i = 0; i < FilterBytes; ++i)
                firstBytes = firstBytes << 8 | std::to_integer<std::uint64_t>(entry[i]);
        }
        const std::uint8_t* Bytes() const {
            return reinterpret_cast<const std::uint8_t*>(entry.data());
        }
        const std::string& HexText() {
            if (hexText.empty()) hexText = StrToHex(entry);
            return hexText;
        }

        const TDatabaseFile& database;
        // Read as the scan reads them, so that a file that cannot be read fails alike and every
        // line is judged against the same text.
        std::array<std::byte, EntryReadSize> entry{};
        std::uint64_t firstBytes = 0;
        std::string hexText;
    };

    // Judges a line's text by the scan's rules; on a match, sets name.
    static bool Matches(std::string_view text, TQuery& query, std::string& name) {
        const TEntryCut cut = CutEntry(text);
        if (!PatternMatches(cut, query.HexText())) return false;
        name = cut.EntryName;
        return true;
    }

    // Reads a line back from the database, from the note before it, and judges it. A database
    // changed since it was indexed reads back other text: judged as it is, such a line gives a
    // wrong answer at worst, never a read out of bounds.
    bool ReadBackMatches(std::uint32_t line, TQuery& query, std::string& name) const {
        const std::size_t note = (line - 1) / NoteEvery;
        TReadBack from(query.database, notes[note]);
        TDatabaseLineReader reader(from, ReadBackBlock);
        std::string_view text;
        for (std::size_t at = note * NoteEvery + 1; at <= line; ++at)
            if (!reader.NextText(text)) return false;
        return Matches(text, query, name);
    }

    // Calls onMatch(line, name) for every line that matches until it returns false; a line not
    // before `before()` is not looked at. Loose lines come in line order, the others in no order.
    template <typename Before, typename OnMatch>
    void Visit(TQuery& query, Before before, OnMatch onMatch) const {
        std::string name;
        for (const TLoose& line : loose) {
            if (line.Line >= before()) break;
            if (Matches(std::string_view(kept).substr(line.Offset, line.Length), query, name) &&
                !onMatch(line.Line, name))
                return;
        }
        if (anchoredCount == 0) return;
        // Every bucket first, then every chain's first entry, asked for ahead of use: the look-ups
        // of one file then wait on memory together rather than one after another.
        std::array<std::uint32_t, AnchorLengths.size() * EntryBytes> mixed;
        std::array<std::uint32_t, AnchorLengths.size() * EntryBytes> next;
        std::size_t count = 0;
        for (std::size_t kind = 0; kind < anchorPlaces.size(); ++kind) {
            for (const std::size_t at : anchorPlaces[kind]) {
                mixed[count] =
                    static_cast<std::uint32_t>(Mix(FileKey(kind, at, query.Bytes())) >> 32);
                __builtin_prefetch(&heads[Bucket(mixed[count])]);
                ++count;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            next[i] = heads[Bucket(mixed[i])];
            if (next[i] != NoEntry) __builtin_prefetch(&Entry(next[i]));
        }
        for (std::size_t i = 0; i < count; ++i) {
            for (std::uint32_t at = next[i]; at != NoEntry;) {
                const TEntry& entry = Entry(at);
                at = entry.Next;
                if (entry.Mixed != mixed[i] || entry.Line >= before() ||
                    !FilterAgrees(entry.FilterBits(), query.firstBytes))
                    continue;
                if (ReadBackMatches(entry.Line, query, name) && !onMatch(entry.Line, name)) return;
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
    std::array<std::bitset<EntryBytes>, AnchorLengths.size()> placeUsed;
    std::size_t memory = 0;

    TDatabaseLineReader reader(database);
    std::string_view text;
    std::uint64_t start = 0;
    while (reader.NextText(text, &start)) {
        // Line numbers are kept in 32 bits; a database with more lines is scanned instead.
        if (++data.lines == UINT32_MAX) return nullptr;
        if ((data.lines - 1) % NoteEvery == 0) {
            data.notes.push_back(start);
            memory += sizeof(std::uint64_t);
        }
        const std::string_view compared = CutEntry(text).Compared();
        std::uint64_t key = 0;
        std::uint64_t filter = 0;
        const TAnchorFound found = ChooseAnchor(compared, key);
        if (found == TAnchorFound::NeverMatches || !FilterOf(compared, filter)) continue;
        const auto line = static_cast<std::uint32_t>(data.lines);
        if (found == TAnchorFound::None) {
            data.loose.push_back({line, data.kept.size(), text.size()});
            data.kept.append(text);
            memory += sizeof(TData::TLoose) + text.size();
        } else {
            data.AddAnchored(
                {static_cast<std::uint32_t>(Mix(key) >> 32),
                 line,
                 NoEntry,
                 {static_cast<std::uint32_t>(filter), static_cast<std::uint32_t>(filter >> 32)}});
            placeUsed[static_cast<std::size_t>(key >> 42)]
                     [static_cast<std::size_t>((key >> 32) & 0x3FF)] = true;
            memory += sizeof(TData::TEntry) + sizeof(std::uint32_t);  // with its bucket's share
        }
        if (memory > memoryLimit) return nullptr;
    }
    for (std::size_t kind = 0; kind < placeUsed.size(); ++kind)
        for (std::size_t at = 0; at < EntryBytes; ++at)
            if (placeUsed[kind][at]) data.anchorPlaces[kind].push_back(at);
    data.BuildBuckets();
    data.loose.shrink_to_fit();
    data.kept.shrink_to_fit();
    return index;
}

std::string TSignatureIndex::SignInfo(const TDatabaseFile& database, const TFileSource& file,
                                      std::uint32_t offset) const {
    TData::TQuery query(database, file, offset);
    std::uint32_t first = UINT32_MAX;
    std::string firstName;
    data_->Visit(
        query, [&first] { return first; },
        [&](std::uint32_t line, const std::string& name) {
            first = line;
            firstName = name;
            return true;  // an earlier line may still come
        });
    if (first == UINT32_MAX || firstName.empty()) return std::string(UnknownName);
    return firstName;
}

std::vector<TSignatureMatch> TSignatureIndex::Matches(const TDatabaseFile& database,
                                                      const TFileSource& file,
                                                      std::uint32_t offset) const {
    TData::TQuery query(database, file, offset);
    std::vector<TSignatureMatch> matches;
    data_->Visit(
        query, [] { return UINT32_MAX; },
        [&matches](std::uint32_t line, const std::string& name) {
            matches.push_back({line, name});
            return true;
        });
    // Lines come bucket by bucket; a line whose bucket another key shares may come twice.
    std::sort(matches.begin(), matches.end(),
              [](const TSignatureMatch& a, const TSignatureMatch& b) { return a.Line < b.Line; });
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    return matches;
}

std::size_t TSignatureIndex::Lines() const { return data_->lines; }

}  // namespace tarsik
