#include "inspection/signatures/SignatureIndex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>

#include "inspection/signatures/PatternAlphabet.h"
#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

// Asks for the memory at `at` ahead of use, where the compiler can; elsewhere it does nothing. A
// hint to the processor, not a call to the system: bench_signatures' index batches take about a
// quarter longer without it.
inline void Prefetch(const void* at) {
#if defined(__has_builtin)
#if __has_builtin(__builtin_prefetch)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
#else
    (void)at;
#endif
}

// The bytes at the entry point that a pattern can reach: MaxLineLength - 1 digits at most.
constexpr std::size_t EntryBytes = (MaxLineLength + 1) / 2;

// An anchor is at most this many bytes long.
constexpr std::size_t MaxAnchorLength = 4;

// Each character of a pattern: its digit's value, Wild for the wildcard, Bad for what no
// hexadecimal text holds (a line with one can never match).
constexpr std::int8_t Wild = -1;
constexpr std::int8_t Bad = -2;
constexpr std::array<std::int8_t, 256> DigitOf = [] {
    std::array<std::int8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        const auto value = PatternDigitValue(static_cast<char>(c));
        table[c] = value ? static_cast<std::int8_t>(*value) : Bad;
    }
    table[static_cast<unsigned char>(PatternWildcard)] = Wild;
    return table;
}();

// A run of whole fixed bytes of a line, or the same bytes of a file, at a position: what lines
// are looked up by. Its key is made here and only here.
struct TAnchor {
    std::size_t Length = 0;  // 1 to MaxAnchorLength bytes
    std::size_t At = 0;      // the first byte's distance from the entry point
    std::uint32_t Value = 0;

    std::uint64_t Key() const {
        return std::uint64_t{Length} << 48 | std::uint64_t{At} << 32 | std::uint64_t{Value};
    }
};

// Spreads a key over all 64 bits; the high 32 choose a bucket and tell keys apart within it.
std::uint64_t Mix(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDu;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53u;
    key ^= key >> 33;
    return key;
}

// Eight bytes of a pattern beside its anchor, digit by digit: the digits in a 64-bit value, the
// first digit highest, and a bit for each digit the pattern fixes (bit i for digit i).
constexpr std::size_t WindowBytes = 8;
constexpr std::size_t WindowDigits = 2 * WindowBytes;

// The mask bits of eight digits spread to a nibble each, the first digit highest.
constexpr std::array<std::uint32_t, 256> NibblesOf = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::size_t bits = 0; bits < table.size(); ++bits)
        for (std::size_t i = 0; i < 8; ++i)
            if ((bits >> i & 1) != 0) table[bits] |= std::uint32_t{0xF} << (28 - 4 * i);
    return table;
}();

std::uint64_t WindowMask(std::uint16_t fixed) {
    return std::uint64_t{NibblesOf[fixed & 0xFF]} << 32 | NibblesOf[fixed >> 8];
}

// Bytes that x86 code holds at many places (zeros and all-ones of addresses and immediates,
// calls, jumps, returns, the usual moves, pushes and padding): an anchor made of them tells little.
constexpr std::array<bool, 256> Common = [] {
    std::array<bool, 256> table{};
    for (const int byte : {0x00, 0xFF, 0xE8, 0xE9, 0xC3, 0x8B, 0x89, 0x55, 0x90, 0xCC,
                           0xEB, 0x6A, 0x68, 0x50, 0x83, 0x74, 0x75, 0x0F, 0x85, 0xC0})
        table[static_cast<std::size_t>(byte)] = true;
    return table;
}();

// The characters of text, at most WindowDigits, that are not the wildcard; a character no
// hexadecimal text holds counts as fixed here, and is then kept as open. Counted eight at a time:
// this runs up to three times for every line of the database.
std::size_t NonWildcards(std::string_view text) {
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
    std::size_t count = 0;
    while (text.size() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data(), sizeof word);
        // A byte of x is zero exactly where text holds the wildcard; its high bit is set in y
        // exactly where it is not.
        const std::uint64_t x = word ^ (Ones * static_cast<unsigned char>(PatternWildcard));
        const std::uint64_t y = ((x & Low7) + Low7) | x;
        // The high bits moved to the bytes' low bits and summed into the top byte: a popcount
        // without an instruction every target has.
        count += static_cast<std::size_t>(((y & ~Low7) >> 7) * Ones >> 56);
        text.remove_prefix(8);
    }
    for (const char c : text) count += c != PatternWildcard;
    return count;
}

// How far past a full anchor a better one is looked for.
constexpr std::size_t LookFurther = 8;

// What a line keeps in the table, worked out from its compared part.
struct TLineKey {
    TAnchor Anchor;
    std::size_t WindowAt = 0;
    std::uint64_t WindowValue = 0;
    std::uint16_t WindowFixed = 0;
};

enum class TLineKind { Anchored, Loose, NeverMatches };

// The anchor of a line: the most telling run of up to four whole fixed bytes it has, taken from
// its longest runs (a line's longest run is most often bytes that little code and few other lines
// hold, where its last run is often a lone opcode byte that code holds at many places): the
// longest, and of those the one with the fewest common bytes; of equally telling places, one that
// other lines' anchors already use, or failing that one at a multiple of four, so that a file
// needs few look-ups. Beside it the window: the eight bytes after the anchor, before it or at the
// start, whichever fixes most digits the anchor does not. usedPlaces[length - 1] tells the places
// in use so far.
// About how many lines have each anchor so far: counted by the anchor's hash, so that anchors
// whose hashes meet count together, which only makes a key look more crowded than it is. Counted
// only in a database of some size, from its first lines on: a small one has no crowds worth the
// table.
class TCrowds {
public:
    static constexpr std::size_t From = 4096;  // lines
    static constexpr std::size_t Memory = sizeof(std::uint16_t) << 16;

    void Start() { counts_.assign(std::size_t{1} << Bits, 0); }
    bool Counting() const { return !counts_.empty(); }
    std::uint16_t& operator[](const TAnchor& anchor) {
        return counts_[static_cast<std::size_t>(Mix(anchor.Key()) >> (64 - Bits))];
    }

private:
    static constexpr int Bits = 16;
    std::vector<std::uint16_t> counts_;
};
// An anchor this many lines have already is worth trading for a less common one.
constexpr std::uint16_t Crowded = 64;

TLineKind KeyOf(std::string_view compared,
                const std::array<std::bitset<EntryBytes>, MaxAnchorLength>& usedPlaces,
                TCrowds& crowds, TLineKey& key) {
    const auto digit = [&compared](std::size_t i) {
        return DigitOf[static_cast<unsigned char>(compared[i])];
    };
    // Only bytes with both digits in the compared part are whole; an odd last digit never is.
    const std::size_t bytes = compared.size() / 2;
    const auto byteAt = [&digit](std::size_t j) {
        return static_cast<std::uint32_t>(digit(2 * j)) << 4 |
               static_cast<std::uint32_t>(digit(2 * j + 1));
    };
    // One pass, bytes and the windows that end at them: this runs for every line of the database.
    TAnchor& anchor = key.Anchor;
    std::size_t bestCommon = 0;
    std::size_t bestRank = 0;  // the lower the better, among places equally telling
    std::size_t run = 0;
    std::size_t common = 0;  // common bytes in the window that ends at the current byte
    for (std::size_t j = 0; j < bytes; ++j) {
        // A full anchor found, a little further is worth looking for a better one, not the whole
        // line: this runs for every line of the database. (A line that can never match, with a
        // character past here that no hexadecimal text holds, is kept all the same: read back, it
        // is judged as the scan judges it.)
        if (anchor.Length == MaxAnchorLength &&
            ((bestCommon == 0 && bestRank <= 1) || j >= anchor.At + LookFurther))
            break;
        const std::int8_t high = digit(2 * j);
        const std::int8_t low = digit(2 * j + 1);
        if (high < 0 || low < 0) {
            if (high == Bad || low == Bad) return TLineKind::NeverMatches;
            run = 0;
            common = 0;
            continue;
        }
        ++run;
        common += Common[static_cast<std::size_t>(high) << 4 | static_cast<std::size_t>(low)];
        if (run > MaxAnchorLength) common -= Common[byteAt(j - MaxAnchorLength)];
        const std::size_t length = std::min(run, MaxAnchorLength);
        if (length < anchor.Length || (length == anchor.Length && common > bestCommon)) continue;
        const std::size_t at = j + 1 - length;
        const std::size_t rank = usedPlaces[length - 1][at] ? 0 : at % MaxAnchorLength == 0 ? 1 : 2;
        if (length > anchor.Length || common < bestCommon || rank < bestRank) {
            anchor.Length = length;
            anchor.At = at;
            bestCommon = common;
            bestRank = rank;
        }
    }
    if (anchor.Length == 0) return TLineKind::Loose;
    const auto valueAt = [&byteAt, &anchor](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < anchor.Length; ++i) value = value << 8 | byteAt(at + i);
        return value;
    };
    anchor.Value = valueAt(anchor.At);
    // Lines that share their first bytes, each of them common, share their anchor too: where the
    // one chosen is crowded, the least crowded of the line's runs of the same length is taken.
    if (crowds.Counting() && crowds[anchor] >= Crowded) {
        std::uint16_t fewest = crowds[anchor];
        for (std::size_t j = 0, fixedRun = 0; j < bytes && fewest >= Crowded; ++j) {
            fixedRun = digit(2 * j) >= 0 && digit(2 * j + 1) >= 0 ? fixedRun + 1 : 0;
            if (fixedRun < anchor.Length) continue;
            const std::size_t at = j + 1 - anchor.Length;
            const TAnchor other{anchor.Length, at, valueAt(at)};
            if (crowds[other] < fewest) {
                fewest = crowds[other];
                anchor = other;
            }
        }
    }
    if (crowds.Counting()) {
        std::uint16_t& crowd = crowds[anchor];
        if (crowd < UINT16_MAX) ++crowd;
    }

    const std::size_t anchorFrom = 2 * anchor.At;
    const std::size_t anchorTo = 2 * (anchor.At + anchor.Length);
    const auto fixedBeyondAnchor = [&](std::size_t at) {
        const std::size_t from = std::min(2 * at, compared.size());
        const std::size_t to = std::min(from + WindowDigits, compared.size());
        // The anchor's digits are all fixed: those the window holds are taken off.
        const std::size_t overlap = std::max(std::min(to, anchorTo), std::max(from, anchorFrom)) -
                                    std::max(from, anchorFrom);
        return NonWildcards(compared.substr(from, to - from)) - overlap;
    };
    std::size_t best = 0;
    for (const std::size_t at :
         {anchor.At + anchor.Length, anchor.At >= WindowBytes ? anchor.At - WindowBytes : 0,
          std::size_t{0}}) {
        const std::size_t fixed = fixedBeyondAnchor(at);
        if (fixed > best) {
            best = fixed;
            key.WindowAt = at;
        }
        if (best >= WindowDigits - 4) break;  // telling enough
    }
    for (std::size_t i = 0; i < WindowDigits && 2 * key.WindowAt + i < compared.size(); ++i) {
        const std::int8_t value = digit(2 * key.WindowAt + i);
        if (value < 0) continue;
        key.WindowValue |= static_cast<std::uint64_t>(value) << (60 - 4 * i);
        key.WindowFixed = static_cast<std::uint16_t>(key.WindowFixed | 1u << i);
    }
    return TLineKind::Anchored;
}

// Where every this many lines begin is noted; a line is read back from the nearest note before it.
constexpr std::size_t NoteEvery = 16;
// Enough for the lines between two notes as they usually are.
constexpr std::size_t ReadBackBlock = 4096;

// The database from an offset on, up to another or to its end, read through positioned reads.
class TReadBack final : public TByteStream {
public:
    TReadBack(const TDatabaseFile& database, std::uint64_t at, std::uint64_t to = UINT64_MAX)
        : database_(database), at_(at), to_(to) {}
    std::size_t Read(std::span<std::byte> out) override {
        if (at_ >= to_) return 0;
        if (to_ - at_ < out.size()) out = out.first(static_cast<std::size_t>(to_ - at_));
        const std::size_t got = database_.ReadAt(at_, out);
        at_ += got;
        return got;
    }

private:
    const TDatabaseFile& database_;
    std::uint64_t at_;
    std::uint64_t to_;
};

// The work one file may cost, counted in bytes of the database a scan would read for the same
// time. A scan reads every byte and compares every line; the table is worth using only while it
// costs well under that, so a file whose look-ups would cost more is scanned instead, having
// spent at most an eighth of a scan's work on the table first (a floor aside).
constexpr std::uint64_t ScanShare = 8;
constexpr std::uint64_t VisitCost = 16;       // an entry of a bucket looked at
constexpr std::uint64_t ReadBackCost = 1024;  // a read of the database, on top of its bytes

class TBudget {
public:
    TBudget(std::uint64_t databaseBytes, std::uint64_t floor)
        : left_(databaseBytes / ScanShare + floor) {}
    // False once the work spent so far exceeds the budget.
    bool Spend(std::uint64_t work) {
        if (work > left_) {
            left_ = 0;
            return false;
        }
        left_ -= work;
        return true;
    }

private:
    std::uint64_t left_;
};

constexpr std::uint32_t NoLine = UINT32_MAX;
constexpr int ChunkBits = 15;
constexpr std::size_t ChunkEntries = std::size_t{1} << ChunkBits;

// The memory the index takes, told by the threads that read its parts in steps, so that they
// rarely wait on each other; refused for all once it is more than the limit.
class TSharedMemory {
public:
    static constexpr std::size_t Step = 64 * 1024;

    explicit TSharedMemory(std::size_t limit) : limit_(limit) {}
    // False once the index is refused.
    bool Take(std::size_t bytes) {
        if (used_.fetch_add(bytes, std::memory_order_relaxed) + bytes > limit_) Refuse();
        return !Refused();
    }
    void Refuse() { refused_.store(true, std::memory_order_relaxed); }
    bool Refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    std::atomic<bool> refused_{false};
};

// The database's size, found by positioned reads, which tell only whether a byte is there.
std::uint64_t SizeOf(const TDatabaseFile& database) {
    std::byte probe{};
    const auto holds = [&](std::uint64_t size) {
        return size == 0 || database.ReadAt(size - 1, std::span(&probe, 1)) == 1;
    };
    std::uint64_t below = 0;         // a size the database reaches
    std::uint64_t above = 1u << 20;  // one it may not
    while (above < UINT64_MAX / 4 && holds(above)) {
        below = above;
        above *= 2;
    }
    while (above - below > 1) {
        const std::uint64_t middle = below + (above - below) / 2;
        (holds(middle) ? below : above) = middle;
    }
    return below;
}

// Where each part of the database that threads read at once begins: at line starts that share
// it out about evenly, one part for each thread, none smaller than the limits allow. A part
// begins after a line feed, where a line always begins.
std::vector<std::uint64_t> PartStarts(const TDatabaseFile& database,
                                      const TSignatureIndex::TLimits& limits) {
    std::vector<std::uint64_t> starts{0};
    const std::size_t threads = limits.RunParts ? limits.Threads : 1;
    if (threads < 2) return starts;
    const std::uint64_t size = SizeOf(database);
    const std::uint64_t parts =
        std::min<std::uint64_t>(threads, size / std::max<std::uint64_t>(limits.PartBytes, 1));
    std::array<std::byte, 4096> block;
    for (std::uint64_t p = 1; p < parts; ++p) {
        std::uint64_t at = std::max(starts.back(), size / parts * p);
        // The first line feed at or after the byte before: the line start at or after `at`.
        for (std::uint64_t from = at - 1;;) {
            const std::size_t got = database.ReadAt(from, block);
            const auto* found = static_cast<const std::byte*>(std::memchr(block.data(), '\n', got));
            if (found != nullptr) {
                at = from + static_cast<std::uint64_t>(found - block.data()) + 1;
                break;
            }
            if (got == 0) {
                at = std::max(from, at);
                break;
            }
            from += got;
        }
        starts.push_back(at);
    }
    return starts;
}

}  // namespace

struct TSignatureIndex::TData {
    // Twenty bytes a line: the index of a large database is mostly these.
    struct TEntry {
        std::uint32_t Mixed;  // the high bits of the anchor's mixed key
        std::uint32_t Line;
        std::uint16_t WindowAt;
        std::uint16_t WindowFixed;
        std::array<std::uint32_t, 2> WindowValue;  // low half first
    };
    // A line tried for every file, kept whole.
    struct TLoose {
        std::uint32_t Line;
        std::size_t Offset;  // in kept
        std::size_t Length;
    };

    // A stretch of the database read on a thread of its own, its lines numbered from 1 within it.
    struct TPart {
        std::uint64_t From = 0;  // where its first line begins in the database
        // Anchored lines in line order, in chunks that never move.
        std::vector<std::unique_ptr<TEntry[]>> chunks;
        std::size_t anchoredCount = 0;
        std::vector<std::uint64_t> notes;  // where its lines 1, 1 + NoteEvery, ... begin
        std::vector<TLoose> loose;         // in line order, their offsets in its own kept
        std::string kept;
        std::array<std::bitset<EntryBytes>, MaxAnchorLength> placeUsed;
        std::size_t lines = 0;
        std::uint64_t databaseBytes = 0;  // where its last line's text ends
        bool endedByCtrlZ = false;
        std::exception_ptr error;

        void AddAnchored(const TEntry& entry) {
            if ((anchoredCount & (ChunkEntries - 1)) == 0)
                chunks.push_back(std::make_unique_for_overwrite<TEntry[]>(ChunkEntries));
            chunks.back()[anchoredCount++ & (ChunkEntries - 1)] = entry;
        }
    };
    // Where a part's lines begin: its first line, and the note of that line.
    struct TPartStart {
        std::uint32_t FirstLine;
        std::size_t FirstNote;
    };

    std::unique_ptr<TDatabaseFile> database;
    std::uint64_t databaseBytes = 0;
    std::uint64_t workFloor = 0;
    std::size_t anchoredCount = 0;
    // The lines bucket by bucket, each bucket in line order, so that the lines a file may match
    // lie together; bucket b's lines are entries[starts[b]] to entries[starts[b + 1]].
    std::unique_ptr<TEntry[]> entries;
    std::vector<std::uint32_t> starts;
    int bucketBits = 0;
    std::vector<std::uint64_t> notes;    // the parts' notes, one part after another
    std::vector<TPartStart> partStarts;  // in line order
    std::vector<TLoose> loose;           // in line order
    std::string kept;
    // The places anchors of each length (index: length - 1) are at, in increasing order.
    std::array<std::vector<std::size_t>, MaxAnchorLength> anchorPlaces;
    std::size_t lines = 0;

    std::size_t Bucket(std::uint32_t mixed) const {
        return static_cast<std::size_t>(mixed >> (32 - bucketBits));
    }

    // Puts the parts' anchored lines in bucket order, numbered by their place in the whole
    // database (lineBase: the lines before each part): counted, then moved chunk by chunk, each
    // chunk let go as soon as it is moved, so that the two copies are never both held whole.
    void BuildBuckets(std::span<TPart> parts, std::span<const std::uint32_t> lineBase) {
        anchoredCount = 0;
        for (const TPart& part : parts) anchoredCount += part.anchoredCount;
        bucketBits = std::clamp(static_cast<int>(std::bit_width(anchoredCount)) - 1, 4, 31);
        const std::size_t buckets = std::size_t{1} << bucketBits;
        starts.assign(buckets + 1, 0);
        for (const TPart& part : parts)
            for (std::size_t i = 0; i < part.anchoredCount; ++i)
                ++starts[Bucket(part.chunks[i >> ChunkBits][i & (ChunkEntries - 1)].Mixed) + 1];
        for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
        // Each bucket's start serves as the place its next line goes; once all are placed, each
        // holds the next bucket's start, and moving them up one makes them starts again.
        entries = std::make_unique_for_overwrite<TEntry[]>(anchoredCount);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            TPart& part = parts[p];
            for (std::size_t i = 0; i < part.anchoredCount; ++i) {
                TEntry& entry = entries[starts[Bucket(
                    part.chunks[i >> ChunkBits][i & (ChunkEntries - 1)].Mixed)]++];
                entry = part.chunks[i >> ChunkBits][i & (ChunkEntries - 1)];
                entry.Line += lineBase[p];
                if ((i & (ChunkEntries - 1)) == ChunkEntries - 1)
                    part.chunks[i >> ChunkBits].reset();
            }
            part.chunks.clear();
            part.chunks.shrink_to_fit();
        }
        std::copy_backward(starts.begin(), starts.end() - 1, starts.end());
        starts[0] = 0;
    }

    // Reads a part's lines from stream, which holds the part alone. Stops early when the index
    // would take more memory than allowed; keeps what a read raises in part.error.
    static void ReadPart(TByteStream& stream, TPart& part, TSharedMemory& memory) {
        try {
            TCrowds crowds;
            std::size_t pending = 0;  // memory taken and not yet told
            TDatabaseLineReader reader(stream);
            std::string_view text;
            std::uint64_t start = 0;
            while (reader.NextText(text, &start)) {
                if (++part.lines == UINT32_MAX) return memory.Refuse();
                if (part.lines == TCrowds::From) {
                    crowds.Start();
                    pending += TCrowds::Memory;
                }
                if ((part.lines - 1) % NoteEvery == 0) {
                    part.notes.push_back(part.From + start);
                    pending += sizeof(std::uint64_t);
                }
                part.databaseBytes = part.From + start + text.size();
                TLineKey key;
                const TLineKind kind =
                    KeyOf(CutEntry(text).Compared(), part.placeUsed, crowds, key);
                if (kind == TLineKind::NeverMatches) continue;
                const auto line = static_cast<std::uint32_t>(part.lines);
                if (kind == TLineKind::Loose) {
                    part.loose.push_back({line, part.kept.size(), text.size()});
                    part.kept.append(text);
                    pending += sizeof(TLoose) + text.size();
                } else {
                    part.AddAnchored({static_cast<std::uint32_t>(Mix(key.Anchor.Key()) >> 32),
                                      line,
                                      static_cast<std::uint16_t>(key.WindowAt),
                                      key.WindowFixed,
                                      {static_cast<std::uint32_t>(key.WindowValue),
                                       static_cast<std::uint32_t>(key.WindowValue >> 32)}});
                    part.placeUsed[key.Anchor.Length - 1][key.Anchor.At] = true;
                    pending += sizeof(TEntry) + sizeof(std::uint32_t);  // with its bucket's share
                }
                if (pending >= TSharedMemory::Step) {
                    if (!memory.Take(pending)) return;
                    pending = 0;
                }
            }
            part.endedByCtrlZ = reader.EndedByCtrlZ();
            memory.Take(pending);
        } catch (...) {
            part.error = std::current_exception();
            memory.Refuse();
        }
    }

    // What one identification works with: the bytes at the entry point, and their text, made when
    // a line first needs it.
    struct TQuery {
        TQuery(const TFileSource& file, std::uint32_t offset, TQueryCost* costOut)
            : cost(costOut != nullptr ? *costOut : ownCost) {
            ReadZeroFilled(file, offset, entry);
            cost = {};
        }
        std::uint8_t Byte(std::size_t at) const { return std::to_integer<std::uint8_t>(entry[at]); }
        // The eight bytes from `at` on, digit by digit as a window holds a line's.
        std::uint64_t Window(std::size_t at) const {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < WindowBytes; ++i) value = value << 8 | Byte(at + i);
            return value;
        }
        const std::string& HexText() {
            if (hexText.empty()) hexText = StrToHex(entry);
            return hexText;
        }

        // Read as the scan reads them, so that a file that cannot be read fails alike and every
        // line is judged against the same text.
        std::array<std::byte, EntryReadSize> entry{};
        std::string hexText;
        TQueryCost ownCost;
        TQueryCost& cost;
    };

    // Judges a line's text by the scan's rules; on a match, sets name.
    static bool Matches(std::string_view text, TQuery& query, std::string& name) {
        const TEntryCut cut = CutEntry(text);
        if (!PatternMatches(cut, query.HexText())) return false;
        name = cut.EntryName;
        return true;
    }

    // Reads lines back from the database, asked for in increasing order: a line near the last one
    // is read on from there, any other from the note before it.
    class TLineReader {
    public:
        explicit TLineReader(const TData& data) : data_(data) {}

        // The text of a line, valid until the next call; false when the database no longer holds
        // it (it changed since it was indexed: judged as it now reads, a line gives a wrong answer
        // at worst, never a read out of bounds).
        bool Line(std::uint32_t line, std::string_view& text) {
            if (!reader_ || line <= at_ || line - at_ > NoteEvery) {
                const auto part =
                    std::upper_bound(
                        data_.partStarts.begin(), data_.partStarts.end(), line,
                        [](std::uint32_t l, const TPartStart& p) { return l < p.FirstLine; }) -
                    1;
                const std::size_t note = (line - part->FirstLine) / NoteEvery;
                reader_.reset();
                stream_ = std::make_unique<TReadBack>(*data_.database,
                                                      data_.notes[part->FirstNote + note]);
                reader_ = std::make_unique<TDatabaseLineReader>(*stream_, ReadBackBlock);
                at_ = static_cast<std::uint32_t>(part->FirstLine - 1 + note * NoteEvery);
                ++reads_;
            }
            for (; at_ < line; ++at_) {
                if (!reader_->NextText(text)) {
                    reader_.reset();
                    return false;
                }
            }
            return true;
        }
        // How many times reading started afresh.
        std::size_t Reads() const { return reads_; }

    private:
        const TData& data_;
        std::unique_ptr<TReadBack> stream_;
        std::unique_ptr<TDatabaseLineReader> reader_;
        std::uint32_t at_ = 0;  // the line last read
        std::size_t reads_ = 0;
    };

    // The first loose line that matches, from `from` on (an index into loose); loose.size() when
    // none does.
    std::size_t NextLooseMatch(std::size_t from, TQuery& query, std::string& name) const {
        for (; from < loose.size(); ++from) {
            const TLoose& line = loose[from];
            if (Matches(std::string_view(kept).substr(line.Offset, line.Length), query, name))
                break;
        }
        return from;
    }

    // The lines before `before` whose anchor and window the file holds, in increasing order. False
    // when they would cost more than the budget allows.
    bool Candidates(TQuery& query, std::uint32_t before, TBudget& budget,
                    std::vector<std::uint32_t>& found) const {
        if (anchoredCount == 0) return true;
        // Every bucket's bounds first, asked for ahead of use: the look-ups of one file then wait
        // on memory together rather than one after another.
        std::array<std::uint32_t, MaxAnchorLength * EntryBytes> mixed;
        std::size_t count = 0;
        for (std::size_t length = 1; length <= MaxAnchorLength; ++length) {
            for (const std::size_t at : anchorPlaces[length - 1]) {
                TAnchor anchor{length, at, 0};
                for (std::size_t i = 0; i < length; ++i)
                    anchor.Value = anchor.Value << 8 | query.Byte(at + i);
                mixed[count] = static_cast<std::uint32_t>(Mix(anchor.Key()) >> 32);
                Prefetch(&starts[Bucket(mixed[count])]);
                ++count;
            }
        }
        // What the buckets hold is known before any line is looked at: a file whose buckets are
        // crowded beyond the budget is scanned at once.
        std::uint64_t lookedAt = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bucket = Bucket(mixed[i]);
            lookedAt += starts[bucket + 1] - starts[bucket];
            Prefetch(entries.get() + starts[bucket]);
        }
        if (!budget.Spend(lookedAt * VisitCost)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bucket = Bucket(mixed[i]);
            for (std::size_t at = starts[bucket]; at < starts[bucket + 1]; ++at) {
                const TEntry& entry = entries[at];
                if (entry.Line >= before) break;  // the rest come later still
                if (entry.Mixed != mixed[i]) continue;
                ++query.cost.Candidates;
                const std::uint64_t value =
                    std::uint64_t{entry.WindowValue[1]} << 32 | entry.WindowValue[0];
                if (((query.Window(entry.WindowAt) ^ value) & WindowMask(entry.WindowFixed)) != 0)
                    continue;
                if (!budget.Spend(ReadBackCost)) return false;
                found.push_back(entry.Line);
            }
        }
        // A line whose bucket another of the file's keys shares comes twice.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return true;
    }

    // Reads the candidates back in order and calls onMatch(line, name) for each that matches, until
    // it returns false. False when reading them back would cost more than the budget allows.
    template <typename OnMatch>
    bool ReadBack(TQuery& query, const std::vector<std::uint32_t>& candidates, TBudget& budget,
                  OnMatch onMatch) const {
        TLineReader reader(*this);
        std::string name;
        for (const std::uint32_t line : candidates) {
            std::string_view text;
            const std::size_t reads = reader.Reads();
            const bool found = reader.Line(line, text);
            if (reader.Reads() != reads) {
                ++query.cost.ReadBacks;
                if (!budget.Spend(ReadBackBlock)) return false;
            }
            if (found && Matches(text, query, name) && !onMatch(line, name)) break;
        }
        return true;
    }

    // The database from its start, for a file the table would answer more slowly than a scan.
    template <typename ScanWith>
    auto Scan(TQuery& query, ScanWith scanWith) const {
        query.cost.Scanned = true;
        TReadBack whole(*database, 0);
        return scanWith(whole);
    }
};

TSignatureIndex::TSignatureIndex() : data_(std::make_unique<TData>()) {}
TSignatureIndex::~TSignatureIndex() = default;

std::unique_ptr<TSignatureIndex> TSignatureIndex::Read(std::unique_ptr<TDatabaseFile> database,
                                                       const TLimits& limits) {
    std::unique_ptr<TSignatureIndex> index(new TSignatureIndex());
    TData& data = *index->data_;
    data.workFloor = limits.WorkFloor;

    const std::vector<std::uint64_t> from = PartStarts(*database, limits);
    std::vector<TData::TPart> parts(from.size());
    TSharedMemory memory(limits.Memory);
    if (parts.size() == 1) {
        TData::ReadPart(*database, parts[0], memory);
    } else {
        limits.RunParts(parts.size(), [&](std::size_t p) {
            parts[p].From = from[p];
            TReadBack stream(*database, from[p], p + 1 < from.size() ? from[p + 1] : UINT64_MAX);
            TData::ReadPart(stream, parts[p], memory);
        });
    }

    // A Ctrl-Z where a line begins ends the database: the parts after it are not part of it.
    std::size_t kept = 0;
    while (kept < parts.size() && !parts[kept++].endedByCtrlZ) {
    }
    std::vector<std::uint32_t> lineBase(kept);
    for (std::size_t p = 0; p < kept; ++p) {
        TData::TPart& part = parts[p];
        if (part.error) std::rethrow_exception(part.error);
        // Line numbers are kept in 32 bits; a database with more lines is scanned instead.
        if (part.lines >= UINT32_MAX - data.lines) return nullptr;
        lineBase[p] = static_cast<std::uint32_t>(data.lines);
        if (part.lines != 0) {
            data.partStarts.push_back({lineBase[p] + 1, data.notes.size()});
            data.databaseBytes = part.databaseBytes;
        }
        data.lines += part.lines;
        data.notes.insert(data.notes.end(), part.notes.begin(), part.notes.end());
        for (const TData::TLoose& line : part.loose)
            data.loose.push_back(
                {line.Line + lineBase[p], data.kept.size() + line.Offset, line.Length});
        data.kept += part.kept;
        for (std::size_t length = 1; length <= MaxAnchorLength; ++length)
            parts[0].placeUsed[length - 1] |= part.placeUsed[length - 1];
    }
    if (memory.Refused()) return nullptr;
    for (std::size_t length = 1; length <= MaxAnchorLength; ++length)
        for (std::size_t at = 0; at < EntryBytes; ++at)
            if (parts[0].placeUsed[length - 1][at]) data.anchorPlaces[length - 1].push_back(at);
    data.BuildBuckets(std::span(parts).first(kept), lineBase);
    data.loose.shrink_to_fit();
    data.kept.shrink_to_fit();
    data.database = std::move(database);
    return index;
}

std::optional<TSignatureMatch> TSignatureIndex::FirstMatch(const TFileSource& file,
                                                           std::uint32_t offset,
                                                           TQueryCost* cost) const {
    const TData& data = *data_;
    TData::TQuery query(file, offset, cost);
    std::string looseName;
    const std::size_t looseAt = data.NextLooseMatch(0, query, looseName);
    // No line after the first loose line that matches can be the first match.
    const std::uint32_t before = looseAt < data.loose.size() ? data.loose[looseAt].Line : NoLine;
    TBudget budget(data.databaseBytes, data.workFloor);
    std::vector<std::uint32_t> candidates;
    std::optional<TSignatureMatch> first;
    if (!data.Candidates(query, before, budget, candidates) ||
        !data.ReadBack(query, candidates, budget,
                       [&](std::uint32_t line, const std::string& matched) {
                           first = TSignatureMatch{line, matched};
                           return false;
                       })) {
        return data.Scan(query,
                         [&](TByteStream& whole) { return FirstSignMatch(whole, file, offset); });
    }
    if (!first && looseAt < data.loose.size()) first = TSignatureMatch{before, looseName};
    return first;
}

std::string TSignatureIndex::SignInfo(const TFileSource& file, std::uint32_t offset,
                                      TQueryCost* cost) const {
    const std::optional<TSignatureMatch> first = FirstMatch(file, offset, cost);
    return IdentificationOf(first ? std::span(&*first, 1) : std::span<const TSignatureMatch>());
}

std::vector<TSignatureMatch> TSignatureIndex::Matches(const TFileSource& file, std::uint32_t offset,
                                                      TQueryCost* cost) const {
    const TData& data = *data_;
    TData::TQuery query(file, offset, cost);
    std::vector<TSignatureMatch> matches;
    TBudget budget(data.databaseBytes, data.workFloor);
    std::vector<std::uint32_t> candidates;
    if (!data.Candidates(query, NoLine, budget, candidates) ||
        !data.ReadBack(query, candidates, budget, [&](std::uint32_t line, const std::string& name) {
            matches.push_back({line, name});
            return true;
        })) {
        return data.Scan(query,
                         [&](TByteStream& whole) { return SignMatches(whole, file, offset); });
    }
    std::string name;
    for (std::size_t at = data.NextLooseMatch(0, query, name); at < data.loose.size();
         at = data.NextLooseMatch(at + 1, query, name))
        matches.push_back({data.loose[at].Line, name});
    std::sort(matches.begin(), matches.end(),
              [](const TSignatureMatch& a, const TSignatureMatch& b) { return a.Line < b.Line; });
    return matches;
}

std::size_t TSignatureIndex::Lines() const { return data_->lines; }

std::string IndexedSignInfo(TIndexSequence indexes, const TFileSource& file, std::uint32_t offset) {
    for (const TSignatureIndex* index : indexes) {
        if (index == nullptr) continue;
        if (const std::optional<TSignatureMatch> first = index->FirstMatch(file, offset))
            return IdentificationOf(std::span(&*first, 1));
    }
    return std::string(UnknownName);
}

std::vector<TSignatureMatch> IndexedMatches(TIndexSequence indexes, const TFileSource& file,
                                            std::uint32_t offset) {
    std::vector<TSignatureMatch> matches;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (indexes[i] == nullptr) continue;
        for (TSignatureMatch& match : indexes[i]->Matches(file, offset)) {
            match.Database = i;
            matches.push_back(std::move(match));
        }
    }
    return matches;
}

}  // namespace tarsik
