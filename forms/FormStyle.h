#pragma once

#include <QSize>

class QLineEdit;
class QWidget;

// The look every window of the program shares: a fixed-size window (client area clientSize,
// pixels at 96 dots per inch) with the system menu and the minimise box only, the button-face
// background, and "MS Sans Serif" at 11 pixels, or the system's sans-serif where that is absent.
void ApplyWindowStyle(QWidget* window, QSize clientSize);

// A value box as every window shows them: read-only, button-face colour, fixed height.
void MakeValueBox(QLineEdit* box);

class QLabel;

// Sizes a label to its text from its left edge, as the layouts assume. Where the text is wider
// than room (a fallback font wider than the original), the font is narrowed just enough to keep
// the text clear of the control beside it.
void FitLabelText(QLabel* label, int room);
