#include "inspection/indicators/ApiTables.h"

#include <array>

namespace tarsik {

namespace {

// T1055: memory made and written in another process, then run there.
constexpr std::array<TApiEntry, 15> Injection{{
    {"VirtualAllocEx", 1},
    {"WriteProcessMemory", 1},
    {"CreateRemoteThread", 2},
    {"CreateRemoteThreadEx", 2},
    {"NtCreateThreadEx", 2},
    {"RtlCreateUserThread", 2},
    {"QueueUserAPC", 1},
    {"NtQueueApcThread", 2},
    {"SetThreadContext", 1},
    {"NtSetContextThread", 2},
    {"NtUnmapViewOfSection", 2},
    {"ZwUnmapViewOfSection", 2},
    {"NtWriteVirtualMemory", 2},
    {"NtMapViewOfSection", 1},
    {"VirtualProtectEx", 1},
}};

// T1622: asking whether a debugger is attached, or hiding a thread from it.
constexpr std::array<TApiEntry, 9> AntiDebug{{
    {"IsDebuggerPresent", 1},
    {"CheckRemoteDebuggerPresent", 2},
    {"NtQueryInformationProcess", 1},
    {"ZwQueryInformationProcess", 1},
    {"NtSetInformationThread", 2},
    {"ZwSetInformationThread", 2},
    {"NtQueryObject", 1},
    {"OutputDebugString", 1},
    {"DbgBreakPoint", 1},
}};

// T1056.001: the keyboard hooked or polled.
constexpr std::array<TApiEntry, 6> Keyboard{{
    {"SetWindowsHookEx", 1},
    {"GetAsyncKeyState", 1},
    {"GetKeyboardState", 1},
    {"RegisterRawInputDevices", 1},
    {"GetRawInputData", 1},
    {"MapVirtualKey", 1},
}};

// T1071, T1105: sockets, HTTP and downloads.
constexpr std::array<TApiEntry, 16> Network{{
    {"WSAStartup", 2},
    {"socket", 1},
    {"connect", 1},
    {"gethostbyname", 2},
    {"getaddrinfo", 1},
    {"InternetOpen", 2},
    {"InternetOpenUrl", 2},
    {"InternetConnect", 2},
    {"HttpSendRequest", 2},
    {"HttpOpenRequest", 2},
    {"URLDownloadToFile", 2},
    {"WinHttpOpen", 2},
    {"WinHttpConnect", 2},
    {"WinHttpSendRequest", 2},
    {"DnsQuery_", 2},
    {"DnsQuery", 2},
}};
constexpr std::array<std::string_view, 6> NetworkModules{
    "ws2_32.dll", "wsock32.dll", "wininet.dll", "winhttp.dll", "urlmon.dll", "dnsapi.dll"};

constexpr std::array<TApiTable, 4> Tables{{
    {"imports-injection",
     "imports functions that write to and run code in another process",
     Injection,
     {}},
    {"imports-anti-debug",
     "imports functions that look for or hide from a debugger",
     AntiDebug,
     {}},
    {"imports-keyboard", "imports functions that hook or poll the keyboard", Keyboard, {}},
    {"imports-network", "imports functions that reach the network", Network, NetworkModules},
}};

}  // namespace

std::span<const TApiTable> ApiTables() { return Tables; }

}  // namespace tarsik
