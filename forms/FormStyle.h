#pragma once

#include <QSize>
#include <cstdint>

class QLabel;
class QLineEdit;
class QWidget;

// The look every window of the program shares: a fixed-size window (client area clientSize,
// pixels at 96 dots per inch) with the system menu and the minimise box only, the button-face
// background, and "MS Sans Serif" at 11 pixels, or the system's sans-serif where that is absent.
void ApplyWindowStyle(QWidget* window, QSize clientSize);

// A value box as every window shows them: read-only, button-face colour, fixed height.
void MakeValueBox(QLineEdit* box);

// Shows a value in a box as eight upper-case hexadecimal digits.
void ShowHex(QLineEdit* box, std::uint32_t value);

// Narrows the label's font, where its text is wider than room (a fallback font wider than the
// original), just enough for the text to fit, but never below half width, where it would no
// longer be legible. The label keeps its place and size.
void NarrowToFit(QLabel* label, int room);

// Sizes a label to its text from its left edge, as the layouts assume. Where the text is wider
// than room (a fallback font wider than the original), the font is narrowed just enough to keep
// the text clear of the control beside it.
void FitLabelText(QLabel* label, int room);
