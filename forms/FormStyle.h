#pragma once

#include <QSize>
#include <QString>
#include <cstdint>
#include <string_view>

class QLabel;
class QLineEdit;
class QWidget;

// The look every window of the program shares: a fixed-size window (client area clientSize,
// pixels at 96 dots per inch) with the system menu and the minimise box only, the button-face
// background, and "MS Sans Serif" at 11 pixels, or the system's sans-serif where that is absent.
void ApplyWindowStyle(QWidget* window, QSize clientSize);

// A value box as every window shows them: read-only, button-face colour, fixed height.
void MakeValueBox(QLineEdit* box);

// The value box of that name among parent's children; null when there is none.
QLineEdit* ValueBox(const QWidget* parent, std::string_view name);

// Gives the label that names box (the label whose buddy it is) the text name and a colon, so
// that the windows and the reports name a field alike; accessibility tools take that label as the
// box's name too.
void NameBox(const QWidget* window, const QLineEdit* box, std::string_view name);

// Shows a value in a box as eight upper-case hexadecimal digits.
void ShowHex(QLineEdit* box, std::uint32_t value);

// Shows text in a box in the window's font, narrowed just enough where the text is wider than
// the box (a 64-bit value in a box made for eight digits), but never below half width.
void ShowFitted(QLineEdit* box, const QString& text);

// Narrows the label's font, where its text is wider than room (a fallback font wider than the
// original), just enough for the text to fit, but never below half width, where it would no
// longer be legible. The label keeps its place and size.
void NarrowToFit(QLabel* label, int room);

// Sizes a label to its text from its left edge, as the layouts assume. Where the text is wider
// than room (a fallback font wider than the original), the font is narrowed just enough to keep
// the text clear of the control beside it.
void FitLabelText(QLabel* label, int room);
