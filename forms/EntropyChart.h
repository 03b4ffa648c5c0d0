#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

// Each section's entropy as a bar on a scale of 0 to 8 bits per byte, with the mark at which a
// section looks packed or encrypted: a packed section stands out faster in a picture than in a
// column of numbers. Accessibility tools read the values from the description.
class TEntropyChart : public QWidget {
    Q_OBJECT

public:
    struct TBar {
        QString Name;
        std::optional<double> Entropy;  // none: no raw data in the file
    };

    explicit TEntropyChart(QWidget* parent = nullptr);

    void SetBars(std::vector<TBar> bars);
    const std::vector<TBar>& Bars() const { return bars_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TBar> bars_;
};
