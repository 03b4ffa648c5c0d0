// tarsik-cli: the window's inspection and identification for scripts and batch work.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Paths.h"
#include "Report.h"
#include "inspection/InOutError.h"
#include "inspection/SignatureLint.h"
#include "inspection/TerminalText.h"
#include "platform/InspectedFile.h"
#include "platform/SignatureDatabase.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsik;

constexpr int ExitOk = 0;
constexpr int ExitFileFailed = 1;
constexpr int ExitUsage = 2;

// A path as an error line shows it: a name can hold anything, escape sequences included.
std::string Shown(const fs::path& path) { return EscapeControls(path.string()); }

// A database named on the command line must be a file: naming one and then getting "Unknown!"
// for everything because of a typo would mislead.
bool CheckNamedDatabase(const std::string& option, const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    std::string reason;
    if (error)
        reason = error.message();
    else if (fs::is_directory(status))
        reason = "Is a directory";
    if (reason.empty()) return true;
    std::cerr << "tarsik-cli: " << option << " " << Shown(path) << ": " << reason << '\n';
    return false;
}

// A report cut short by a full disk or a closed pipe must not end in success.
bool OutputWritten() {
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "tarsik-cli: cannot write to standard output\n";
    return false;
}

void ReportDatabaseError(const fs::path& database, const EInOutError& error) {
    std::cout.flush();
    std::cerr << Shown(database) << ": " << WithFullStop(error.what()) << '\n';
}

int LintCommand(const fs::path& database) {
    if (!CheckNamedDatabase("--lint-db", database)) return ExitUsage;
    try {
        const auto stream = platform::OpenDatabase(database);
        if (!stream) {
            std::cerr << "tarsik-cli: --lint-db " << Shown(database) << ": No such file\n";
            return ExitUsage;
        }
        const std::vector<TLintFinding> findings = LintDatabase(*stream);
        for (const TLintFinding& finding : findings)
            std::cout << cli::LintLine(database.string(), finding) << '\n';
        if (!OutputWritten()) return ExitFileFailed;
        return findings.empty() ? ExitOk : ExitFileFailed;
    } catch (const EInOutError& error) {
        ReportDatabaseError(database, error);
        return ExitUsage;
    }
}

struct TInspectOptions {
    bool Json = false;
    bool Recursive = false;
    fs::path Database;
    bool DatabaseNamed = false;
};

// Without its database every file reads "Unknown!", which looks like an answer; say once why.
void WarnOfMissingDefaultDatabase(const fs::path& database) {
    static bool warned = false;
    if (warned) return;
    warned = true;
    std::cout.flush();
    if (database.empty())
        std::cerr << "tarsik-cli: cannot tell where this program lives, so there is no signature "
                     "database; every file reads \"Unknown!\"\n";
    else
        std::cerr << "tarsik-cli: no signature database at " << Shown(database)
                  << "; every file reads \"Unknown!\"\n";
}

// Thrown when a database named with --db disappears between two files.
struct TDatabaseGone {};

std::string Identify(const TInspectOptions& options, const TFileSource& file,
                     std::uint32_t offset) {
    // Opened afresh for every file, as the window does at every click.
    const auto database = platform::OpenDatabase(options.Database);
    if (!database) {
        if (options.DatabaseNamed) throw TDatabaseGone{};
        WarnOfMissingDefaultDatabase(options.Database);
        return std::string(UnknownName);
    }
    return SignInfo(*database, file, offset).value_or(std::string(UnknownName));
}

int InspectCommand(const TInspectOptions& options, const std::vector<std::string>& paths) {
    bool anyFailed = false;
    bool first = true;
    cli::TPathVisitor visitor;
    visitor.Error = [&](const fs::path& path, std::string_view reason) {
        std::cerr << Shown(path) << ": " << reason << '\n';
        anyFailed = true;
    };
    visitor.File = [&](const fs::path& path) {
        std::error_code error;
        const auto file = platform::TInspectedFile::Open(path, error);
        if (!file) {
            visitor.Error(path, error.message());
            return;
        }
        // An empty file, which the window cannot map, is simply not "MZ": the core says
        // NoDosHeader for it, so the command line needs no mapping at all.
        cli::TFileFacts facts{path.string(), {}, {}};
        try {
            facts.Report = InspectImage(*file);
            if (facts.Report.Stage != TInspectStage::NoDosHeader)
                facts.Identification = Identify(options, *file, facts.Report.EpFileOffset);
        } catch (const EFileReadError& readError) {
            // Facts made from a read that failed would look plausible and be wrong: none at all.
            visitor.Error(path, std::string("cannot read: ") + readError.what());
            return;
        }
        if (options.Json) {
            cli::WriteJsonLine(std::cout, facts);
        } else {
            if (!first) std::cout << '\n';
            cli::WriteTextBlock(std::cout, facts);
        }
        first = false;
    };

    try {
        cli::VisitPaths(paths, options.Recursive, std::cin, visitor);
    } catch (const EInOutError& error) {
        ReportDatabaseError(options.Database, error);
        return ExitUsage;
    } catch (const TDatabaseGone&) {
        std::cout.flush();
        std::cerr << "tarsik-cli: --db " << Shown(options.Database)
                  << ": No such file (it disappeared during the run)\n";
        return ExitUsage;
    }
    if (!OutputWritten()) return ExitFileFailed;
    return anyFailed ? ExitFileFailed : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);

    CLI::App app{
        "Inspects 32-bit Windows PE executables: headers, sections, entry point, and the name "
        "that the signature database gives the bytes there.\n"
        "Exit status: 0 every file inspected, 1 some file could not be opened or read (or "
        "--lint-db found something), 2 usage or database error.",
        "tarsik-cli"};
    // A path such as /json is a path on every system, never the option --json.
    app.allow_windows_style_options(false);
    TInspectOptions options;
    std::string database;
    std::string lintDatabase;
    std::vector<std::string> paths;
    app.add_flag("--json", options.Json, "One JSON object per file, one per line");
    app.set_version_flag("--version", "tarsik-cli " TARSIK_VERSION,
                         "Print the program's name and version, and exit");
    auto* dbOption = app.add_option("--db", database,
                                    "Signature database (default: Signs.txt beside this program)");
    app.add_flag("-r,--recursive", options.Recursive, "Walk directories, files in sorted order");
    auto* lintOption = app.add_option(
        "--lint-db", lintDatabase,
        "Check a signature database for lines that do not do what they seem to, and exit");
    auto* pathsOption =
        app.add_option("PATH", paths,
                       "Files to inspect (directories with -r); - reads paths from standard "
                       "input, one a line");
    lintOption->excludes(pathsOption);
    // A usage error quotes the arguments, which may be names that a glob found.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return EscapeControls(error.what()) + "\nRun with --help for more information.\n";
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? ExitOk : ExitUsage;
    }

    if (!lintDatabase.empty()) return LintCommand(lintDatabase);
    if (paths.empty()) {
        std::cerr << "tarsik-cli: no PATH given\n" << app.help();
        return ExitUsage;
    }
    if (dbOption->count() > 0) {
        options.Database = database;
        options.DatabaseNamed = true;
        if (!CheckNamedDatabase("--db", options.Database)) return ExitUsage;
    } else {
        options.Database = platform::DefaultDatabasePath();
    }
    return InspectCommand(options, paths);
}
