#include "about.h"

#include <QDate>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "ui_about.h"

TAboutForm* AboutForm = nullptr;

namespace {

// The compiler's date of this unit ("Mmm dd yyyy") as yyyy-mm-dd, so the window never needs editing
// for a release.
QString BuildDate() {
    const QString compilerDate = QStringLiteral(__DATE__).simplified();
    const QDate date = QDate::fromString(compilerDate, QStringLiteral("MMM d yyyy"));
    return date.isValid() ? date.toString(Qt::ISODate) : compilerDate;
}

// A label as wide as its text, like the other labels of the program, so that the hand cursor and
// the click cover the address and nothing beside it.
void FitWidthToText(QLabel* label, int maxWidth) {
    label->resize(qMin(label->sizeHint().width(), maxWidth), label->height());
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent, TBuild build)
    : TSecondaryWindow(parent, QSize(245, 157)),
      ui_(std::make_unique<Ui::TAboutForm>()),
      openLink_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    if (build == TBuild::Now) EnsureBuilt();
}

void TAboutForm::BuildContents() {
    ui_->setupUi(this);
    SetUpWindow(ui_->CloseBtn);

    const QStringList productLines{
        QStringLiteral("Tarsik %1").arg(QStringLiteral(TARSIK_VERSION)),
        QStringLiteral("Built %1").arg(BuildDate()),
        QStringLiteral("An inspector of 32-bit Windows"),
        QStringLiteral("PE executables"),
    };
    ui_->Label1->setText(productLines.join(QLatin1Char('\n')));
    ui_->Label2->setText(QStringLiteral("www:: ") + QLatin1String(WebAddress));
    ui_->Label3->setText(QStringLiteral("mail:: ") + QLatin1String(MailAddress));
    ui_->Label4->setText(QStringLiteral("MIT licence; built with Qt " QT_VERSION_STR));
    for (QLabel* label : {ui_->Label2, ui_->Label3, ui_->Label4}) {
        FitWidthToText(label, width() - 2 * label->x());
    }
    FitLabelTexts();

    for (QLabel* link : {ui_->Label2, ui_->Label3}) {
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::SetLinkOpener(TLinkOpener opener) { openLink_ = std::move(opener); }

void TAboutForm::Label2Click() { openLink_(QUrl(QLatin1String(WebAddress))); }

void TAboutForm::Label3Click() {
    openLink_(QUrl(QStringLiteral("mailto:") + QLatin1String(MailAddress)));
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
    // A click on a link is a left-button release over it, as with a button.
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == ui_->Label2 || watched == ui_->Label3)) {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        const auto* link = static_cast<const QLabel*>(watched);
        if (mouse->button() == Qt::LeftButton &&
            link->rect().contains(mouse->position().toPoint())) {
            if (watched == ui_->Label2) {
                Label2Click();
            } else {
                Label3Click();
            }
            return true;
        }
    }
    return TSecondaryWindow::eventFilter(watched, event);
}
