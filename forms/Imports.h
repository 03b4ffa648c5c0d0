#pragma once

#include <memory>

#include "SecondaryWindow.h"
#include "inspection/image/ImageReport.h"

class QShowEvent;

namespace Ui {
class TDirForm;
}

// Address and size of five data directories of the last inspected file.
class TDirForm : public TSecondaryWindow {
    Q_OBJECT

public:
    explicit TDirForm(QWidget* parent = nullptr, TBuild build = TBuild::Now);
    ~TDirForm() override;
    // Writes the values of headers into the boxes; called each time before the window is shown.
    void FillBoxes(const tarsik::THeaderBlock& headers);

protected:
    void BuildContents() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TDirForm> ui_;
};

extern TDirForm* DirForm;
