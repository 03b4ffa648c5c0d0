#include "SavePiece.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <filesystem>

#include "inspection/directories/Resources.h"
#include "inspection/image/ImageContext.h"
#include "inspection/io/InOutError.h"
#include "platform/InspectedFile.h"

using namespace tarsik;

namespace {

TChooseSavePath& Chooser() {
    static TChooseSavePath choose = [](QWidget* parent, const QString& suggested) {
        const QString chosen = QFileDialog::getSaveFileName(parent, QObject::tr("Save"), suggested);
        return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
    };
    return choose;
}

std::unique_ptr<platform::TInspectedFile> Open(const QString& path) {
    std::error_code error;
    return platform::TInspectedFile::Open(std::filesystem::path(path.toStdU16String()), error);
}

}  // namespace

void SetChooseSavePath(TChooseSavePath choose) { Chooser() = std::move(choose); }

std::vector<TFilePiece> FilePieces(const QString& path) {
    try {
        const auto file = Open(path);
        if (!file) return {};
        const TImageReport report = InspectImage(*file);
        const TImageContext image(*file, report);
        const TResources resources =
            image.IsPe() ? ReadResources(image).ValueOrEmpty() : TResources{};
        return PlanExtraction(image, report, resources).Pieces;
    } catch (const EFileReadError&) {
        return {};
    }
}

void SavePiece(QWidget* parent, const QString& path, const TFilePiece& piece) {
    const QString suggested = QFileInfo(path).dir().filePath(
        QFileInfo(path).completeBaseName() + "_" + QString::fromStdString(piece.Name));
    const std::optional<QString> target = Chooser()(parent, suggested);
    if (!target) return;
    QString failure;
    try {
        QSaveFile out(*target);
        const auto file = Open(path);
        if (!file) {
            failure = QObject::tr("The file cannot be opened again.");
        } else if (!out.open(QIODevice::WriteOnly)) {
            failure = out.errorString();
        } else {
            if (piece.Made) {
                out.write(reinterpret_cast<const char*>(piece.Made->data()),
                          static_cast<qint64>(piece.Made->size()));
            } else {
                // A block at a time: an overlay may be most of a large file.
                std::vector<std::byte> block(64 * 1024);
                for (std::uint64_t done = 0; done < piece.Size;) {
                    const auto want = static_cast<std::size_t>(
                        std::min<std::uint64_t>(block.size(), piece.Size - done));
                    const std::size_t got =
                        file->ReadAt(piece.Offset + done, std::span(block).first(want));
                    if (got == 0) break;
                    out.write(reinterpret_cast<const char*>(block.data()),
                              static_cast<qint64>(got));
                    done += got;
                }
            }
            if (!out.commit()) failure = out.errorString();
        }
    } catch (const EFileReadError& error) {
        failure = QObject::tr("Cannot read the file: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!failure.isEmpty())
        QMessageBox::warning(parent, QObject::tr("Save"),
                             QObject::tr("%1 was not saved: %2").arg(*target, failure));
}

void OfferSaving(QWidget* widget, std::function<QString()> path,
                 std::function<bool(const TFilePiece&)> which) {
    auto* save = new QAction(QObject::tr("Save..."), widget);
    QObject::connect(save, &QAction::triggered, widget, [widget, path, which] {
        const QString file = path();
        if (file.isEmpty()) return;
        for (const TFilePiece& piece : FilePieces(file))
            if (which(piece)) {
                SavePiece(widget->window(), file, piece);
                return;
            }
    });
    widget->addAction(save);
    if (widget->contextMenuPolicy() == Qt::CustomContextMenu) return;  // a copy menu shows it
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        text->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(text, &QWidget::customContextMenuRequested, text, [text](QPoint at) {
            QMenu* menu = text->createStandardContextMenu(at);
            menu->addSeparator();
            menu->addActions(text->actions());
            menu->exec(text->viewport()->mapToGlobal(at));
            delete menu;
        });
        return;
    }
    widget->setContextMenuPolicy(Qt::ActionsContextMenu);
}
