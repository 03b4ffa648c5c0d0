#pragma once

#include <QString>

class QLineEdit;
class QTreeWidget;
class QWidget;

// Habits every list and value box of the contents window shares.

// Every cell's whole text in its tooltip, so that a cell cut at the list's width can still be
// read; every column but the last as wide as what it holds.
void FinishView(QTreeWidget* view);

// A right-click menu on the list: "Copy value" (the cell under the pointer) and "Copy row" (its
// cells, tab-separated).
void AddCopyMenu(QTreeWidget* view);

// A right-click menu entry "Copy value" on a read-only box, beside the standard ones.
void AddCopyMenu(QLineEdit* box);

// The system's fixed-width font, for hexadecimal digests and offsets that are read digit by digit.
void UseMonospace(QWidget* widget);
