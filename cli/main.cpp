// tarsik-cli: the window's inspection and identification for scripts and batch work.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "BatchDatabase.h"
#include "Csv.h"
#include "Extract.h"
#include "OrderedRunner.h"
#include "Paths.h"
#include "Report.h"
#include "facts/FileFacts.h"
#include "inspection/io/InOutError.h"
#include "inspection/signatures/ImportIni.h"
#include "inspection/signatures/SignatureLint.h"
#include "inspection/text/TerminalText.h"
#include "platform/FileHashes.h"
#include "platform/InspectedFile.h"
#include "platform/SignatureDatabase.h"
#include "platform/StandardStreams.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsik;

constexpr int ExitOk = 0;
constexpr int ExitFileFailed = 1;
constexpr int ExitUsage = 2;

// A path as an error line shows it: a name can hold anything, escape sequences included.
std::string Shown(const fs::path& path) { return EscapeControls(path.string()); }

void ReportDatabaseError(const fs::path& database, const EInOutError& error) {
    std::cout.flush();
    std::cerr << Shown(database) << ": " << WithFullStop(error.what()) << '\n';
}

// A database named on the command line must be a regular file: naming one and then getting
// "Unknown!" for everything because of a typo would mislead. The database is opened to find out,
// as every identification opens it, so a FIFO or a device is refused without waiting on it.
bool CheckNamedDatabase(const std::string& option, const fs::path& path) {
    try {
        platform::TNoDatabase why{};
        if (platform::OpenDatabase(path, &why)) return true;
        std::cerr << "tarsik-cli: " << option << " " << Shown(path) << ": "
                  << platform::NoDatabaseText(why) << '\n';
    } catch (const EInOutError& error) {
        ReportDatabaseError(path, error);
    }
    return false;
}

// Where the user's own database is looked for, as --help says it.
#ifdef _WIN32
constexpr std::string_view UserDatabasePlace = "%LOCALAPPDATA%\\Tarsik\\Signs.txt";
#else
constexpr std::string_view UserDatabasePlace =
    "$XDG_DATA_HOME/tarsik/Signs.txt or ~/.local/share/tarsik/Signs.txt";
#endif

// A report cut short by a full disk or a closed pipe must not end in success.
bool OutputWritten() {
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "tarsik-cli: cannot write to standard output\n";
    return false;
}

int LintCommand(const fs::path& database) {
    try {
        platform::TNoDatabase why{};
        const auto stream = platform::OpenDatabase(database, &why);
        if (!stream) {
            std::cerr << "tarsik-cli: --lint-db " << Shown(database) << ": "
                      << platform::NoDatabaseText(why) << '\n';
            return ExitUsage;
        }
        // Each finding is written as it is found, so that memory does not grow with their number.
        bool anyFound = false;
        const std::string shown = Shown(database);
        LintDatabase(*stream, [&](const TLintFinding& finding) {
            cli::WriteLintLine(std::cout, shown, finding);
            anyFound = true;
        });
        if (!OutputWritten()) return ExitFileFailed;
        return anyFound ? ExitFileFailed : ExitOk;
    } catch (const EInOutError& error) {
        ReportDatabaseError(database, error);
        return ExitUsage;
    }
}

int ImportCommand(const fs::path& source) {
    if (!CheckNamedDatabase("--import-ini", source)) return ExitUsage;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "tarsik-cli: --import-ini " << Shown(source) << ": cannot open\n";
        return ExitUsage;
    }
    const TIniImport result =
        ImportIni(in, std::cout, [&](std::size_t line, const std::string& reason) {
            std::cerr << Shown(source) << ":" << line << ": skipped: " << reason << '\n';
        });
    if (result == TIniImport::Utf16Text) {
        std::cerr << "tarsik-cli: --import-ini " << Shown(source)
                  << ": UTF-16 text; save it as UTF-8 first\n";
        return ExitUsage;
    }
    if (in.bad()) {
        std::cout.flush();
        std::cerr << "tarsik-cli: --import-ini " << Shown(source) << ": read error\n";
        return ExitUsage;
    }
    return OutputWritten() ? ExitOk : ExitFileFailed;
}

struct TInspectOptions {
    bool Json = false;
    bool Recursive = false;
    bool NulSeparated = false;
    bool Matches = false;
    cli::TTextOptions Text;
    unsigned Jobs = 1;
    // Read in this order as one sequence: the one named with --db, or the user's own and then
    // the shipped one.
    std::vector<fs::path> Databases;
    bool DatabaseNamed = false;
    // Opt-in parts of the report, and the table form.
    std::optional<TStringOptions> Strings;
    std::optional<std::size_t> EntryInstructions;
    bool Csv = false;
    std::vector<const cli::TCsvColumn*> Columns;
};

// Without the shipped database every file reads "Unknown!" (or is named by the user's own alone),
// which looks like an answer; say once why.
std::string MissingDefaultDatabaseWarning(const TInspectOptions& options, platform::TNoDatabase why,
                                          bool userDatabaseRead) {
    const fs::path& database = options.Databases.back();
    const std::string consequence =
        userDatabaseRead ? "; only your own, " + Shown(options.Databases.front()) + ", is read\n"
                         : "; every file reads \"Unknown!\"\n";
    if (database.empty())
        return "tarsik-cli: cannot tell where this program lives, so there is no shipped "
               "signature database" +
               consequence;
    // Something of that name that is not a database is worth naming: it looks like one.
    const std::string reason = why == platform::TNoDatabase::Missing
                                   ? std::string()
                                   : " (" + std::string(platform::NoDatabaseText(why)) + ")";
    return "tarsik-cli: no signature database at " + Shown(database) + reason + consequence;
}

// The databases a run would read, one a line, each with what keeps it from being read, if
// anything; for --version.
std::string DatabasesInUse(const TInspectOptions& options) {
    const char* const labels[] = {"yours:   ", "shipped: "};
    std::string text = options.Databases.size() > 1 ? "Signature databases, read in this order:\n"
                                                    : "Signature database:\n";
    for (std::size_t i = 0; i < options.Databases.size(); ++i) {
        const fs::path& path = options.Databases[i];
        text += "  ";
        if (options.Databases.size() > 1) text += labels[std::min<std::size_t>(i, 1)];
        std::string state;
        try {
            platform::TNoDatabase why{};
            if (!platform::OpenDatabase(path, &why)) state = platform::NoDatabaseText(why);
        } catch (const EInOutError& error) {
            state = error.what();
        }
        if (path.empty())
            text += "(unknown place)\n";
        else
            text += Shown(path) + (state.empty() ? "" : " (" + state + ")") + '\n';
    }
    return text;
}

using cli::TJobResult;
using cli::TRunNext;

// A file whose content has another length than its size, which has not changed since it was
// opened, is one of the system's own (under /proc or /sys) that reports a size it does not have.
std::string SizeMismatch(const fs::path& path, std::uint64_t sizeWhenOpened) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size == sizeWhenOpened)
        return "the system reports a size that does not match its content (a special file?)";
    return "the file changed while it was read";
}

std::string DatabaseGoneText(const fs::path& database, platform::TNoDatabase why) {
    return "tarsik-cli: --db " + Shown(database) + ": " +
           std::string(platform::NoDatabaseText(why)) +
           (why == platform::TNoDatabase::Missing ? " (it disappeared during the run)\n"
                                                  : " (it was replaced during the run)\n");
}

// Everything one file gives: its report, or why it has none.
cli::TOutcome InspectOne(const TInspectOptions& options, const cli::TBatchDatabase& database,
                         const fs::path& path) {
    std::error_code error;
    const auto file = platform::TInspectedFile::Open(path, error);
    if (!file)
        return {.Err = Shown(path) + ": " + error.message() + '\n', .Result = TJobResult::Failed};
    // An empty file, which the window cannot map, is simply not "MZ": the core says
    // NoDosHeader for it, so the command line needs no mapping at all.
    tarsik::facts::TFileFacts facts;
    facts.Path = path.string();
    facts.Size = file->Size();
    facts.StringsAsked = options.Strings;
    facts.EntryCodeAsked = options.EntryInstructions;
    std::string notice;
    try {
        tarsik::facts::GatherStructure(*file, facts);
        if (facts.Report.Stage != TInspectStage::NoDosHeader) {
            cli::TIdentification found =
                database.Identify(*file, facts.Report.EpFileOffset, options.Matches);
            if (found.Gone)
                return {.Err = DatabaseGoneText(options.Databases.front(), *found.Gone),
                        .Next = TRunNext::Stop};
            facts.Identification = std::move(found.Name);
            if (options.Matches) {
                facts.Matches = std::move(found.Matches);
                facts.MatchDatabases = options.Databases;
            }
            if (found.NoDatabase)
                notice =
                    MissingDefaultDatabaseWarning(options, *found.NoDatabase, found.AnyDatabase);
        }
        if (!tarsik::facts::GatherContent(*file, facts))
            return {
                .Err = Shown(path) + ": cannot read: " + SizeMismatch(path, file->Size()) + '\n',
                .Result = TJobResult::Failed};
        cli::GatherAsked(*file, facts);
    } catch (const EFileReadError& readError) {
        // Facts made from a read that failed would look plausible and be wrong: none at all.
        return {.Err = Shown(path) + ": cannot read: " + readError.what() + '\n',
                .Result = TJobResult::Failed};
    } catch (const cli::EDatabaseError& ioError) {
        return {.Err = Shown(ioError.Database()) + ": " + WithFullStop(ioError.what()) + '\n',
                .Next = TRunNext::Stop};
    } catch (const platform::EHashError& hashError) {
        // The system's cryptographic library fails every file alike: stop at the first.
        return {.Err = std::string("tarsik-cli: ") + hashError.what() + '\n',
                .Next = TRunNext::Stop};
    }
    std::ostringstream out;
    if (options.Csv)
        cli::WriteCsvRow(out, options.Columns, facts);
    else if (options.Json)
        cli::WriteJsonLine(out, facts);
    else
        cli::WriteTextBlock(out, facts, options.Text);
    return {.Out = std::move(out).str(), .Notice = std::move(notice)};
}

// Thrown out of the walk once the run has stopped, so that no further path is read.
struct TRunStopped {};

int InspectCommand(const TInspectOptions& options, const std::vector<std::string>& paths) {
    // One file is scanned as the window scans it; more are answered from an index read once.
    std::error_code ignored;
    const bool batch = paths.size() > 1 || paths.front() == "-" ||
                       (options.Recursive && fs::is_directory(paths.front(), ignored));
    const cli::TBatchDatabase database(
        options.Databases,
        options.DatabaseNamed ? cli::TDatabaseOrigin::Named : cli::TDatabaseOrigin::Default,
        batch ? cli::TRunKind::Batch : cli::TRunKind::SingleFile);
    bool anyFailed = false;
    bool stopped = false;
    bool outputFailed = false;
    bool first = true;
    bool warned = false;
    // Reports are written whole and flushed one by one, so that a reader of the output sees each
    // file as soon as its turn has come. A report that cannot be written (a full disk, a closed
    // pipe) ends the run there: the files after it would be inspected for nobody.
    cli::TOrderedRunner runner(options.Jobs, [&](const cli::TOutcome& outcome) {
        if (!outcome.Notice.empty() && !warned) {
            std::cerr << outcome.Notice;
            warned = true;
        }
        if (!outcome.Out.empty()) {
            if (!options.Json && !options.Csv && !first) std::cout << '\n';
            std::cout << outcome.Out;
            first = false;
            outputFailed = !OutputWritten();
        }
        std::cerr << outcome.Err;
        if (outputFailed) return TRunNext::Stop;
        stopped = stopped || outcome.Next == TRunNext::Stop;
        anyFailed = anyFailed || outcome.Result == TJobResult::Failed;
        return outcome.Next;
    });

    if (options.Csv) cli::WriteCsvHeader(std::cout, options.Columns);
    cli::TPathVisitor visitor;
    visitor.Error = [&](const fs::path& path, std::string_view reason) {
        if (!runner.AddDone({.Err = Shown(path) + ": " + std::string(reason) + '\n',
                             .Result = TJobResult::Failed}))
            throw TRunStopped{};
    };
    visitor.File = [&](const fs::path& path) {
        if (!runner.Add(
                [&options, &database, path] { return InspectOne(options, database, path); }))
            throw TRunStopped{};
    };
    try {
        cli::VisitPaths(paths, options.Recursive, std::cin, visitor, options.NulSeparated);
    } catch (const TRunStopped&) {
    }
    try {
        runner.Finish();
    } catch (const std::exception& error) {
        std::cerr << "tarsik-cli: " << error.what() << '\n';
        return ExitUsage;
    } catch (...) {
        std::cerr << "tarsik-cli: an unexpected error\n";
        return ExitUsage;
    }
    if (stopped) return ExitUsage;
    if (outputFailed || !OutputWritten()) return ExitFileFailed;
    return anyFailed ? ExitFileFailed : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Paths are read on the main thread while reports are written from the others: reading must
    // not flush standard output behind the writer's back.
    std::cin.tie(nullptr);
    platform::WriteLineFeedsAsTheyAre();

    CLI::App app{
        "Inspects 32- and 64-bit Windows PE executables (PE32 and PE32+): headers, sections, "
        "entry point, check sums, entropy, and the name that the signature databases (your own, "
        "then the shipped one) give the bytes there.\n"
        "Exit status: 0 every file inspected, 1 some file could not be opened or read, standard "
        "output could not be written (the run stops there) or --lint-db found something, 2 usage, "
        "database or hashing library error.",
        "tarsik-cli"};
    // A path such as /json is a path on every system, never the option --json.
    app.allow_windows_style_options(false);
    TInspectOptions options;
    options.Jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string database;
    std::string lintDatabase;
    std::string importSource;
    std::vector<std::string> paths;
    app.add_flag("--json", options.Json, "One JSON object per file, one per line");
    // Answered after the other options are read, so that it can name the database --db names.
    bool version = false;
    app.add_flag("--version", version,
                 "Print the program's name and version and the signature databases it reads, and "
                 "exit");
    auto* dbOption = app.add_option(
        "--db", database,
        "Signature database, read alone (default: your own, " + std::string(UserDatabasePlace) +
            ", when it exists, then Signs.txt beside this program: the first line that matches "
            "in either names the file)");
    app.add_flag("--matches", options.Matches,
                 "Also list every database line that matches, with its database, line number and "
                 "name");
    app.add_flag("--all", options.Text.All,
                 "In the readable form, show long lists whole instead of cutting them with a "
                 "count of what was left out");
    app.add_flag("-r,--recursive", options.Recursive, "Walk directories, files in sorted order");
    app.add_flag("-0", options.NulSeparated,
                 "With -, paths on standard input end with a zero byte (as find -print0 writes "
                 "them), so any file name can be given");
    app.add_option("-j,--jobs", options.Jobs,
                   "Inspect N files at once (default: the number of processors); reports stay in "
                   "input order")
        ->check(CLI::Range(1u, 1024u));
    auto* lintOption = app.add_option(
        "--lint-db", lintDatabase,
        "Check a signature database for lines that do not do what they seem to, and exit");
    auto* importOption = app.add_option(
        "--import-ini", importSource,
        "Convert a database kept as sections ([Name], then signature = 55 8B ?? ... and "
        "ep_only = true) into this program's one-line format on standard output, and exit");
    auto* pathsOption =
        app.add_option("PATH", paths,
                       "Files to inspect (directories with -r); - reads paths from standard "
                       "input, one a line (with -0, each ended by a zero byte)");
    bool strings = false;
    std::size_t minString = DefaultMinStringLength;
    auto* stringsOption = app.add_flag(
        "--strings", strings,
        "Also list the file's strings (ASCII and UTF-16LE), each with its offset, place, encoding "
        "and kind (url, ip, email, guid, registry, path, api); at most " +
            std::to_string(DefaultMaxStrings) + " are listed");
    app.add_option("--min-string", minString,
                   "With --strings, the shortest run listed, in characters (default " +
                       std::to_string(DefaultMinStringLength) + ")")
        ->check(CLI::Range(std::size_t{1}, MaxStringText))
        ->needs(stringsOption);
    std::size_t disasm = 0;
    auto* disasmOption =
        app.add_option("--disasm", disasm,
                       "Also disassemble the first N instructions at the entry point (x86, x64, "
                       "ARM64), naming the imports that calls and jumps reach")
            ->check(CLI::Range(std::size_t{1}, MaxEntryInstructions));
    std::string columns;
    auto* csvOption = app.add_flag(
        "--csv", options.Csv,
        "One row per file as comma-separated values (RFC 4180) after a header row, for a "
        "spreadsheet");
    std::string columnHelp = "With --csv, the columns, comma-separated, among:";
    for (const cli::TCsvColumn& column : cli::CsvColumns())
        columnHelp += " " + std::string(column.Name);
    auto* columnsOption = app.add_option("--columns", columns, columnHelp)->needs(csvOption);
    std::string extractFolder;
    bool overwrite = false;
    auto* extractOption = app.add_option(
        "--extract", extractFolder,
        "Write the pieces of one FILE into folder DIR (--extract DIR FILE): resource leaves, the "
        "icon, the manifest, the version information, each section, the overlay and the "
        "certificate table, named after what they are; an existing file is not replaced");
    app.add_flag("--overwrite", overwrite, "With --extract, replace files already there")
        ->needs(extractOption);
    csvOption->excludes("--json");
    lintOption->excludes(pathsOption);
    // A usage error quotes the arguments, which may be names that a glob found.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return EscapeControls(error.what()) + "\nRun with --help for more information.\n";
    });
    importOption->excludes(pathsOption);
    importOption->excludes(lintOption);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? ExitOk : ExitUsage;
    }

    if (dbOption->count() > 0) {
        options.Databases = {database};
        options.DatabaseNamed = true;
    } else {
        options.Databases = platform::DatabaseSequence();
    }
    if (version) {
        std::cout << "tarsik-cli " TARSIK_VERSION "\n" << DatabasesInUse(options);
        return OutputWritten() ? ExitOk : ExitFileFailed;
    }

    // An empty argument names no file; said as such, not taken for a missing option.
    for (const auto& [option, path] :
         {std::pair{lintOption, &lintDatabase}, std::pair{importOption, &importSource},
          std::pair{dbOption, &database}}) {
        if (option->count() > 0 && path->empty()) {
            std::cerr << "tarsik-cli: " << option->get_name() << ": the path is empty\n";
            return ExitUsage;
        }
    }
    if (lintOption->count() > 0) return LintCommand(lintDatabase);
    if (importOption->count() > 0) return ImportCommand(importSource);
    if (paths.empty()) {
        std::cerr << "tarsik-cli: no PATH given\n" << app.help();
        return ExitUsage;
    }
    if (extractOption->count() > 0) {
        if (paths.size() != 1 || paths.front() == "-") {
            std::cerr << "tarsik-cli: --extract DIR takes exactly one FILE\n";
            return ExitUsage;
        }
        if (extractFolder.empty()) {
            std::cerr << "tarsik-cli: --extract: the path is empty\n";
            return ExitUsage;
        }
        const int status =
            cli::ExtractPieces(extractFolder, paths.front(), overwrite, std::cout, std::cerr);
        return OutputWritten() ? status : ExitFileFailed;
    }
    if (stringsOption->count() > 0) options.Strings = TStringOptions{.MinLength = minString};
    if (disasmOption->count() > 0) options.EntryInstructions = disasm;
    if (options.Csv) {
        options.Columns = cli::DefaultCsvColumns();
        if (columnsOption->count() > 0) {
            std::string unknown;
            const auto chosen = cli::ParseCsvColumns(columns, unknown);
            if (!chosen) {
                std::cerr << "tarsik-cli: --columns: no column \"" << EscapeControls(unknown)
                          << "\"\n";
                return ExitUsage;
            }
            options.Columns = *chosen;
        }
    }
    if (options.DatabaseNamed && !CheckNamedDatabase("--db", database)) return ExitUsage;
    return InspectCommand(options, paths);
}
