#include "about.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QShowEvent>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/SignatureDatabase.h"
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

// A database's place as the window shows it: in the system's own separators, the home folder as
// "~" where that is the custom.
QString ShownPlace(const std::filesystem::path& path) {
    QString place = QDir::toNativeSeparators(QFileInfo(path).filePath());
#ifndef Q_OS_WIN
    const QString home = QDir::homePath();
    if (home.size() > 1 && place.startsWith(home + QLatin1Char('/')))
        place = QLatin1Char('~') + place.mid(home.size());
#endif
    return place;
}

// Whether a database is read: it is there and is a file. One that cannot be opened counts as read,
// for its error is what an identification then shows.
bool InUse(const std::filesystem::path& path) {
    try {
        return tarsik::platform::OpenDatabase(path) != nullptr;
    } catch (const std::exception&) {
        return true;
    }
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

    ShowDatabases();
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

void TAboutForm::ShowDatabases() {
    // The databases are looked at anew each time the window opens: the user's own may have come
    // or gone since.
    const std::filesystem::path places[] = {tarsik::platform::UserDatabasePath(),
                                            tarsik::platform::DefaultDatabasePath()};
    const QString labels[] = {QStringLiteral("Yours: "), QStringLiteral("Shipped: ")};
    QStringList lines{
        QStringLiteral("Tarsik %1, built %2").arg(QStringLiteral(TARSIK_VERSION), BuildDate()),
        QStringLiteral("Inspects Windows PE executables"),
    };
    QStringList details{QStringLiteral("Signature databases, read in this order:")};
    const QFontMetrics metrics(ui_->Label1->font());
    for (std::size_t i = 0; i < std::size(places); ++i) {
        const QString place =
            places[i].empty() ? QStringLiteral("(unknown)") : ShownPlace(places[i]);
        const bool used = !places[i].empty() && InUse(places[i]);
        const QString state = used ? QString() : QStringLiteral("none at ");
        // The place keeps its start and its file name; the middle gives way where it is long.
        const int room = ui_->Label1->width() - metrics.horizontalAdvance(labels[i] + state);
        lines << labels[i] + state + metrics.elidedText(place, Qt::ElideMiddle, room);
        details << labels[i] + place + (used ? QString() : QStringLiteral(" (not there)"));
    }
    ui_->Label1->setText(lines.join(QLatin1Char('\n')));
    ui_->Label1->setToolTip(details.join(QLatin1Char('\n')));
    ui_->Label1->setAccessibleDescription(details.join(QLatin1Char('\n')));
}

void TAboutForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) ShowDatabases();
    TSecondaryWindow::showEvent(event);
}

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
