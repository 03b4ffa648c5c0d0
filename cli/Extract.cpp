#include "Extract.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "inspection/directories/Resources.h"
#include "inspection/extract/Extraction.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/InOutError.h"
#include "inspection/text/TerminalText.h"
#include "platform/InspectedFile.h"

namespace tarsik::cli {

namespace {

namespace fs = std::filesystem;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;

std::string Shown(const fs::path& path) { return EscapeControls(path.string()); }

// The piece's bytes copied a block at a time, so that memory does not follow its size.
bool WritePiece(const TFileSource& file, const TFilePiece& piece, const fs::path& target) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (piece.Made) {
        out.write(reinterpret_cast<const char*>(piece.Made->data()),
                  static_cast<std::streamsize>(piece.Made->size()));
    } else {
        std::vector<std::byte> block(64 * 1024);
        for (std::uint64_t done = 0; done < piece.Size;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), piece.Size - done));
            const std::size_t got = file.ReadAt(piece.Offset + done, std::span(block).first(want));
            if (got == 0) return false;
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(got));
            done += got;
        }
    }
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

int ExtractPieces(const fs::path& folder, const fs::path& path, bool overwrite, std::ostream& out,
                  std::ostream& err) {
    std::error_code error;
    const auto file = platform::TInspectedFile::Open(path, error);
    if (!file) {
        err << Shown(path) << ": " << error.message() << '\n';
        return ExitFailed;
    }
    try {
        const TImageReport report = InspectImage(*file);
        const TImageContext image(*file, report);
        const TResources resources =
            image.IsPe() ? ReadResources(image).ValueOrEmpty() : TResources{};
        const TExtractionPlan plan = PlanExtraction(image, report, resources);
        for (const std::string& note : plan.Notes.Malformed)
            err << Shown(path) << ": " << note << '\n';
        if (plan.Pieces.empty()) {
            err << Shown(path) << ": nothing to extract\n";
            return ExitFailed;
        }
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder)) {
            err << "tarsik-cli: --extract " << Shown(folder) << ": "
                << (error ? error.message() : "not a folder") << '\n';
            return ExitFailed;
        }
        // Every name is checked before anything is written: a run that stops half-way would
        // leave a folder of which some files are old and some new.
        if (!overwrite)
            for (const TFilePiece& piece : plan.Pieces) {
                const fs::path target = folder / piece.Name;
                if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
                    err << "tarsik-cli: " << Shown(target)
                        << " exists; nothing was written (--overwrite replaces it)\n";
                    return ExitFailed;
                }
            }
        bool failed = false;
        for (const TFilePiece& piece : plan.Pieces) {
            // The names are plain, but the check costs nothing: never a file outside the folder.
            const fs::path target = folder / piece.Name;
            if (fs::path(piece.Name).has_parent_path() || target.parent_path() != folder) {
                err << "tarsik-cli: " << piece.Name << ": not a plain file name; skipped\n";
                failed = true;
                continue;
            }
            // What is replaced is removed first, so that a link there is not written through.
            if (overwrite) fs::remove(target, error);
            if (!WritePiece(*file, piece, target)) {
                err << "tarsik-cli: " << Shown(target) << ": cannot write\n";
                failed = true;
                continue;
            }
            out << piece.Name << '\t' << PieceKindText(piece.Kind) << '\t' << piece.Size << '\n';
        }
        return failed ? ExitFailed : ExitOk;
    } catch (const EFileReadError& readError) {
        err << Shown(path) << ": cannot read: " << readError.what() << '\n';
        return ExitFailed;
    }
}

}  // namespace tarsik::cli
