#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "inspection/image/FileRegions.h"
#include "inspection/image/ImageReport.h"

namespace tarsik {
class TFileSource;
class TAddressMap;
}  // namespace tarsik

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The bytes of a file, sixteen a row, read a page at a time as they come into view: the whole
// file is never loaded. Headers, sections and the overlay are shaded apart.
class THexArea : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit THexArea(QWidget* parent = nullptr);
    ~THexArea() override;

    // The file to show and its regions; the source must stay open while it is shown.
    void SetFile(std::shared_ptr<const tarsik::TFileSource> file, tarsik::TFileRegions regions);
    // Moves the cursor to offset and scrolls it into view.
    void GoTo(std::uint64_t offset);
    std::uint64_t Cursor() const { return cursor_; }
    std::uint64_t Size() const { return size_; }
    // Pages read since the file was set (for the benchmark of scrolling).
    std::size_t PagesRead() const { return pagesRead_; }

signals:
    void CursorMoved(quint64 offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr std::uint64_t BytesPerRow = 16;
    static constexpr std::uint64_t PageSize = 64 * 1024;
    static constexpr std::size_t PagesKept = 8;

    struct TPage {
        std::uint64_t Index;
        std::vector<std::byte> Bytes;
    };
    const TPage& Page(std::uint64_t index);
    std::optional<std::uint8_t> ByteAt(std::uint64_t offset);
    int VisibleRows() const;
    void UpdateScrollBar();
    std::uint64_t FirstRow() const;
    QColor Shade(std::uint64_t offset) const;

    std::shared_ptr<const tarsik::TFileSource> file_;
    tarsik::TFileRegions regions_{tarsik::TImageReport{}, 0};
    std::uint64_t size_ = 0;
    std::uint64_t cursor_ = 0;
    std::list<TPage> pages_;  // most recently used first
    std::size_t pagesRead_ = 0;
    bool readFailed_ = false;
};

// The "Bytes" tab of "File contents": the hex view, "Go to" an offset, an address, the entry
// point, a section, a directory or the overlay, and what lies under the cursor.
class THexView : public QWidget {
    Q_OBJECT

public:
    explicit THexView(QWidget* parent = nullptr);
    ~THexView() override;

    void ShowFile(const QString& path);
    void GoToOffset(std::uint64_t offset);
    THexArea* Area() const { return area_; }

protected:
    // Right-click: save a piece of the file (a section, the overlay, a resource...).
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void GoToTyped();
    void ShowCursor(std::uint64_t offset);
    // The RVA of a file offset, where a section or the headers map it.
    std::optional<std::uint32_t> RvaOf(std::uint64_t offset) const;

    THexArea* area_;
    QComboBox* kind_;
    QLineEdit* address_;
    QToolButton* places_;
    QLabel* where_;
    std::shared_ptr<const tarsik::TFileSource> file_;
    tarsik::TImageReport report_;
    std::unique_ptr<tarsik::TAddressMap> map_;
    std::unique_ptr<tarsik::TFileRegions> regions_;
    QString path_;
};
