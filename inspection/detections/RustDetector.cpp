// Rust: the standard library's source paths that its panic messages carry. A distribution's
// rustc names its version in them ("/rustc-1.63.0/library/"); an official one names the commit
// it was built from ("/rustc/<commit>/library/", before 1.47 "/rustc/<commit>/src/libcore/"),
// which the releases' own version texts ("rustc 1.95.0 (59807616e 2026-04-14)") tie to a release.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

struct TRustRelease {
    std::string_view Commit;  // the first nine hex digits, as rustc --version prints them
    std::string_view Version;
};

// Every stable and patch release from 1.0.0 on, from their public version texts
// ("rustc 1.62.1 (e092d0b6b 2022-07-16)"), except 1.22.0, whose text was not found (1.22.1
// followed it the same day). A commit not here (a nightly, a beta, a newer release) is named by
// its hash alone.
constexpr std::array<TRustRelease, 143> RustReleases{{
    {"a59de37e9", "1.0.0"},   {"35ceea399", "1.1.0"},   {"082e47636", "1.2.0"},
    {"9a92aaf19", "1.3.0"},   {"8ab8581f6", "1.4.0"},   {"3d7cd77e4", "1.5.0"},
    {"c30b771ad", "1.6.0"},   {"a5d1e7a59", "1.7.0"},   {"db2939409", "1.8.0"},
    {"e4e8b6668", "1.9.0"},   {"cfcb716cf", "1.10.0"},  {"9b21dcd6a", "1.11.0"},
    {"3191fbae9", "1.12.0"},  {"d4f39402a", "1.12.1"},  {"2c6933acc", "1.13.0"},
    {"e8a012324", "1.14.0"},  {"10893a9a3", "1.15.0"},  {"021bd294c", "1.15.1"},
    {"30cf806ef", "1.16.0"},  {"56124baa9", "1.17.0"},  {"03fc9d622", "1.18.0"},
    {"0ade33941", "1.19.0"},  {"f3d6973f4", "1.20.0"},  {"3b72af97e", "1.21.0"},
    {"05e2e1c41", "1.22.1"},  {"766bd11c8", "1.23.0"},  {"4d90ac38c", "1.24.0"},
    {"d3ae9a9e0", "1.24.1"},  {"84203cac6", "1.25.0"},  {"a77568041", "1.26.0"},
    {"827013a31", "1.26.1"},  {"594fb253c", "1.26.2"},  {"3eda71b00", "1.27.0"},
    {"5f2b325f6", "1.27.1"},  {"58cc626de", "1.27.2"},  {"9634041f0", "1.28.0"},
    {"aa3ca1994", "1.29.0"},  {"b801ae664", "1.29.1"},  {"17a9dc751", "1.29.2"},
    {"da5f414c2", "1.30.0"},  {"1433507eb", "1.30.1"},  {"abe02cefd", "1.31.0"},
    {"b6c32da9b", "1.31.1"},  {"9fda7c223", "1.32.0"},  {"2aa4c46cf", "1.33.0"},
    {"91856ed52", "1.34.0"},  {"fc50f328b", "1.34.1"},  {"6c2484dc3", "1.34.2"},
    {"3c235d560", "1.35.0"},  {"a53f9df32", "1.36.0"},  {"eae3437df", "1.37.0"},
    {"625451e37", "1.38.0"},  {"4560ea788", "1.39.0"},  {"73528e339", "1.40.0"},
    {"5e1a79984", "1.41.0"},  {"f3e1a954d", "1.41.1"},  {"b8cedc004", "1.42.0"},
    {"4fb7144ed", "1.43.0"},  {"8d69840ab", "1.43.1"},  {"49cae5576", "1.44.0"},
    {"c7087fe00", "1.44.1"},  {"5c1f21c3b", "1.45.0"},  {"c367798cf", "1.45.1"},
    {"d3fb005a3", "1.45.2"},  {"04488afe3", "1.46.0"},  {"18bf6b4f0", "1.47.0"},
    {"7eac88abb", "1.48.0"},  {"e1884a8e3", "1.49.0"},  {"cb75ad5db", "1.50.0"},
    {"2fd73fabe", "1.51.0"},  {"88f19c6da", "1.52.0"},  {"9bc8c42bb", "1.52.1"},
    {"53cb7b09b", "1.53.0"},  {"a178d0322", "1.54.0"},  {"c8dfcfe04", "1.55.0"},
    {"09c42c458", "1.56.0"},  {"59eed8a2a", "1.56.1"},  {"f1edd0429", "1.57.0"},
    {"02072b482", "1.58.0"},  {"db9d1b20b", "1.58.1"},  {"9d1b2106e", "1.59.0"},
    {"7737e0b5c", "1.60.0"},  {"fe5b13d68", "1.61.0"},  {"a8314ef7d", "1.62.0"},
    {"e092d0b6b", "1.62.1"},  {"4b91a6ea7", "1.63.0"},  {"a55dd71d5", "1.64.0"},
    {"897e37553", "1.65.0"},  {"69f9c33d7", "1.66.0"},  {"90743e729", "1.66.1"},
    {"fc594f156", "1.67.0"},  {"d5a82bbd2", "1.67.1"},  {"2c8cc3432", "1.68.0"},
    {"8460ca823", "1.68.1"},  {"9eb3afe9e", "1.68.2"},  {"84c898d65", "1.69.0"},
    {"90c541806", "1.70.0"},  {"8ede3aae2", "1.71.0"},  {"eb26296b5", "1.71.1"},
    {"5680fa18f", "1.72.0"},  {"d5c2e9c34", "1.72.1"},  {"cc66ad468", "1.73.0"},
    {"79e9716c9", "1.74.0"},  {"a28077b28", "1.74.1"},  {"82e1608df", "1.75.0"},
    {"07dca489a", "1.76.0"},  {"aedd173a2", "1.77.0"},  {"7cf61ebde", "1.77.1"},
    {"25ef9e3d8", "1.77.2"},  {"9b00956e5", "1.78.0"},  {"129f3b996", "1.79.0"},
    {"051478957", "1.80.0"},  {"3f5fd8dd4", "1.80.1"},  {"eeb90cda1", "1.81.0"},
    {"f6e511eec", "1.82.0"},  {"90b35a623", "1.83.0"},  {"9fc6b4312", "1.84.0"},
    {"e71f9a9a9", "1.84.1"},  {"4d91de4e4", "1.85.0"},  {"4eb161250", "1.85.1"},
    {"05f9846f8", "1.86.0"},  {"17067e9ac", "1.87.0"},  {"6b00bc388", "1.88.0"},
    {"29483883e", "1.89.0"},  {"1159e78c4", "1.90.0"},  {"f8297e351", "1.91.0"},
    {"ed61e7d7e", "1.91.1"},  {"ded5c06cf", "1.92.0"},  {"254b59607", "1.93.0"},
    {"01f6ddf75", "1.93.1"},  {"4a4ef493e", "1.94.0"},  {"e408947bf", "1.94.1"},
    {"59807616e", "1.95.0"},  {"ac68faa20", "1.96.0"},  {"31fca3adb", "1.96.1"},
    {"2d8144b78", "1.97.0"},  {"8bab26f4f", "1.97.1"},  {"88d9e12ae", "1.98.0"},
    {"48a229cea", "1.98.1"},  {"b940084d7", "1.99.0"},  {"58cf8f9c3", "1.99.1"},
    {"0ef1bc386", "1.100.0"}, {"20ddd0171", "1.100.1"},
}};

std::optional<std::string_view> ReleaseOf(std::string_view commit) {
    for (const TRustRelease& release : RustReleases)
        if (commit.starts_with(release.Commit)) return release.Version;
    return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The toolchain a rustup installation names its folder after, without its target:
// "\\toolchains\\nightly-2025-07-25-x86_64-pc-windows-msvc\\lib" gives "nightly-2025-07-25",
// "/toolchains/1.88.0-x86_64-unknown-linux-gnu/" gives "1.88.0". A bare "stable" or "nightly"
// names no release.
std::optional<std::string> ToolchainOf(std::string_view text) {
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (text.size() < 12 || !separator(text[0]) || text.substr(1, 10) != "toolchains" ||
        !separator(text[11]))
        return std::nullopt;
    std::string_view name = text.substr(12);
    std::size_t cut = 0;
    while (cut < name.size() && !separator(name[cut])) ++cut;
    name = name.substr(0, cut);
    auto dated = [&](std::string_view channel) -> std::optional<std::string> {
        // "<channel>-YYYY-MM-DD"
        if (!name.starts_with(channel) || name.size() < channel.size() + 11) return std::nullopt;
        const std::string_view date = name.substr(channel.size() + 1, 10);
        if (name[channel.size()] != '-' || date[4] != '-' || date[7] != '-') return std::nullopt;
        for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
            if (!IsDigit(date[i])) return std::nullopt;
        return std::string(channel) + "-" + std::string(date);
    };
    if (auto nightly = dated("nightly")) return nightly;
    if (auto beta = dated("beta")) return beta;
    // "1.88.0-<target>": digits and dots up to the target.
    std::size_t end = 0;
    while (end < name.size() && (IsDigit(name[end]) || name[end] == '.')) ++end;
    if (end >= 4 && IsDigit(name.front()) && name.substr(0, end).find('.') != std::string::npos &&
        (end == name.size() || name[end] == '-'))
        return std::string(name.substr(0, end));
    return std::nullopt;
}

}  // namespace

void DetectRust(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    for (const TMarkHit& hit : context.Hits(TMark::RustDebian)) {
        // "1.63.0/library/...": the version is the folder's name.
        const std::string& text = hit.Following;
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos || slash == 0) continue;
        const std::string version = text.substr(0, slash);
        if (!IsDigit(version.front()) || !text.substr(slash).starts_with("/library/")) continue;
        findings.push_back({TDetectionKind::Language, "Rust", version,
                            "the standard library's source paths of rustc " + version +
                                " (\"rustc-" + version + "/library/\") in " +
                                std::string(context.MarkSection()) + " at " + Hex(hit.Offset)});
        return;
    }
    // Where the crates were built with a rustup toolchain, its folder names the channel and date
    // of a nightly, which no release table holds.
    std::optional<std::string> toolchain;
    std::uint64_t toolchainAt = 0;
    for (const TMarkHit& hit : context.Hits(TMark::RustupPath)) {
        if ((toolchain = ToolchainOf(hit.Following))) {
            toolchainAt = hit.Offset;
            break;
        }
    }
    for (const TMarkHit& hit : context.Hits(TMark::RustOfficial)) {
        const std::string& text = hit.Following;
        // Windows targets continue the path with either slash: "/rustc/<commit>/library\\".
        // Releases before 1.47 kept the library under "src": "/rustc/<commit>/src/libcore/".
        auto separator = [&](std::size_t at) {
            return at < text.size() && (text[at] == '/' || text[at] == '\\');
        };
        auto has = [&](std::size_t from, std::string_view part) {
            return text.size() >= from + part.size() && text.compare(from, part.size(), part) == 0;
        };
        const bool library = has(41, "library") && separator(48);
        const bool oldLayout = has(41, "src") && separator(44) && has(45, "lib");
        if (text.size() < 48 || !separator(40) || !(library || oldLayout) ||
            !std::all_of(text.begin(), text.begin() + 40,
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        const std::string commit = text.substr(0, 40);
        const auto release = ReleaseOf(commit);
        // A commit of no listed release is named by the toolchain's folder if the file has it,
        // else by the commit itself, as "rustc --version" would print it.
        std::string version;
        std::string how;
        if (release) {
            version = *release;
            how = " (rustc " + version + ")";
        } else if (toolchain) {
            version = *toolchain;
            how = " (a commit of no listed release), of the rustup toolchain \"" + version +
                  "\" named at " + Hex(toolchainAt);
        } else {
            version = "commit " + commit.substr(0, 9);
            how = " (a commit of no listed release: a nightly, a beta or a newer release)";
        }
        findings.push_back({TDetectionKind::Language, "Rust", version,
                            "the standard library's source paths of rustc commit " + commit + how +
                                " in " + std::string(context.MarkSection()) + " at " +
                                Hex(hit.Offset)});
        return;
    }
}

}  // namespace tarsik::detections
