#include "OverviewTab.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include "FormStyle.h"
#include "ViewHelpers.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
#include "ui_OverviewTab.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
QString ByteText(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The whole text in the box, the font narrowed where it is wider than the box.
void SetBox(QLineEdit* box, const QString& text) {
    ShowFitted(box, text);
    box->setToolTip(text);
    box->setCursorPosition(0);
}

}  // namespace

TOverviewTab::TOverviewTab(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TOverviewTab>()) {
    ui_->setupUi(this);
    ui_->indicatorsView->header()->setStretchLastSection(true);
    ui_->indicatorsView->setAllColumnsShowFocus(true);
    AddCopyMenu(ui_->indicatorsView);
    for (QLineEdit* box : ValueBoxes()) AddCopyMenu(box);
    connect(ui_->indicatorsView, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) {
                RequestEvidence(ui_->indicatorsView->indexOfTopLevelItem(item));
            });
    ui_->noIndicatorsText->hide();
}

TOverviewTab::~TOverviewTab() = default;

QList<QLineEdit*> TOverviewTab::ValueBoxes() const { return findChildren<QLineEdit*>(); }

void TOverviewTab::Clear() {
    for (QLineEdit* box : ValueBoxes()) {
        box->clear();
        box->setToolTip({});
        box->setPlaceholderText({});
    }
    ui_->indicatorsView->clear();
    indicators_.clear();
}

QString TOverviewTab::MakersText(const std::vector<tarsik::TDetection>& detections) {
    QStringList makers;
    for (const tarsik::TDetection& d : detections) {
        QString text = ByteText(d.Name);
        if (d.Version) text += QLatin1Char(' ') + ByteText(*d.Version);
        if (!makers.contains(text)) makers << text;
    }
    return makers.join(QStringLiteral(", "));
}

QString TOverviewTab::BuildTimeText(std::uint32_t stamp, std::uint64_t now) {
    if (stamp == 0) return QStringLiteral("not set (zero), as reproducible builds leave it");
    QString text = Text(tarsik::DateUtcText(stamp)) + QStringLiteral(", as the linker claims");
    if (now != 0 && stamp > now)
        text += QStringLiteral(" (in the future!)");
    else if (stamp < 788918400)
        text += QStringLiteral(" (before 1995: not a real date)");
    return text;
}

void TOverviewTab::ShowStructure(const TStructure& facts) {
    Clear();
    const bool pe = facts.Report.Stage == tarsik::TInspectStage::PeImage;
    QStringList made;
    if (!facts.Identification.empty() && facts.Identification != "Unknown!")
        made << ByteText(facts.Identification);
    const QString makers = MakersText(facts.Detections);
    if (!makers.isEmpty()) made << makers;
    SetBox(ui_->madeByText, made.isEmpty() ? QStringLiteral("Unknown: neither the database nor "
                                                            "the structure names it")
                                           : made.join(QStringLiteral("; ")));
    if (pe) {
        const tarsik::THeaderFields headers(facts.Report.Headers);
        const std::string_view machine = tarsik::MachineName(headers.Machine());
        SetBox(ui_->kindText,
               Text(tarsik::FileKindText(facts.Kind)) +
                   (facts.Kind.Is64Bit ? QStringLiteral(", 64-bit") : QStringLiteral(", 32-bit")) +
                   QStringLiteral(", ") +
                   (machine.empty() ? Text(tarsik::HexMarked(headers.Machine())) : Text(machine)) +
                   QStringLiteral(", ") + Text(tarsik::SubsystemName(headers.Subsystem())));
        SetBox(ui_->buildTimeText, BuildTimeText(headers.TimeDateStamp(), facts.Now));
        const auto dll =
            static_cast<std::uint16_t>(std::to_integer<unsigned>(facts.Report.Headers[94]) |
                                       (std::to_integer<unsigned>(facts.Report.Headers[95]) << 8));
        SetBox(ui_->mitigationsText, Text(tarsik::MitigationsText(dll)));
    } else {
        SetBox(ui_->kindText, facts.Report.Stage == tarsik::TInspectStage::DosOnly
                                  ? QStringLiteral("A DOS program (no PE header)")
                                  : QStringLiteral("Not an executable (no \"MZ\" mark)"));
    }
    signed_ = facts.Signed;
    SetBox(ui_->signedText, facts.Signed ? QStringLiteral("Signed; the digest is being checked...")
                                         : QStringLiteral("Not signed"));
    SetBox(ui_->sizeText, Text(tarsik::SizeText(facts.FileSize)) + QStringLiteral(" bytes"));
    ui_->overlayText->setPlaceholderText(QStringLiteral("Measuring..."));
    ui_->indicatorsView->hide();
    ui_->noIndicatorsText->setText(QStringLiteral("Indicators follow the pass over the file..."));
    ui_->noIndicatorsText->show();
}

void TOverviewTab::ShowContent(std::optional<bool> digestMatches, const tarsik::TOverlay& overlay,
                               std::vector<tarsik::TIndicator> indicators) {
    if (signed_)
        SetBox(ui_->signedText,
               !digestMatches   ? QStringLiteral("Signed; the digest was not checked "
                                                   "(an unknown algorithm)")
               : *digestMatches ? QStringLiteral("Signed; the digest matches the file")
                                : QStringLiteral("Signed, but the digest does NOT match the "
                                                 "file: changed after signing"));
    SetBox(ui_->overlayText, Text(tarsik::OverlayText(overlay)));
    // The most severe first; within a severity, the rules' order.
    std::stable_sort(indicators.begin(), indicators.end(),
                     [](const tarsik::TIndicator& a, const tarsik::TIndicator& b) {
                         return a.Severity > b.Severity;
                     });
    indicators_ = std::move(indicators);
    QTreeWidget* view = ui_->indicatorsView;
    view->clear();
    for (const tarsik::TIndicator& i : indicators_) {
        auto* item = new QTreeWidgetItem(
            view, {Text(tarsik::SeverityName(i.Severity)), Text(i.Sentence), ByteText(i.Evidence)});
        item->setToolTip(1, Text(std::string(i.Id)) + QStringLiteral(": ") + Text(i.Sentence));
        item->setToolTip(2, ByteText(i.Evidence));
    }
    view->resizeColumnToContents(0);
    view->setColumnWidth(1, std::max(view->columnWidth(1), view->width() / 2));
    view->setVisible(!indicators_.empty());
    ui_->noIndicatorsText->setVisible(indicators_.empty());
    ui_->noIndicatorsText->setText(QStringLiteral("No indicators"));
}

void TOverviewTab::ShowContentMissing(const QString& why) {
    ui_->overlayText->setPlaceholderText(why);
    ui_->noIndicatorsText->setText(QStringLiteral("No indicators: ") + why);
}

void TOverviewTab::RequestEvidence(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= indicators_.size()) return;
    const tarsik::TIndicator& i = indicators_[static_cast<std::size_t>(index)];
    emit EvidenceRequested(QString::fromLatin1(i.Id.data(), static_cast<qsizetype>(i.Id.size())),
                           static_cast<int>(i.Place), i.Row.value_or(0), i.Row.has_value());
}
