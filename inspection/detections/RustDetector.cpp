// Rust: the standard library's source paths that its panic messages carry. A distribution's
// rustc names its version in them ("/rustc-1.63.0/library/"); an official one names the commit
// it was built from ("/rustc/<commit>/library/"), which the releases' own version texts
// ("rustc 1.95.0 (59807616e 2026-04-14)") tie to a release.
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

// Stable releases from their public version texts. A commit not here (a nightly, a patch
// release not listed) is named by its hash alone.
constexpr std::array<TRustRelease, 47> RustReleases{{
    {"4b91a6ea7", "1.63.0"}, {"a55dd71d5", "1.64.0"}, {"897e37553", "1.65.0"},
    {"69f9c33d7", "1.66.0"}, {"90743e729", "1.66.1"}, {"fc594f156", "1.67.0"},
    {"d5a82bbd2", "1.67.1"}, {"2c8cc3432", "1.68.0"}, {"9eb3afe9e", "1.68.2"},
    {"84c898d65", "1.69.0"}, {"90c541806", "1.70.0"}, {"8ede3aae2", "1.71.0"},
    {"eb26296b5", "1.71.1"}, {"5680fa18f", "1.72.0"}, {"d5c2e9c34", "1.72.1"},
    {"cc66ad468", "1.73.0"}, {"79e9716c9", "1.74.0"}, {"a28077b28", "1.74.1"},
    {"82e1608df", "1.75.0"}, {"07dca489a", "1.76.0"}, {"aedd173a2", "1.77.0"},
    {"7cf61ebde", "1.77.1"}, {"25ef9e3d8", "1.77.2"}, {"9b00956e5", "1.78.0"},
    {"129f3b996", "1.79.0"}, {"051478957", "1.80.0"}, {"3f5fd8dd4", "1.80.1"},
    {"eeb90cda1", "1.81.0"}, {"f6e511eec", "1.82.0"}, {"90b35a623", "1.83.0"},
    {"9fc6b4312", "1.84.0"}, {"e71f9a9a9", "1.84.1"}, {"4d91de4e4", "1.85.0"},
    {"05f9846f8", "1.86.0"}, {"17067e9ac", "1.87.0"}, {"6b00bc388", "1.88.0"},
    {"29483883e", "1.89.0"}, {"1159e78c4", "1.90.0"}, {"f8297e351", "1.91.0"},
    {"ded5c06cf", "1.92.0"}, {"254b59607", "1.93.0"}, {"4a4ef493e", "1.94.0"},
    {"59807616e", "1.95.0"}, {"ac68faa20", "1.96.0"}, {"2d8144b78", "1.97.0"},
    {"88d9e12ae", "1.98.0"}, {"b940084d7", "1.99.0"},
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
        auto separator = [&](std::size_t at) { return text[at] == '/' || text[at] == '\\'; };
        if (text.size() < 49 || !separator(40) || text.compare(41, 7, "library") != 0 ||
            !separator(48) || !std::all_of(text.begin(), text.begin() + 40, [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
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
