#pragma once

#include <memory>

#include "SecondaryWindow.h"
#include "inspection/image/ImageReport.h"

namespace Ui {
class TSecForm;
}

// Sixteen fields of the last inspected file's NT header block.
class TSecForm : public TSecondaryWindow {
    Q_OBJECT

public:
    explicit TSecForm(QWidget* parent = nullptr, TBuild build = TBuild::Now);
    ~TSecForm() override;
    // Writes the values of headers into the boxes; called each time before the window is shown.
    void FillBoxes(const tarsik::THeaderBlock& headers);

protected:
    void BuildContents() override;

private:
    std::unique_ptr<Ui::TSecForm> ui_;
};

extern TSecForm* SecForm;
