#include "inspection/signatures/Signatures.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

constexpr char CtrlZ = 26;

// A position found by find, counted from 1, or 0 when there is none.
std::ptrdiff_t PosOf(std::size_t found) {
    return found == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(found) + 1;
}

// The substring from index (counting from 1) of count characters, clipped to text; an index below
// 1 counts as 1 and a count of 0 or less gives the empty text.
std::string_view Copy(std::string_view text, std::ptrdiff_t index, std::ptrdiff_t count) {
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    index = std::max<std::ptrdiff_t>(index, 1);
    // An empty cut still points into the line, so that callers may copy from it without care.
    if (count <= 0 || index > length) return text.substr(text.size());
    count = std::min(count, length - index + 1);
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// Appends the characters of [from, to) to line, which holds no zero byte: CRs dropped (a lone CR
// and the CR of a CR LF alike), at most MaxLineLength in all. False once the line is full.
bool Collect(TDatabaseLine& line, const char* from, const char* to) {
    while (from < to) {
        const auto* cr =
            static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(to - from)));
        const char* stop = cr != nullptr ? cr : to;
        const auto run = static_cast<std::size_t>(stop - from);
        const std::size_t room = MaxLineLength - line.Text.size();
        if (run > room) {
            line.Text.append(from, room);
            line.Truncated = true;
            return false;
        }
        line.Text.append(from, run);
        if (cr == nullptr) return true;
        from = cr + 1;
    }
    return true;
}

}  // namespace

struct TDatabaseLineReader::TState {
    TState(TByteStream& s, std::size_t size)
        : stream(s),
          blockSize(std::max<std::size_t>(size, 1)),
          block(std::make_unique_for_overwrite<char[]>(blockSize)) {}

    // Makes at least one byte available at pos; false at the physical end.
    bool Fill() {
        if (pos < end) return true;
        if (physicalEnd) return false;
        blockOffset += end;
        pos = 0;
        end = stream.Read(std::as_writable_bytes(std::span(block.get(), blockSize)));
        if (end == 0) physicalEnd = true;
        nextZero = FindZero(0);
        return end > 0;
    }

    // Zero bytes are rare, so they are looked for once per block rather than once per line.
    const char* FindZero(std::size_t from) const {
        return static_cast<const char*>(std::memchr(block.get() + from, 0, end - from));
    }

    // Reads the line that starts at pos (not at the end). With view set, a line that lies whole
    // in the block and needs no change but its break is returned as a view into the block;
    // otherwise it is collected into line.Text and text views that.
    void ReadLine(TDatabaseLine& line, std::string_view& text, bool view, std::uint64_t* start) {
        line.Text.clear();
        line.CutByZero = false;
        line.Truncated = false;
        bool collecting = true;
        bool atLineStart = true;
        if (start != nullptr && Fill()) *start = blockOffset + pos;
        while (Fill()) {
            const char* from = block.get() + pos;
            const char* to = block.get() + end;
            const auto* lf = static_cast<const char*>(
                std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
            const char* segmentEnd = lf != nullptr ? lf : to;
            const bool zeroHere = nextZero != nullptr && nextZero < segmentEnd;
            if (view && atLineStart && lf != nullptr && !zeroHere) {
                std::string_view whole(from, static_cast<std::size_t>(lf - from));
                if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
                if (whole.size() <= MaxLineLength && whole.find('\r') == std::string_view::npos) {
                    text = whole;
                    pos = static_cast<std::size_t>(lf - block.get()) + 1;
                    return;
                }
            }
            atLineStart = false;
            if (collecting) {
                collecting = Collect(line, from, zeroHere ? nextZero : segmentEnd);
                if (collecting && zeroHere) {
                    line.CutByZero = true;
                    collecting = false;
                }
            }
            if (lf != nullptr) {
                pos = static_cast<std::size_t>(lf - block.get()) + 1;
                if (zeroHere) nextZero = FindZero(pos);
                break;
            }
            pos = end;
        }
        text = line.Text;
    }

    TByteStream& stream;
    std::size_t blockSize;
    std::unique_ptr<char[]> block;
    std::uint64_t blockOffset = 0;  // of the block's first byte in the stream
    std::size_t pos = 0;
    std::size_t end = 0;
    const char* nextZero = nullptr;  // the first zero byte at or after pos in the block, if any
    bool physicalEnd = false;
    bool endedByCtrlZ = false;
    TDatabaseLine scratch;  // for NextText's lines that must be collected
};

TDatabaseLineReader::TDatabaseLineReader(TByteStream& stream, std::size_t blockSize)
    : state_(std::make_unique<TState>(stream, blockSize)) {}
TDatabaseLineReader::~TDatabaseLineReader() = default;

bool TDatabaseLineReader::AtEnd() {
    if (state_->endedByCtrlZ || !state_->Fill()) return true;
    if (state_->block[state_->pos] == CtrlZ) {
        state_->endedByCtrlZ = true;
        return true;
    }
    return false;
}

bool TDatabaseLineReader::Next(TDatabaseLine& line) {
    if (AtEnd()) {
        line = {};
        return false;
    }
    std::string_view text;
    state_->ReadLine(line, text, false, nullptr);
    return true;
}

bool TDatabaseLineReader::NextText(std::string_view& text, std::uint64_t* start) {
    if (AtEnd()) return false;
    state_->ReadLine(state_->scratch, text, true, start);
    return true;
}

bool TDatabaseLineReader::EndedByCtrlZ() const { return state_->endedByCtrlZ; }

TEntryCut CutEntry(std::string_view line) {
    TEntryCut cut;
    cut.OpenBracket = line.find('[');
    cut.EqualsSign = line.find('=');
    cut.CloseBracket = line.find(']');
    const std::ptrdiff_t lb = PosOf(cut.OpenBracket);
    const std::ptrdiff_t eq = PosOf(cut.EqualsSign);
    const std::ptrdiff_t rb = PosOf(cut.CloseBracket);
    // Existing databases rely on these lengths as they stand: the pattern runs to the end of the
    // line, so anything after "]" joins the compared part, and blanks before "[" shift the name.
    cut.PatternText = Copy(line, eq + 1, rb - 1);
    cut.K = static_cast<std::ptrdiff_t>(cut.PatternText.size()) - 1;
    cut.EntryName = Copy(line, lb + 1, eq - 2);
    return cut;
}

bool PatternMatches(const TEntryCut& cut, std::string_view hexText,
                    const std::function<void()>& eachStep) {
    if (cut.PatternText.empty()) return true;
    const std::string_view pattern = cut.PatternText;
    for (std::ptrdiff_t i = 0; i <= cut.K; ++i) {
        if (eachStep) eachStep();
        if (i == 0) continue;
        const auto at = static_cast<std::size_t>(i - 1);
        const char wanted = pattern[at];
        if (wanted != ':' && (at >= hexText.size() || wanted != hexText[at])) return false;
    }
    return true;
}

namespace {

enum class TScanEnd { Ended, Stopped, Left };

// The scan of one database against hexText, the bytes at the entry point: calls
// onMatch(lineNo, name) for each line that matches, in order, until it returns false (Left).
// Stopped when control stopped the scan.
template <typename OnMatch>
TScanEnd ScanLines(TByteStream& database, std::string_view hexText, const TScanControl& control,
                   OnMatch onMatch) {
    // A stop can only be asked for from inside the event loop, and a line's compare is at most
    // MaxLineLength steps, so asking at each line start is prompt and spares a call per digit.
    const auto stopRequested = [&control] {
        return control.StopRequested && control.StopRequested();
    };

    TDatabaseLineReader reader(database);
    std::size_t lineNo = 0;
    while (!reader.AtEnd()) {
        if (control.ProcessMessages) control.ProcessMessages();
        if (stopRequested()) return TScanEnd::Stopped;
        std::string_view text;
        reader.NextText(text);
        ++lineNo;
        const TEntryCut cut = CutEntry(text);
        const bool matched = PatternMatches(cut, hexText, control.ProcessMessages);
        if (matched) {
            if (stopRequested()) return TScanEnd::Stopped;
            if (!onMatch(lineNo, cut.EntryName)) return TScanEnd::Left;
        }
    }
    return TScanEnd::Ended;
}

// The scan of a sequence of databases: calls onMatch(database, lineNo, name) for each line that
// matches, in sequence order, until it returns false. False when control stopped the scan.
template <typename OnMatch>
bool Scan(TDatabaseSequence databases, const TFileSource& file, std::uint32_t offset,
          const TScanControl& control, OnMatch onMatch) {
    // Every line compares against the same bytes, so they are read and converted once.
    std::array<std::byte, EntryReadSize> readBuffer{};
    ReadZeroFilled(file, offset, readBuffer);
    const std::string hexText = StrToHex(readBuffer);

    for (std::size_t i = 0; i < databases.size(); ++i) {
        if (databases[i] == nullptr) continue;
        const TScanEnd end = ScanLines(
            *databases[i], hexText, control,
            [&](std::size_t lineNo, std::string_view name) { return onMatch(i, lineNo, name); });
        if (end == TScanEnd::Stopped) return false;
        if (end == TScanEnd::Left) break;
    }
    return true;
}

}  // namespace

std::optional<std::string> SignInfo(TDatabaseSequence databases, const TFileSource& file,
                                    std::uint32_t offset, const TScanControl& control) {
    std::string name(UnknownName);
    const bool finished = Scan(databases, file, offset, control,
                               [&name](std::size_t, std::size_t, std::string_view entryName) {
                                   if (!entryName.empty()) name = entryName;
                                   return false;
                               });
    if (!finished) return std::nullopt;
    return name;
}

std::optional<std::string> SignInfo(TByteStream& database, const TFileSource& file,
                                    std::uint32_t offset, const TScanControl& control) {
    TByteStream* const one[] = {&database};
    return SignInfo(one, file, offset, control);
}

std::vector<TSignatureMatch> SignMatches(TDatabaseSequence databases, const TFileSource& file,
                                         std::uint32_t offset) {
    std::vector<TSignatureMatch> matches;
    Scan(databases, file, offset, {},
         [&matches](std::size_t database, std::size_t lineNo, std::string_view name) {
             matches.push_back({lineNo, std::string(name), database});
             return true;
         });
    return matches;
}

std::vector<TSignatureMatch> SignMatches(TByteStream& database, const TFileSource& file,
                                         std::uint32_t offset) {
    TByteStream* const one[] = {&database};
    return SignMatches(one, file, offset);
}

std::optional<TSignatureMatch> FirstSignMatch(TByteStream& database, const TFileSource& file,
                                              std::uint32_t offset) {
    std::optional<TSignatureMatch> first;
    TByteStream* const one[] = {&database};
    Scan(one, file, offset, {}, [&first](std::size_t, std::size_t lineNo, std::string_view name) {
        first = TSignatureMatch{lineNo, std::string(name)};
        return false;
    });
    return first;
}

std::string IdentificationOf(std::span<const TSignatureMatch> matches) {
    if (matches.empty() || matches.front().Name.empty()) return std::string(UnknownName);
    return matches.front().Name;
}

}  // namespace tarsik
