#include "FormStyle.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMargins>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include "inspection/text/DisplayForms.h"

namespace {

// The windows' face: the original where the system has it, else the first metric-compatible one
// it has, so that texts fit their places. Looked up once: a list of faces the system lacks would
// send every font load through the system's slow substitution search.
QStringList WindowFamilies() {
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("MS Sans Serif"),
                                 QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans")};
        for (const QString& family : wanted)
            if (QFontDatabase::hasFamily(family)) return QStringList{family};
        return wanted;  // none there: the system's own substitutes decide
    }();
    return families;
}

}  // namespace

void ApplyWindowStyle(QWidget* window, QSize clientSize) {
    QFont font;
    font.setFamilies(WindowFamilies());
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    window->setFont(font);

    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    window->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window->setFixedSize(clientSize);
}

void MakeValueBox(QLineEdit* box) {
    box->setReadOnly(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    box->setPalette(palette);
    box->setFixedHeight(box->height());
}

QLineEdit* ValueBox(const QWidget* parent, std::string_view name) {
    return parent->findChild<QLineEdit*>(
        QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

void NameBox(const QWidget* window, const QLineEdit* box, std::string_view name) {
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->buddy() == box)
            label->setText(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) +
                           u':');
    }
}

void ShowHex(QLineEdit* box, std::uint32_t value) {
    box->setText(QString::fromStdString(tarsik::HexOf32(value)));
}

namespace {
constexpr int NarrowestStretch = 50;
// Stretches are tried in steps of this many percent, so that the labels of all windows share a
// few font instances: each stretch of its own costs a font load at start-up.
constexpr int StretchStep = 5;

// The widest stretch, in steps, at which a text needing needed pixels at full width may fit room.
int FirstStretch(int room, int needed) { return 100 * room / needed / StretchStep * StretchStep; }

// The width a line edit gives its text: inside its frame, its margins and its own small inset.
int TextRoom(const QLineEdit* box) {
    constexpr int innerMargin = 2;  // the line edit's inset inside the frame, on each side
    const int frame =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) : 0;
    const QMargins margins = box->textMargins();
    return box->width() - 2 * frame - 2 * innerMargin - margins.left() - margins.right();
}
}  // namespace

void ShowFitted(QLineEdit* box, const QString& text) {
    box->setFont(QFont());  // the window's font again, whatever the last value needed
    box->setText(text);
    QFont font = box->font();
    const int room = TextRoom(box);
    const int needed = QFontMetrics(font).horizontalAdvance(text);
    if (needed <= room || needed <= 0) return;
    for (int stretch = 100 * room / needed; stretch >= NarrowestStretch; --stretch) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    }
    box->setFont(font);
    box->setCursorPosition(0);
}

void NarrowToFit(QLabel* label, int room) {
    const int needed = label->sizeHint().width();
    if (needed <= room || needed <= 0) return;
    QFont font = label->font();
    for (int stretch = FirstStretch(room, needed); stretch >= NarrowestStretch;
         stretch -= StretchStep) {
        font.setStretch(stretch);
        label->setFont(font);
        if (label->sizeHint().width() <= room) break;
    }
}

void FitLabelText(QLabel* label, int room) {
    label->adjustSize();
    NarrowToFit(label, room);
    label->adjustSize();
    if (label->width() > room) label->resize(room, label->height());
}
