#pragma once

#include <QUrl>
#include <functional>
#include <memory>

#include "SecondaryWindow.h"

class QEvent;
class QShowEvent;
class QObject;

namespace Ui {
class TAboutForm;
}

// Names the product and the signature databases it reads, and links to its makers' web page and
// mail address.
class TAboutForm : public TSecondaryWindow {
    Q_OBJECT

public:
    // Where the project can be reached; example addresses until it has its own.
    static constexpr char WebAddress[] = "https://tarsik.example.org";
    static constexpr char MailAddress[] = "tarsik@example.org";

    // Hands an address to the desktop; replaceable so that tests start no browser or mail client.
    using TLinkOpener = std::function<void(const QUrl&)>;

    explicit TAboutForm(QWidget* parent = nullptr, TBuild build = TBuild::Now);
    ~TAboutForm() override;

    void SetLinkOpener(TLinkOpener opener);

    void Label2Click();
    void Label3Click();

protected:
    void BuildContents() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The product lines of the text label and the signature databases in use, by their places.
    void ShowDatabases();

    std::unique_ptr<Ui::TAboutForm> ui_;
    TLinkOpener openLink_;
};

extern TAboutForm* AboutForm;
