#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "SecondaryWindow.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"

class QShowEvent;

// The address and size boxes of each shown directory, in the order of DirectoryTable.
struct TDirectoryBoxes {
    tarsik::TDirectory Entry;
    std::string_view AddressBox;
    std::string_view SizeBox;
};
inline constexpr std::array<TDirectoryBoxes, tarsik::DirectoryTable.size()> DirectoryBoxes{{
    {tarsik::TDirectory::Export, "exporttabletext", "exporttablesize"},
    {tarsik::TDirectory::Import, "importtabletext", "importtablesize"},
    {tarsik::TDirectory::Resource, "restext", "ressize"},
    {tarsik::TDirectory::Tls, "tlstext", "tlssize"},
    {tarsik::TDirectory::Debug, "debugtext", "debugsize"},
}};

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
    void FillBoxes(const tarsik::TWindowHeaderBlock& headers);

protected:
    void BuildContents() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TDirForm> ui_;
};

extern TDirForm* DirForm;
