#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/directories/Exceptions.h"
#include "inspection/directories/LoadConfig.h"
#include "inspection/directories/Relocations.h"
#include "inspection/image/HeaderDump.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"

namespace Ui {
class THeadersTab;
}

// "Headers": every field of the DOS, file and optional headers with its meaning, the section table
// with every column, all sixteen data directories, and the load configuration, base relocations
// and exception table counted. Each list has a sub-tab of its own, so nothing scrolls inside a
// scrolling page.
class THeadersTab : public QWidget {
    Q_OBJECT

public:
    // The section table's columns the main report leaves out, read from the file.
    struct TSectionExtra {
        std::uint32_t PointerToRelocations = 0;
        std::uint32_t PointerToLinenumbers = 0;
        std::uint16_t NumberOfRelocations = 0;
        std::uint16_t NumberOfLinenumbers = 0;
    };
    struct TFacts {
        tarsik::TImageReport Report;
        std::vector<tarsik::THeaderDumpRow> Fields;
        std::vector<std::string> SectionNames;  // long names resolved
        std::vector<TSectionExtra> SectionExtras;
        std::array<tarsik::TDirectoryDumpRow, tarsik::DirectoryCount> Directories{};
        std::optional<tarsik::TLoadConfig> LoadConfig;
        std::optional<tarsik::TRelocations> Relocations;
        std::optional<tarsik::TExceptions> Exceptions;
    };

    explicit THeadersTab(QWidget* parent = nullptr);
    ~THeadersTab() override;

    // Reads what the tab shows; for a worker thread. The file must hold report's file.
    static TFacts Gather(const tarsik::TFileSource& file, const tarsik::TImageReport& report);

    void Show(const TFacts& facts);
    // The checksum the pass over the file's bytes computed, set beside the stored one.
    void ShowChecksum(std::optional<std::uint32_t> computed);
    void Clear();

    // Brings a row to view and selects it; false when there is no such row.
    bool SelectSection(std::size_t row);
    bool SelectField(std::string_view name);

private:
    void ShowFields();

    std::unique_ptr<Ui::THeadersTab> ui_;
    std::vector<tarsik::THeaderDumpRow> fields_;
    std::optional<std::uint32_t> checksum_;
};
