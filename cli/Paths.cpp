#include "Paths.h"

#include <algorithm>
#include <climits>
#include <ios>
#include <streambuf>
#include <string>
#include <system_error>

namespace tarsik::cli {

namespace {

namespace fs = std::filesystem;

void Walk(const fs::path& dir, const TPathVisitor& visitor) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        visitor.Error(dir, error.message());
        return;
    }
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    if (error) visitor.Error(dir, error.message());
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });

    for (const fs::path& entry : entries) {
        const fs::file_status own = fs::symlink_status(entry, error);
        if (!error && fs::is_directory(own)) {
            Walk(entry, visitor);
            continue;
        }
        const fs::file_status target = fs::status(entry, error);
        if (error)
            visitor.Error(entry, error.message());
        else if (fs::is_regular_file(target))
            visitor.File(entry);
    }
}

void VisitOne(const fs::path& path, bool recursive, const TPathVisitor& visitor) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        visitor.Error(path, error.message());
    } else if (fs::is_directory(status)) {
        if (recursive)
            Walk(path, visitor);
        else
            visitor.Error(path, "Is a directory (use -r to walk it)");
    } else if (fs::is_regular_file(status)) {
        visitor.File(path);
    } else {
        visitor.Error(path, "Not a regular file");
    }
}

// The longest path the system takes, in bytes: a longer line names no file, and keeping it whole
// could take any amount of memory.
#ifdef _WIN32
constexpr std::size_t MaxPathBytes = 32767 * 3;  // UTF-16 units, each at most three bytes of UTF-8
#elif defined(PATH_MAX)
constexpr std::size_t MaxPathBytes = PATH_MAX - 1;  // PATH_MAX counts the closing zero byte
#else
constexpr std::size_t MaxPathBytes = 4095;
#endif

enum class TPathLine { Path, TooLong, ZeroByte, End };

// Reads the next path of `input` into line: up to a line feed, without it or a CR before it, or
// with nulSeparated up to a zero byte, taken as it stands. A path longer than MaxPathBytes keeps
// only its start in line and is skipped to its end. In a line-separated list a zero byte, which no
// path holds, stops the reading. Reads go to the stream buffer itself, so that a failed read
// raises its error (the standard input of a program is a file like any other) rather than passing
// for the end.
TPathLine ReadPathLine(std::streambuf& input, std::string& line, bool nulSeparated) {
    using Traits = std::streambuf::traits_type;
    const char separator = nulSeparated ? '\0' : '\n';
    line.clear();
    bool any = false;
    bool tooLong = false;
    for (Traits::int_type c = input.sbumpc(); !Traits::eq_int_type(c, Traits::eof());
         c = input.sbumpc()) {
        any = true;
        const char ch = Traits::to_char_type(c);
        if (ch == separator) break;
        if (ch == '\0') return TPathLine::ZeroByte;
        if (line.size() < MaxPathBytes + 1)
            line += ch;  // one more than the longest, so that a CR before the LF still fits
        else
            tooLong = true;
    }
    if (!any) return TPathLine::End;
    if (!nulSeparated && !line.empty() && line.back() == '\r') line.pop_back();
    if (tooLong || line.size() > MaxPathBytes) {
        line.resize(std::min<std::size_t>(line.size(), 64));
        return TPathLine::TooLong;
    }
    return TPathLine::Path;
}

}  // namespace

void VisitPaths(const std::vector<std::string>& paths, bool recursive, std::istream& input,
                const TPathVisitor& visitor, bool nulSeparated) {
    for (const std::string& path : paths) {
        if (path != "-") {
            VisitOne(path, recursive, visitor);
            continue;
        }
        std::string line;
        try {
            for (;;) {
                const TPathLine read = ReadPathLine(*input.rdbuf(), line, nulSeparated);
                if (read == TPathLine::End) break;
                if (read == TPathLine::ZeroByte) {
                    visitor.Error(path,
                                  "standard input holds a zero byte: it is no list of paths, "
                                  "one a line (-0 reads paths ended by zero bytes)");
                    break;
                }
                if (read == TPathLine::TooLong) {
                    visitor.Error(line + "...", "longer than the longest path the system takes (" +
                                                    std::to_string(MaxPathBytes) + " bytes)");
                    continue;
                }
                if (!line.empty()) VisitOne(line, recursive, visitor);
            }
        } catch (const std::ios_base::failure& failure) {
            const std::error_code code = failure.code();
            const bool system = code.category() == std::generic_category() ||
                                code.category() == std::system_category();
            visitor.Error(path, std::string("cannot read standard input: ") +
                                    (system ? code.message() : failure.what()));
        }
    }
}

}  // namespace tarsik::cli
