#include "EntropyChart.h"

#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "inspection/image/Entropy.h"
#include "inspection/text/DisplayForms.h"

namespace {
constexpr double MaxEntropy = 8.0;
}  // namespace

TEntropyChart::TEntropyChart(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Section entropy"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TEntropyChart::SetBars(std::vector<TBar> bars) {
    bars_ = std::move(bars);
    QStringList values;
    for (const TBar& bar : bars_)
        values << bar.Name + QStringLiteral(": ") +
                      (bar.Entropy ? QString::fromStdString(tarsik::EntropyText(*bar.Entropy))
                                   : QStringLiteral("none"));
    setAccessibleDescription(values.join(QStringLiteral("; ")));
    setToolTip(values.join(QLatin1Char('\n')));
    update();
}

QSize TEntropyChart::sizeHint() const { return {400, 220}; }

void TEntropyChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int textHeight = metrics.height();
    // Names stand upright under their bars, so that many sections still show theirs; they take
    // at most a third of the height.
    int nameRoom = 0;
    for (const TBar& bar : bars_)
        nameRoom = std::max(nameRoom, metrics.horizontalAdvance(bar.Name));
    nameRoom = std::min(nameRoom + 8, height() / 3);
    // Room for the scale on the left and the values above the bars.
    const QRect plot = rect().adjusted(metrics.horizontalAdvance(QStringLiteral("8")) + 8,
                                       textHeight + 2, -8, -nameRoom);
    if (plot.width() <= 0 || plot.height() <= 0) return;
    const auto yOf = [&](double entropy) {
        return plot.bottom() - static_cast<int>(entropy / MaxEntropy * plot.height());
    };

    painter.fillRect(plot, palette().base());
    painter.setPen(palette().color(QPalette::Mid));
    for (int step = 0; step <= 8; step += 2) {
        const int y = yOf(step);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.drawText(QRect(0, y - textHeight / 2, plot.left() - 4, textHeight),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(step));
    }

    if (!bars_.empty()) {
        const int slot = std::max(1, plot.width() / static_cast<int>(bars_.size()));
        const int barWidth = std::max(1, slot * 2 / 3);
        // Values are written only where they fit above a bar.
        const bool values = metrics.horizontalAdvance(QStringLiteral("0.00")) <= slot;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const TBar& bar = bars_[i];
            const int left = plot.left() + static_cast<int>(i) * slot;
            painter.setPen(palette().color(QPalette::WindowText));
            painter.save();
            painter.translate(left + slot / 2 + textHeight / 2 - 2, plot.bottom() + 4);
            painter.rotate(90);
            painter.drawText(QRect(0, 0, nameRoom - 4, textHeight), Qt::AlignLeft | Qt::AlignTop,
                             metrics.elidedText(bar.Name, Qt::ElideRight, nameRoom - 4));
            painter.restore();
            if (!bar.Entropy) continue;
            const double entropy = std::clamp(*bar.Entropy, 0.0, MaxEntropy);
            const QRect barRect(QPoint(left + (slot - barWidth) / 2, yOf(entropy)),
                                QPoint(left + (slot + barWidth) / 2, plot.bottom()));
            const bool packed = tarsik::LikelyPacked(entropy);
            painter.fillRect(barRect, packed ? QColor(0xC0, 0x30, 0x30) : QColor(0x30, 0x70, 0xC0));
            if (values)
                painter.drawText(QRect(left, barRect.top() - textHeight, slot, textHeight),
                                 Qt::AlignHCenter | Qt::AlignBottom,
                                 QString::fromStdString(tarsik::EntropyText(entropy)));
        }
    }

    // The mark at which a section looks packed or encrypted.
    const int mark = yOf(tarsik::PackedEntropy);
    QPen pen(QColor(0xC0, 0x30, 0x30));
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.drawLine(plot.left(), mark, plot.right(), mark);
    painter.drawText(QRect(plot.left(), mark - textHeight, plot.width() - 2, textHeight),
                     Qt::AlignRight | Qt::AlignBottom, QStringLiteral("7.2"));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
}
