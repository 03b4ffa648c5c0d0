#include "Paths.h"

#include <algorithm>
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

}  // namespace

void VisitPaths(const std::vector<std::string>& paths, bool recursive, std::istream& input,
                const TPathVisitor& visitor, bool nulSeparated) {
    for (const std::string& path : paths) {
        if (path != "-") {
            VisitOne(path, recursive, visitor);
            continue;
        }
        std::string line;
        while (std::getline(input, line, nulSeparated ? '\0' : '\n')) {
            if (!nulSeparated && !line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) VisitOne(line, recursive, visitor);
        }
    }
}

}  // namespace tarsik::cli
