#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "inspection/extract/Extraction.h"

class QWidget;

// The pieces of the file at path that can be saved (as tarsik-cli --extract writes them); empty
// when the file cannot be read.
std::vector<tarsik::TFilePiece> FilePieces(const QString& path);

// Asks where to save a piece of the file at path, with a file dialog, and writes its bytes there;
// nothing is written when the dialog is cancelled. A failure is shown in a message box.
void SavePiece(QWidget* parent, const QString& path, const tarsik::TFilePiece& piece);

// A "Save..." entry in the widget's right-click menu that saves the first piece `which` accepts
// of the file `path` names at the time, through SavePiece. Copy menus of lists and boxes show it
// after their own entries; a text view shows it after its standard ones, any other widget alone.
void OfferSaving(QWidget* widget, std::function<QString()> path,
                 std::function<bool(const tarsik::TFilePiece&)> which);

// Where the save dialog's answer comes from: the dialog itself, or a test's stand-in.
using TChooseSavePath = std::function<std::optional<QString>(QWidget*, const QString& suggested)>;
void SetChooseSavePath(TChooseSavePath choose);
