#include "inspection/strings/Strings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "inspection/image/FileRegions.h"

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

bool IsApiName(std::string_view text) {
    if (text.empty() || !(IsLetter(text[0]) || text[0] == '_')) return false;
    for (const char c : text)
        if (!(IsLetter(c) || IsDigit(c) || c == '_')) return false;
    const auto known = [](std::string_view name) {
        return std::binary_search(ApiNames.begin(), ApiNames.end(), name);
    };
    if (known(text)) return true;
    for (const std::string_view ending : {"ExA", "ExW", "Ex", "A", "W"})
        if (text.size() > ending.size() && text.ends_with(ending) &&
            known(text.substr(0, text.size() - ending.size())))
            return true;
    return false;
}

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
    // Most strings are words: every kind but an API name needs one of these, or "HK" first.
    if (text.find_first_of(":@-\\/.%{") == std::string_view::npos && !StartsWithNoCase(text, "HK"))
        return IsApiName(text) ? TStringKind::ApiName : TStringKind::Text;
    if (IsUrl(text)) return TStringKind::Url;
    if (IsEmail(text)) return TStringKind::Email;
    if (IsGuid(text)) return TStringKind::Guid;
    if (IsRegistryKey(text)) return TStringKind::RegistryKey;
    if (IsFilePath(text)) return TStringKind::FilePath;
    if (IsIpAddress(text)) return TStringKind::IpAddress;
    if (IsApiName(text)) return TStringKind::ApiName;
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

// The first place at or after `i` where a zero byte follows a printable one (`previous` is the
// byte before the block's first), or `n`.
std::size_t NextUnitStart(const std::byte* bytes, std::size_t n, std::size_t i, std::byte previous) {
    while (i < n) {
        if (bytes[i] != std::byte{0}) {
            const void* zero = std::memchr(bytes + i, 0, n - i);
            if (zero == nullptr) return n;
            i = static_cast<std::size_t>(static_cast<const std::byte*>(zero) - bytes);
        }
        if (Printable(i > 0 ? bytes[i - 1] : previous)) return i;
        // A zero after a byte that is not printable opens nothing; nor do the zeros after it.
        ++i;
        std::uint64_t word = 0;
        while (i + sizeof word <= n) {
            std::memcpy(&word, bytes + i, sizeof word);
            if (word != 0) break;
            i += sizeof word;
        }
        while (i < n && bytes[i] == std::byte{0}) ++i;
    }
    return n;
}

}  // namespace

void TStringScanner::Extend(TRun& run, std::uint64_t start, char c) {
    if (run.Length == 0) run.Start = start;
    ++run.Length;
    if (run.Text.size() < MaxStringText) run.Text += c;
}

void TStringScanner::End(TRun& run, TStringEncoding encoding) {
    if (run.Length >= options_.MinLength && !stopped_) {
        if (count_ == options_.MaxStrings) {
            capReached_ = true;
            stopped_ = true;
        } else {
            ++count_;
            TFoundString found{.Offset = run.Start,
                               .Encoding = encoding,
                               .Kind = ClassifyString(run.Text),
                               .Text = std::move(run.Text),
                               .Length = run.Length,
                               .Place = {}};
            if (!found_(std::move(found))) stopped_ = true;
        }
    }
    run.Length = 0;
    run.Text.clear();
}

bool TStringScanner::Add(std::span<const std::byte> block) {
    if (stopped_) return false;
    const std::size_t n = block.size();
    const std::uint64_t base = position_;
    // ASCII runs: the loop every byte goes through, so the run's length is counted without a
    // branch and its text taken only when a long enough run ends.
    const auto* text = reinterpret_cast<const char*>(block.data());
    const auto carry = [&](std::size_t from, std::size_t to) {
        const std::size_t room = MaxStringText - std::min(MaxStringText, ascii_.Text.size());
        ascii_.Text.append(text + from, std::min(room, to - from));
    };
    std::uint64_t length = ascii_.Length;
    const std::uint64_t minLength = options_.MinLength;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t printable = Printable(block[i]) ? 1 : 0;
        if (length >= minLength && printable == 0) [[unlikely]] {
            // Its start lies in this block, or its first part was kept from the blocks before.
            if (length <= i) {
                ascii_.Text.clear();
                carry(i - static_cast<std::size_t>(length), i);
            } else {
                carry(0, i);
            }
            ascii_.Start = base + i - length;
            ascii_.Length = length;
            End(ascii_, TStringEncoding::Ascii);
            if (stopped_) return false;
        }
        length = (length + 1) * printable;
    }
    // A run still open keeps its text for the next block.
    if (length == 0) {
        ascii_.Text.clear();
    } else if (length <= n) {
        ascii_.Text.clear();
        carry(n - static_cast<std::size_t>(length), n);
        ascii_.Start = base + n - length;
    } else {
        carry(0, n);
    }
    ascii_.Length = length;
    // UTF-16 units: the unit that ends at a byte began at the one before. While no run is open
    // only a zero after a printable byte can open one, so the bytes before it are passed over:
    // up to the next zero, and over runs of zeros (padding) eight at a time.
    std::byte previous = previous_;
    const std::byte* bytes = block.data();
    for (std::size_t i = 0; i < n && !stopped_; ++i) {
        if (wide_[0].Length == 0 && wide_[1].Length == 0) {
            i = NextUnitStart(bytes, n, i, previous);
            if (i == n) {
                previous = bytes[n - 1];
                break;
            }
            previous = i > 0 ? bytes[i - 1] : previous;
        }
        const std::uint64_t at = base + i;
        const std::byte b = bytes[i];
        if (at > 0) {
            TRun& wide = wide_[(at - 1) & 1];
            if (b == std::byte{0} && Printable(previous))
                Extend(wide, at - 1, static_cast<char>(previous));
            else if (wide.Length != 0)
                End(wide, TStringEncoding::Utf16Le);
        }
        previous = b;
    }
    previous_ = previous;
    position_ += n;
    return !stopped_;
}

void TStringScanner::Finish() {
    End(ascii_, TStringEncoding::Ascii);
    // The run of the other parity still waits for its next unit, which will never come.
    End(wide_[position_ & 1], TStringEncoding::Utf16Le);
    End(wide_[(position_ + 1) & 1], TStringEncoding::Utf16Le);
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
