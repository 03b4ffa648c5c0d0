#include "inspection/strings/Strings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "inspection/image/FileRegions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarsik {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Upper(text[i]) != Upper(prefix[i])) return false;
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (StartsWithNoCase(text.substr(i), part)) return true;
    return false;
}

bool IsUrl(std::string_view text) {
    for (std::size_t at = text.find("://"); at != std::string_view::npos;
         at = text.find("://", at + 1)) {
        std::size_t start = at;
        while (start > 0 &&
               (IsLetter(text[start - 1]) || IsDigit(text[start - 1]) || text[start - 1] == '+' ||
                text[start - 1] == '-' || text[start - 1] == '.'))
            --start;
        while (start < at && !IsLetter(text[start])) ++start;
        if (at - start >= 2 && at + 3 < text.size() && text[at + 3] != ' ') return true;
    }
    return false;
}

bool IsDomainChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.'; }

bool IsEmail(std::string_view text) {
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        if (at == 0) continue;
        const char before = text[at - 1];
        if (!(IsLetter(before) || IsDigit(before) || before == '_' || before == '.' ||
              before == '-' || before == '+'))
            continue;
        std::size_t end = at + 1;
        while (end < text.size() && IsDomainChar(text[end])) ++end;
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        const std::size_t dot = domain.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view top = domain.substr(dot + 1);
        if (top.size() >= 2 && std::all_of(top.begin(), top.end(), IsLetter)) return true;
    }
    return false;
}

bool IsGuid(std::string_view text) {
    constexpr std::array<std::size_t, 5> Groups = {8, 4, 4, 4, 12};
    for (std::size_t start = 0; start + 36 <= text.size(); ++start) {
        std::size_t at = start;
        bool whole = true;
        for (std::size_t g = 0; g < Groups.size() && whole; ++g) {
            for (std::size_t i = 0; i < Groups[g]; ++i, ++at)
                if (!IsHex(text[at])) {
                    whole = false;
                    break;
                }
            if (whole && g + 1 < Groups.size()) whole = text[at++] == '-';
        }
        // Not part of a longer run of hexadecimal digits.
        if (whole && (start == 0 || !IsHex(text[start - 1])) &&
            (at == text.size() || !IsHex(text[at])))
            return true;
    }
    return false;
}

bool IsIpAddress(std::string_view text) {
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!IsDigit(text[start]) ||
            (start > 0 && (IsDigit(text[start - 1]) || text[start - 1] == '.')))
            continue;
        std::size_t at = start;
        bool whole = true;
        for (int part = 0; part < 4 && whole; ++part) {
            unsigned value = 0;
            std::size_t digits = 0;
            while (at < text.size() && IsDigit(text[at]) && digits < 4) {
                value = value * 10 + static_cast<unsigned>(text[at] - '0');
                ++at;
                ++digits;
            }
            whole = digits >= 1 && digits <= 3 && value <= 255;
            if (whole && part < 3) whole = at < text.size() && text[at++] == '.';
        }
        if (whole && (at == text.size() || (!IsDigit(text[at]) && text[at] != '.'))) return true;
    }
    return false;
}

bool IsRegistryKey(std::string_view text) {
    for (const std::string_view root :
         {"HKEY_", "HKLM\\", "HKCU\\", "HKCR\\", "HKU\\", "HKLM:", "HKCU:", "\\REGISTRY\\"})
        if (StartsWithNoCase(text, root)) return true;
    return ContainsNoCase(text, "SOFTWARE\\") || ContainsNoCase(text, "CurrentControlSet\\") ||
           ContainsNoCase(text, "HKEY_LOCAL_MACHINE") || ContainsNoCase(text, "HKEY_CURRENT_USER");
}

bool IsFilePath(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (IsLetter(text[i]) && text[i + 1] == ':' &&
            (text[i + 2] == '\\' || text[i + 2] == '/') && (i == 0 || !IsLetter(text[i - 1])))
            return true;
    if (text.starts_with("\\\\") || text.starts_with("%") || text.starts_with(".\\") ||
        text.starts_with("..\\"))
        return text.find('\\') != std::string_view::npos && text.size() > 3;
    // A file name: something, a dot and an extension programs load or run.
    static constexpr std::array<std::string_view, 20> Extensions = {
        ".exe", ".dll", ".sys", ".bat", ".cmd", ".ps1", ".vbs", ".js",  ".scr", ".ocx",
        ".cpl", ".drv", ".lnk", ".ini", ".inf", ".msi", ".pdb", ".tmp", ".dat", ".log"};
    std::string_view last = text;
    if (const std::size_t space = text.find_last_of(" \"'"); space != std::string_view::npos)
        last = text.substr(space + 1);
    for (const std::string_view extension : Extensions)
        if (last.size() > extension.size() &&
            StartsWithNoCase(last.substr(last.size() - extension.size()), extension) &&
            last[last.size() - extension.size() - 1] != '.')
            return true;
    return false;
}

// Functions of the Windows API that a reader of strings looks for, without their A/W endings;
// sorted.
constexpr std::array<std::string_view, 96> ApiNames = {"AdjustTokenPrivileges",
                                                       "CallNextHookEx",
                                                       "CheckRemoteDebuggerPresent",
                                                       "CloseHandle",
                                                       "CoCreateInstance",
                                                       "ConnectNamedPipe",
                                                       "CreateFile",
                                                       "CreateFileMapping",
                                                       "CreateMutex",
                                                       "CreateNamedPipe",
                                                       "CreatePipe",
                                                       "CreateProcess",
                                                       "CreateProcessAsUser",
                                                       "CreateRemoteThread",
                                                       "CreateService",
                                                       "CreateThread",
                                                       "CreateToolhelp32Snapshot",
                                                       "CryptAcquireContext",
                                                       "CryptDecrypt",
                                                       "CryptEncrypt",
                                                       "DeleteFile",
                                                       "DeviceIoControl",
                                                       "ExitProcess",
                                                       "ExitThread",
                                                       "FindFirstFile",
                                                       "FindNextFile",
                                                       "FindResource",
                                                       "FindWindow",
                                                       "FreeLibrary",
                                                       "GetAsyncKeyState",
                                                       "GetCommandLine",
                                                       "GetComputerName",
                                                       "GetCurrentProcess",
                                                       "GetCurrentProcessId",
                                                       "GetCurrentThreadId",
                                                       "GetForegroundWindow",
                                                       "GetKeyState",
                                                       "GetModuleFileName",
                                                       "GetModuleHandle",
                                                       "GetProcAddress",
                                                       "GetStartupInfo",
                                                       "GetSystemDirectory",
                                                       "GetTempPath",
                                                       "GetThreadContext",
                                                       "GetTickCount",
                                                       "GetUserName",
                                                       "GetVersionEx",
                                                       "GetWindowsDirectory",
                                                       "HeapAlloc",
                                                       "HeapFree",
                                                       "HttpOpenRequest",
                                                       "HttpSendRequest",
                                                       "InternetConnect",
                                                       "InternetOpen",
                                                       "InternetOpenUrl",
                                                       "InternetReadFile",
                                                       "IsDebuggerPresent",
                                                       "LoadLibrary",
                                                       "LoadResource",
                                                       "LockResource",
                                                       "MapViewOfFile",
                                                       "MessageBox",
                                                       "Module32First",
                                                       "Module32Next",
                                                       "NtQueryInformationProcess",
                                                       "NtUnmapViewOfSection",
                                                       "OpenProcess",
                                                       "OpenProcessToken",
                                                       "OpenSCManager",
                                                       "OutputDebugString",
                                                       "Process32First",
                                                       "Process32Next",
                                                       "QueryPerformanceCounter",
                                                       "ReadFile",
                                                       "ReadProcessMemory",
                                                       "RegCreateKey",
                                                       "RegDeleteKey",
                                                       "RegOpenKey",
                                                       "RegQueryValue",
                                                       "RegSetValue",
                                                       "ResumeThread",
                                                       "SetFileAttributes",
                                                       "SetThreadContext",
                                                       "SetWindowsHook",
                                                       "ShellExecute",
                                                       "Sleep",
                                                       "URLDownloadToFile",
                                                       "UnhandledExceptionFilter",
                                                       "VirtualAlloc",
                                                       "VirtualProtect",
                                                       "WSAStartup",
                                                       "WinExec",
                                                       "WriteFile",
                                                       "WriteProcessMemory",
                                                       "connect",
                                                       "recv"};

static_assert(std::is_sorted(ApiNames.begin(), ApiNames.end()));

// Where the names that begin with each byte lie in ApiNames: a word is looked up only among
// those that share its first letter.
constexpr std::array<std::uint8_t, 257> ApiNameStarts = [] {
    std::array<std::uint8_t, 257> starts{};
    std::size_t at = 0;
    for (unsigned c = 0; c < 256; ++c) {
        starts[c] = static_cast<std::uint8_t>(at);
        while (at < ApiNames.size() && static_cast<unsigned char>(ApiNames[at][0]) == c) ++at;
    }
    starts[256] = static_cast<std::uint8_t>(at);
    return starts;
}();

bool IsApiName(std::string_view text) {
    if (text.empty() || !(IsLetter(text[0]) || text[0] == '_')) return false;
    for (const char c : text)
        if (!(IsLetter(c) || IsDigit(c) || c == '_')) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    const auto begin = ApiNames.begin() + ApiNameStarts[first];
    const auto end = ApiNames.begin() + ApiNameStarts[first + 1];
    if (begin == end) return false;
    const auto known = [&](std::string_view name) { return std::binary_search(begin, end, name); };
    if (known(text)) return true;
    for (const std::string_view ending : {"ExA", "ExW", "Ex", "A", "W"})
        if (text.size() > ending.size() && text.ends_with(ending) &&
            known(text.substr(0, text.size() - ending.size())))
            return true;
    return false;
}

// The characters that the kinds other than an API name look for, a bit each.
enum : unsigned {
    HasColon = 1,
    HasAt = 2,
    HasDash = 4,
    HasBackslash = 8,
    HasSlash = 16,
    HasDot = 32,
    HasPercent = 64,
    HasBrace = 128,
    HasUnderscore = 256,
    HasMark = 255,  // any but the underscore, which an API name may have
};

constexpr std::array<std::uint16_t, 256> CharacterBits = [] {
    std::array<std::uint16_t, 256> bits{};
    bits[':'] = HasColon;
    bits['@'] = HasAt;
    bits['-'] = HasDash;
    bits['\\'] = HasBackslash;
    bits['/'] = HasSlash;
    bits['.'] = HasDot;
    bits['%'] = HasPercent;
    bits['{'] = HasBrace;
    bits['_'] = HasUnderscore;
    return bits;
}();

}  // namespace

std::string_view StringKindName(TStringKind kind) {
    switch (kind) {
        case TStringKind::Text:
            return "";
        case TStringKind::Url:
            return "url";
        case TStringKind::IpAddress:
            return "ip";
        case TStringKind::Email:
            return "email";
        case TStringKind::Guid:
            return "guid";
        case TStringKind::RegistryKey:
            return "registry";
        case TStringKind::FilePath:
            return "path";
        case TStringKind::ApiName:
            return "api";
    }
    return "";
}

std::string_view StringEncodingName(TStringEncoding encoding) {
    return encoding == TStringEncoding::Ascii ? "ascii" : "utf-16le";
}

TStringKind ClassifyString(std::string_view text) {
    // Most strings are words: every kind but an API name needs one of the marks, or "HK" first,
    // and each test is made only where the characters it needs are there.
    unsigned has = 0;
    for (const char c : text) has |= CharacterBits[static_cast<unsigned char>(c)];
    if ((has & HasMark) == 0 && !StartsWithNoCase(text, "HK"))
        return IsApiName(text) ? TStringKind::ApiName : TStringKind::Text;
    if ((has & HasColon) != 0 && (has & HasSlash) != 0 && IsUrl(text)) return TStringKind::Url;
    if ((has & HasAt) != 0 && IsEmail(text)) return TStringKind::Email;
    if ((has & HasDash) != 0 && IsGuid(text)) return TStringKind::Guid;
    if ((has & (HasBackslash | HasUnderscore | HasColon)) != 0 && IsRegistryKey(text))
        return TStringKind::RegistryKey;
    if ((has & (HasColon | HasBackslash | HasDot)) != 0 && IsFilePath(text))
        return TStringKind::FilePath;
    if ((has & HasDot) != 0 && IsIpAddress(text)) return TStringKind::IpAddress;
    // A mark is no character of a name.
    if ((has & HasMark) == 0 && IsApiName(text)) return TStringKind::ApiName;
    return TStringKind::Text;
}

TStringScanner::TStringScanner(TStringOptions options, TFound found)
    : options_(options), found_(std::move(found)) {
    options_.MinLength = std::max<std::size_t>(options_.MinLength, 1);
}

namespace {

constexpr std::array<bool, 256> PrintableBytes = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0x20; c < 0x7F; ++c) table[c] = true;
    table['\t'] = true;
    return table;
}();

bool Printable(std::byte b) { return PrintableBytes[std::to_integer<unsigned char>(b)]; }

// A piece is scanned at most this long, so that its masks stay small and in the cache.
constexpr std::size_t PieceSize = 64 * 1024;

// Bits from `at` up (at below 64).
std::uint64_t From(unsigned at) { return ~std::uint64_t{0} << at; }

unsigned Lowest(std::uint64_t bits) { return static_cast<unsigned>(std::countr_zero(bits)); }

// The masks of 64 bytes or fewer (the bits past them clear): printable bytes and zero bytes.
void MaskBytes(const std::byte* bytes, std::size_t n, std::uint64_t& printable,
               std::uint64_t& zero) {
    std::uint64_t p = 0, z = 0;
#if defined(__SSE2__)
    if (n == 64) {
        const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
        const __m128i tab = _mm_set1_epi8('\t'), nul = _mm_setzero_si128();
        for (unsigned i = 0; i < 4; ++i) {
            // Bytes from 0x80 up are negative: greater than 0x1F leaves them out.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + i);
            const __m128i text =
                _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(x, low), _mm_cmplt_epi8(x, high)),
                             _mm_cmpeq_epi8(x, tab));
            p |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(text))} << (16 * i);
            z |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, nul)))}
                << (16 * i);
        }
        printable = p;
        zero = z;
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        p |= std::uint64_t{Printable(bytes[i])} << i;
        z |= std::uint64_t{bytes[i] == std::byte{0}} << i;
    }
    printable = p;
    zero = z;
}

// The places where `length` set bits start, each `step` apart (length up to 8, so that the test
// is a few shifts; a longer minimum is checked when the run ends).
std::uint64_t Starts(std::uint64_t bits, std::size_t length, unsigned step) {
    for (std::size_t have = 1; have < length;) {
        const std::size_t more = std::min(have, length - have);
        bits &= bits >> (step * more);
        have += more;
    }
    return bits;
}

// The first of the set bits above the highest of `gaps`: a run that reaches the end of the word
// and may go on in the next one.
std::uint64_t TailStart(std::uint64_t bits, std::uint64_t gaps) {
    if (gaps != 0) {
        const unsigned highest = 63 - static_cast<unsigned>(std::countl_zero(gaps));
        bits = highest == 63 ? 0 : bits & From(highest + 1);
    }
    return bits & (~bits + 1);
}

}  // namespace

void TStringScanner::Emit(std::uint64_t start, std::uint64_t length, std::string&& text,
                          TStringEncoding encoding) {
    if (length < options_.MinLength || stopped_) return;
    if (count_ == options_.MaxStrings) {
        capReached_ = true;
        stopped_ = true;
        return;
    }
    ++count_;
    // Only a kept string is classified.
    const TStringKind kind = ClassifyString(text);
    TFoundString found{.Offset = start,
                       .Encoding = encoding,
                       .Kind = kind,
                       .Text = std::move(text),
                       .Length = length,
                       .Place = {}};
    if (!found_(std::move(found))) stopped_ = true;
}

void TStringScanner::Gather(TRun& run, std::span<const std::byte> piece, std::uint64_t to,
                            unsigned step) const {
    std::uint64_t at = std::max(run.TextEnd, run.Start);
    for (; at < to && run.Text.size() < MaxStringText; at += step)
        // A UTF-16 run may begin with the piece's byte before.
        run.Text += static_cast<char>(
            at >= position_ ? piece[static_cast<std::size_t>(at - position_)] : previous_);
    run.TextEnd = at;
}

void TStringScanner::Open(TRun& run, std::uint64_t start) {
    run.Open = true;
    run.Start = start;
    run.TextEnd = start;
    run.Text.clear();
}

void TStringScanner::Close(TRun& run, std::span<const std::byte> piece, std::uint64_t length,
                           TStringEncoding encoding) {
    run.Open = false;
    if (length < options_.MinLength) return;
    const unsigned step = encoding == TStringEncoding::Ascii ? 1 : 2;
    Gather(run, piece, run.Start + step * length, step);
    Emit(run.Start, length, std::move(run.Text), encoding);
    run.Text.clear();
}

// ASCII runs: a printable byte a bit, runs found a word at a time. A run that reaches the end
// of a word stays open into the next; one inside a word is taken whole.
void TStringScanner::ScanAscii(std::span<const std::byte> piece) {
    const std::size_t n = piece.size();
    const std::size_t shortest = std::min<std::size_t>(options_.MinLength, 8);
    const auto* text = reinterpret_cast<const char*>(piece.data());
    for (std::size_t w = 0; w * 64 < n; ++w) {
        const std::size_t size = std::min<std::size_t>(64, n - w * 64);
        const std::uint64_t valid = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
        const std::uint64_t printable = printable_[w];
        const std::uint64_t ends = ~printable & valid;
        const std::uint64_t word = position_ + w * 64;
        unsigned from = 0;
        if (ascii_.Open) {
            if (ends == 0) continue;
            from = Lowest(ends);
            Close(ascii_, piece, word + from - ascii_.Start, TStringEncoding::Ascii);
            if (stopped_) return;
        }
        std::uint64_t starts =
            (Starts(printable, shortest, 1) | TailStart(printable, ends)) & From(from);
        while (starts != 0) {
            const unsigned start = Lowest(starts);
            const std::uint64_t after = ends & From(start);
            if (after == 0) {
                Open(ascii_, word + start);
                break;
            }
            const unsigned end = Lowest(after);
            if (end - start >= options_.MinLength) {
                Emit(word + start, end - start,
                     std::string(text + w * 64 + start,
                                 std::min<std::size_t>(end - start, MaxStringText)),
                     TStringEncoding::Ascii);
                if (stopped_) return;
            }
            starts &= From(end);
        }
    }
    if (ascii_.Open) Gather(ascii_, piece, position_ + n, 1);
}

// UTF-16 units: a bit at each zero byte that follows a printable one, the unit's first byte the
// one before (for the piece's first byte, the byte before the piece). Units of a run lie two
// bytes apart, so each parity is a run of its own, found as ASCII runs are, a bit in two.
void TStringScanner::ScanWide(std::span<const std::byte> piece) {
    const std::size_t n = piece.size();
    const std::size_t shortest = std::min<std::size_t>(options_.MinLength, 8);
    std::uint64_t before = Printable(previous_) && position_ > 0 ? 1 : 0;
    // The runs of a word that end in it, a list for each parity, handed on in the order they end
    // (which is file order for the ASCII runs): the one left open before it first.
    struct TEnd {
        unsigned End;  // the bit of the byte that ends it
        std::uint64_t Start, Length;
        bool WasOpen;
    };
    std::array<std::array<TEnd, 33>, 2> ends;
    for (std::size_t w = 0; w * 64 < n; ++w) {
        const std::size_t size = std::min<std::size_t>(64, n - w * 64);
        const std::uint64_t valid = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
        const std::uint64_t units = zero_[w] & ((printable_[w] << 1) | before);
        before = printable_[w] >> 63;
        const std::uint64_t word = position_ + w * 64;
        std::array<std::size_t, 2> count{};
        std::array<std::optional<std::uint64_t>, 2> opened;
        for (unsigned parity = 0; parity < 2; ++parity) {
            // The bits whose byte's offset has this parity: the unit's first byte has the other.
            const std::uint64_t lane =
                ((word + parity) & 1) == 0 ? 0x5555555555555555u : 0xAAAAAAAAAAAAAAAAu;
            const TRun& run = wide_[parity ^ 1];
            const std::uint64_t mine = units & lane;
            const std::uint64_t gaps = ~units & lane & valid;
            unsigned from = 0;
            if (run.Open) {
                if (gaps == 0) continue;
                from = Lowest(gaps);
                ends[parity][count[parity]++] = {from, run.Start, (word + from - run.Start - 1) / 2,
                                                 true};
            }
            std::uint64_t starts = (Starts(mine, shortest, 2) | TailStart(mine, gaps)) & From(from);
            while (starts != 0) {
                const unsigned start = Lowest(starts);  // the first unit's zero byte
                const std::uint64_t after = gaps & From(start);
                if (after == 0) {
                    opened[parity] = word + start - 1;
                    break;
                }
                const unsigned end = Lowest(after);
                if ((end - start) / 2 >= options_.MinLength)
                    ends[parity][count[parity]++] = {end, word + start - 1, (end - start) / 2,
                                                     false};
                starts &= From(end);
            }
        }
        for (std::size_t i = 0, j = 0; i < count[0] || j < count[1];) {
            const bool first = j == count[1] || (i < count[0] && ends[0][i].End < ends[1][j].End);
            const unsigned parity = first ? 0 : 1;
            const TEnd& end = ends[parity][first ? i++ : j++];
            TRun& run = wide_[parity ^ 1];
            if (!end.WasOpen) Open(run, end.Start);
            Close(run, piece, end.Length, TStringEncoding::Utf16Le);
            if (stopped_) return;
        }
        for (unsigned parity = 0; parity < 2; ++parity)
            if (opened[parity]) Open(wide_[parity ^ 1], *opened[parity]);
    }
    // The text of whole units only: the last byte may begin one that the next piece ends.
    for (TRun& run : wide_)
        if (run.Open) Gather(run, piece, position_ + n - 1, 2);
}

void TStringScanner::AddPiece(std::span<const std::byte> piece) {
    const std::size_t words = (piece.size() + 63) / 64;
    printable_.resize(words);
    zero_.resize(words);
    for (std::size_t w = 0; w < words; ++w)
        MaskBytes(piece.data() + w * 64, std::min<std::size_t>(64, piece.size() - w * 64),
                  printable_[w], zero_[w]);
    ScanAscii(piece);
    if (!stopped_) ScanWide(piece);
    previous_ = piece.back();
    position_ += piece.size();
}

bool TStringScanner::Add(std::span<const std::byte> block) {
    while (!block.empty() && !stopped_) {
        const std::size_t n = std::min(block.size(), PieceSize);
        AddPiece(block.first(n));
        block = block.subspan(n);
    }
    return !stopped_;
}

void TStringScanner::Finish() {
    if (ascii_.Open) Close(ascii_, {}, position_ - ascii_.Start, TStringEncoding::Ascii);
    // A UTF-16 run's last unit ends at the last byte, or the byte before it.
    for (const std::uint64_t parity : {position_ & 1, (position_ + 1) & 1}) {
        TRun& run = wide_[parity];
        if (run.Open && !stopped_)
            Close(run, {}, (position_ - run.Start) / 2, TStringEncoding::Utf16Le);
    }
}

TStringScanEnd ScanStrings(const TFileSource& file, const TImageReport& report,
                           const TStringOptions& options, const TStringScanner::TFound& found,
                           const TStringProgress& progress) {
    const TFileRegions regions(report, file.Size());
    TStringScanner scanner(options, [&](TFoundString&& string) {
        if (const TFileRegion* region = regions.At(string.Offset)) string.Place = region->Name;
        return found(std::move(string));
    });
    constexpr std::size_t BlockSize = 64 * 1024;
    std::vector<std::byte> block(BlockSize);
    const std::uint64_t size = file.Size();
    TStringScanEnd end;
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t got = file.ReadAt(offset, block);
        if (got == 0) break;  // the file was cut meanwhile: what was read is scanned
        offset += got;
        if (!scanner.Add(std::span(block).first(got))) break;
        if (progress && !progress(offset, size)) {
            end.Cancelled = true;
            break;
        }
    }
    if (!end.Cancelled) scanner.Finish();
    end.Count = scanner.Count();
    end.CapReached = scanner.CapReached();
    end.Cancelled = end.Cancelled || (scanner.Stopped() && !scanner.CapReached());
    return end;
}

}  // namespace tarsik
