#include "FormStyle.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include "inspection/DisplayForms.h"

void ApplyWindowStyle(QWidget* window, QSize clientSize) {
    QFont font;
    // Metric-compatible faces first where the original is absent, so that texts fit their places.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans")});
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

void ShowHex(QLineEdit* box, std::uint32_t value) {
    box->setText(QString::fromStdString(tarsik::HexOf32(value)));
}

void NarrowToFit(QLabel* label, int room) {
    constexpr int narrowestStretch = 50;
    const int needed = label->sizeHint().width();
    if (needed <= room || needed <= 0) return;
    QFont font = label->font();
    for (int stretch = 100 * room / needed; stretch >= narrowestStretch; --stretch) {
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
