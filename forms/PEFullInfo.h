#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "SecondaryWindow.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"

// The value box of each header field, in the order of HeaderFieldTable.
struct TFieldBox {
    tarsik::THeaderField Field;
    std::string_view Box;
};
inline constexpr std::array<TFieldBox, tarsik::HeaderFieldTable.size()> HeaderFieldBoxes{{
    {tarsik::THeaderField::EntryPoint, "eptext"},
    {tarsik::THeaderField::ImageBase, "imgbasetext"},
    {tarsik::THeaderField::SizeOfImage, "sizeimgtext"},
    {tarsik::THeaderField::BaseOfCode, "basecodetext"},
    {tarsik::THeaderField::BaseOfData, "basedatatext"},
    {tarsik::THeaderField::SectionAlignment, "sectaligntext"},
    {tarsik::THeaderField::FileAlignment, "filealigntext"},
    {tarsik::THeaderField::Magic, "magictext"},
    {tarsik::THeaderField::Subsystem, "subsystemtext"},
    {tarsik::THeaderField::NumberOfSections, "numsectext"},
    {tarsik::THeaderField::TimeDateStamp, "timedatetext"},
    {tarsik::THeaderField::SizeOfHeaders, "sizeheadtext"},
    {tarsik::THeaderField::Characteristics, "chartext"},
    {tarsik::THeaderField::CheckSum, "checksumtext"},
    {tarsik::THeaderField::SizeOfOptionalHeader, "optheadertext"},
    {tarsik::THeaderField::NumberOfRvaAndSizes, "rvatext"},
}};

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
    void FillBoxes(const tarsik::TWindowHeaderBlock& headers);

protected:
    void BuildContents() override;

private:
    std::unique_ptr<Ui::TSecForm> ui_;
};

extern TSecForm* SecForm;
