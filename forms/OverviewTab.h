#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inspection/detections/Detection.h"
#include "inspection/image/FileKind.h"
#include "inspection/image/ImageReport.h"
#include "inspection/indicators/Indicators.h"

namespace Ui {
class TOverviewTab;
}

class QLineEdit;

// "Overview": what made the file, what it is, whether it is signed and the signature holds, when
// it claims to have been built, its size and overlay in words, and the indicators with their
// evidence. A double-click on an indicator asks for the tab and row that hold its evidence.
class TOverviewTab : public QWidget {
    Q_OBJECT

public:
    struct TStructure {
        tarsik::TImageReport Report;
        tarsik::TFileClass Kind;
        std::string Identification;  // the database's answer ("Unknown!" when none matched)
        std::vector<tarsik::TDetection> Detections;
        bool Signed = false;
        std::uint64_t FileSize = 0;
        std::uint64_t Now = 0;  // seconds since 1970
    };

    explicit TOverviewTab(QWidget* parent = nullptr);
    ~TOverviewTab() override;

    void ShowStructure(const TStructure& facts);
    // After the pass over the file's bytes.
    void ShowContent(std::optional<bool> digestMatches, const tarsik::TOverlay& overlay,
                     std::vector<tarsik::TIndicator> indicators);
    // What cannot be measured (the pass was cancelled or failed).
    void ShowContentMissing(const QString& why);
    void Clear();

    // The value boxes, for the tests that measure them.
    QList<QLineEdit*> ValueBoxes() const;

    // "Go 1.22 (compiler), GNU ld 2.40 (linker)": the detections that name a maker.
    static QString MakersText(const std::vector<tarsik::TDetection>& detections);
    // The build time, marked as claimed and flagged when zero, in the future or before 1995.
    static QString BuildTimeText(std::uint32_t stamp, std::uint64_t now);

signals:
    // The indicator's id, its TEvidencePlace, and its row where it names one.
    void EvidenceRequested(const QString& id, int place, qulonglong row, bool hasRow);

private:
    void RequestEvidence(int index);

    std::unique_ptr<Ui::TOverviewTab> ui_;
    bool signed_ = false;
    std::vector<tarsik::TIndicator> indicators_;
};
