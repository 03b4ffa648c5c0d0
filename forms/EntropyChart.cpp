#include "EntropyChart.h"

#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "inspection/image/Entropy.h"

namespace {
constexpr double MaxEntropy = 8.0;
}  // namespace

TEntropyChart::TEntropyChart(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Section entropy"));
}

void TEntropyChart::SetBars(std::vector<TBar> bars) {
    bars_ = std::move(bars);
    QStringList values;
    for (const TBar& bar : bars_)
        values << bar.Name + QStringLiteral(": ") +
                      (bar.Entropy ? QString::number(tarsik::RoundedEntropy(*bar.Entropy), 'f', 2)
                                   : QStringLiteral("none"));
    setAccessibleDescription(values.join(QStringLiteral("; ")));
    setToolTip(values.join(QLatin1Char('\n')));
    update();
}

QSize TEntropyChart::sizeHint() const { return {400, 160}; }

void TEntropyChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics(font());
    const int textHeight = metrics.height();
    // Room for the scale on the left, the names below and the values above the bars.
    const QRect plot = rect().adjusted(metrics.horizontalAdvance(QStringLiteral("8.0")) + 8,
                                       textHeight + 2, -8, -(textHeight + 4));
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
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const TBar& bar = bars_[i];
            const int left = plot.left() + static_cast<int>(i) * slot;
            const QRect nameRect(left, plot.bottom() + 2, slot, textHeight);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
                             metrics.elidedText(bar.Name, Qt::ElideRight, slot));
            if (!bar.Entropy) continue;
            const double entropy = std::clamp(*bar.Entropy, 0.0, MaxEntropy);
            const QRect barRect(QPoint(left + (slot - barWidth) / 2, yOf(entropy)),
                                QPoint(left + (slot + barWidth) / 2, plot.bottom()));
            const bool packed = tarsik::LikelyPacked(entropy);
            painter.fillRect(barRect, packed ? QColor(0xC0, 0x30, 0x30) : QColor(0x30, 0x70, 0xC0));
            painter.drawText(QRect(left, barRect.top() - textHeight, slot, textHeight),
                             Qt::AlignHCenter | Qt::AlignBottom,
                             QString::number(tarsik::RoundedEntropy(entropy), 'f', 2));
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
