#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/FileFacts.h"
#include "inspection/image/HeaderDump.h"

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
    explicit THeadersTab(QWidget* parent = nullptr);
    ~THeadersTab() override;

    void Show(const tarsik::facts::TFileFacts& facts);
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
