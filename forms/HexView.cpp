#include "HexView.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "SavePiece.h"
#include "inspection/image/AddressMap.h"
#include "inspection/image/HeaderDump.h"
#include "inspection/image/RawData.h"
#include "inspection/io/InOutError.h"
#include "inspection/text/DisplayForms.h"
#include "platform/InspectedFile.h"

using namespace tarsik;

namespace {

QString Hex(std::uint64_t value) {
    return QString::fromStdString(value <= 0xFFFFFFFFu ? HexOf32(static_cast<std::uint32_t>(value))
                                                       : HexOf64(value));
}

// The scroll bar counts rows in an int: past that many rows each step is several.
constexpr std::uint64_t MaxScrollSteps = 0x7FFFFFFF;

}  // namespace

THexArea::THexArea(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
}

THexArea::~THexArea() = default;

void THexArea::SetFile(std::shared_ptr<const TFileSource> file, TFileRegions regions) {
    file_ = std::move(file);
    regions_ = std::move(regions);
    size_ = file_ ? file_->Size() : 0;
    cursor_ = 0;
    pages_.clear();
    pagesRead_ = 0;
    readFailed_ = false;
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

const THexArea::TPage& THexArea::Page(std::uint64_t index) {
    for (auto page = pages_.begin(); page != pages_.end(); ++page)
        if (page->Index == index) {
            pages_.splice(pages_.begin(), pages_, page);
            return pages_.front();
        }
    if (pages_.size() == PagesKept) pages_.pop_back();
    TPage page{index, std::vector<std::byte>(PageSize)};
    try {
        page.Bytes.resize(file_->ReadAt(index * PageSize, page.Bytes));
    } catch (const EFileReadError&) {
        page.Bytes.clear();
        readFailed_ = true;
    }
    ++pagesRead_;
    pages_.push_front(std::move(page));
    return pages_.front();
}

std::optional<std::uint8_t> THexArea::ByteAt(std::uint64_t offset) {
    if (!file_ || offset >= size_) return std::nullopt;
    const TPage& page = Page(offset / PageSize);
    const std::uint64_t into = offset % PageSize;
    if (into >= page.Bytes.size()) return std::nullopt;
    return std::to_integer<std::uint8_t>(page.Bytes[static_cast<std::size_t>(into)]);
}

int THexArea::VisibleRows() const {
    return std::max(1, viewport()->height() / fontMetrics().height());
}

std::uint64_t THexArea::FirstRow() const {
    const std::uint64_t rows = (size_ + BytesPerRow - 1) / BytesPerRow;
    const auto value = static_cast<std::uint64_t>(verticalScrollBar()->value());
    if (rows <= MaxScrollSteps) return value;
    return value * (rows / MaxScrollSteps + 1);
}

void THexArea::UpdateScrollBar() {
    const std::uint64_t rows = (size_ + BytesPerRow - 1) / BytesPerRow;
    const std::uint64_t steps = rows <= MaxScrollSteps ? rows : rows / (rows / MaxScrollSteps + 1);
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    verticalScrollBar()->setRange(0, static_cast<int>(steps > visible ? steps - visible + 1 : 0));
    verticalScrollBar()->setPageStep(VisibleRows());
    verticalScrollBar()->setSingleStep(1);
}

void THexArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

QColor THexArea::Shade(std::uint64_t offset) const {
    const TFileRegion* region = regions_.At(offset);
    if (region == nullptr) return palette().base().color();
    switch (region->Kind) {
        case TRegionKind::Headers:
            return QColor(0xDD, 0xE8, 0xF8);
        case TRegionKind::Overlay:
            return QColor(0xE6, 0xE6, 0xE6);
        case TRegionKind::Section:
            return region->Section.value_or(0) % 2 == 0 ? QColor(0xE2, 0xF2, 0xDD)
                                                        : QColor(0xF8, 0xF0, 0xD4);
    }
    return palette().base().color();
}

void THexArea::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().base());
    if (!file_) return;
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int ch = metrics.horizontalAdvance(QLatin1Char('0'));
    const int offsetDigits = size_ > 0xFFFFFFFFu ? 16 : 8;
    const int hexLeft = (offsetDigits + 2) * ch;
    const int textLeft = hexLeft + static_cast<int>(BytesPerRow) * 3 * ch + ch;
    const std::uint64_t first = FirstRow();
    const int rows = VisibleRows() + 1;
    for (int r = 0; r < rows; ++r) {
        const std::uint64_t rowOffset = (first + static_cast<std::uint64_t>(r)) * BytesPerRow;
        if (rowOffset >= size_) break;
        const int y = r * line;
        painter.setPen(palette().text().color());
        painter.drawText(0, y + metrics.ascent(), Hex(rowOffset).rightJustified(offsetDigits, '0'));
        for (std::uint64_t i = 0; i < BytesPerRow; ++i) {
            const std::uint64_t offset = rowOffset + i;
            const std::optional<std::uint8_t> byte = ByteAt(offset);
            if (!byte) break;
            const int x = hexLeft + static_cast<int>(i) * 3 * ch;
            const int tx = textLeft + static_cast<int>(i) * ch;
            const QColor shade = offset == cursor_ ? palette().highlight().color() : Shade(offset);
            painter.fillRect(x, y, 3 * ch, line, shade);
            painter.fillRect(tx, y, ch, line, shade);
            painter.setPen(offset == cursor_ ? palette().highlightedText().color()
                                             : palette().text().color());
            painter.drawText(x, y + metrics.ascent(), QString::fromStdString(HexOf8(*byte)));
            const QChar shown = *byte >= 0x20 && *byte < 0x7F ? QChar(*byte) : QChar('.');
            painter.drawText(tx, y + metrics.ascent(), QString(shown));
        }
    }
}

void THexArea::GoTo(std::uint64_t offset) {
    if (size_ == 0) return;
    cursor_ = std::min(offset, size_ - 1);
    const std::uint64_t row = cursor_ / BytesPerRow;
    const std::uint64_t first = FirstRow();
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    if (row < first || row >= first + visible) {
        const std::uint64_t rows = (size_ + BytesPerRow - 1) / BytesPerRow;
        const std::uint64_t target = row > visible / 2 ? row - visible / 2 : 0;
        const std::uint64_t step = rows <= MaxScrollSteps ? 1 : rows / MaxScrollSteps + 1;
        verticalScrollBar()->setValue(static_cast<int>(target / step));
    }
    viewport()->update();
    emit CursorMoved(cursor_);
}

void THexArea::mousePressEvent(QMouseEvent* event) {
    const QFontMetrics metrics = fontMetrics();
    const int ch = metrics.horizontalAdvance(QLatin1Char('0'));
    const int offsetDigits = size_ > 0xFFFFFFFFu ? 16 : 8;
    const int hexLeft = (offsetDigits + 2) * ch;
    const int textLeft = hexLeft + static_cast<int>(BytesPerRow) * 3 * ch + ch;
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    int column = -1;
    if (x >= hexLeft && x < textLeft - ch) column = (x - hexLeft) / (3 * ch);
    if (x >= textLeft) column = (x - textLeft) / ch;
    if (column < 0 || column >= static_cast<int>(BytesPerRow)) return;
    const std::uint64_t offset =
        (FirstRow() + static_cast<std::uint64_t>(y / metrics.height())) * BytesPerRow +
        static_cast<std::uint64_t>(column);
    if (offset >= size_) return;
    cursor_ = offset;
    viewport()->update();
    emit CursorMoved(cursor_);
}

void THexArea::keyPressEvent(QKeyEvent* event) {
    const auto page = static_cast<std::uint64_t>(VisibleRows()) * BytesPerRow;
    std::uint64_t to = cursor_;
    switch (event->key()) {
        case Qt::Key_Left:
            to = cursor_ > 0 ? cursor_ - 1 : 0;
            break;
        case Qt::Key_Right:
            to = cursor_ + 1;
            break;
        case Qt::Key_Up:
            to = cursor_ >= BytesPerRow ? cursor_ - BytesPerRow : cursor_;
            break;
        case Qt::Key_Down:
            to = cursor_ + BytesPerRow;
            break;
        case Qt::Key_PageUp:
            to = cursor_ >= page ? cursor_ - page : 0;
            break;
        case Qt::Key_PageDown:
            to = cursor_ + page;
            break;
        case Qt::Key_Home:
            to = event->modifiers() & Qt::ControlModifier ? 0 : cursor_ - cursor_ % BytesPerRow;
            break;
        case Qt::Key_End:
            to = event->modifiers() & Qt::ControlModifier ? size_
                                                          : cursor_ - cursor_ % BytesPerRow + 15;
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    GoTo(to);
}

THexView::THexView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* label = new QLabel(tr("&Go to:"), this);
    kind_ = new QComboBox(this);
    kind_->addItems({tr("Offset"), tr("RVA"), tr("VA")});
    kind_->setAccessibleName(tr("Address kind"));
    address_ = new QLineEdit(this);
    address_->setObjectName("hexGoTo");
    address_->setPlaceholderText(tr("hexadecimal"));
    label->setBuddy(address_);
    auto* go = new QPushButton(tr("Go"), this);
    places_ = new QToolButton(this);
    places_->setText(tr("Places"));
    places_->setPopupMode(QToolButton::InstantPopup);
    places_->setMenu(new QMenu(places_));
    bar->addWidget(label);
    bar->addWidget(kind_);
    bar->addWidget(address_, 1);
    bar->addWidget(go);
    bar->addWidget(places_);
    layout->addLayout(bar);
    area_ = new THexArea(this);
    area_->setObjectName("hexArea");
    layout->addWidget(area_, 1);
    where_ = new QLabel(this);
    where_->setObjectName("hexWhere");
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where_);
    connect(go, &QPushButton::clicked, this, &THexView::GoToTyped);
    connect(address_, &QLineEdit::returnPressed, this, &THexView::GoToTyped);
    connect(area_, &THexArea::CursorMoved, this, [this](quint64 at) { ShowCursor(at); });
}

THexView::~THexView() = default;

void THexView::ShowFile(const QString& path) {
    area_->SetFile(nullptr, TFileRegions(TImageReport{}, 0));
    file_.reset();
    map_.reset();
    where_->clear();
    places_->menu()->clear();
    path_ = path;
    std::error_code error;
    std::shared_ptr<const TFileSource> file =
        platform::TInspectedFile::Open(std::filesystem::path(path.toStdU16String()), error);
    if (!file) {
        where_->setText(QString::fromStdString(error.message()));
        return;
    }
    try {
        report_ = InspectImage(*file);
    } catch (const EFileReadError& readError) {
        where_->setText(tr("cannot read: %1").arg(QString::fromUtf8(readError.what())));
        return;
    }
    file_ = file;
    regions_ = std::make_unique<TFileRegions>(report_, file->Size());
    const THeaderFields headers(report_.Headers);
    if (report_.Stage == TInspectStage::PeImage)
        map_ = std::make_unique<TAddressMap>(headers, report_.Sections, file->Size());
    area_->SetFile(file, *regions_);

    QMenu* menu = places_->menu();
    menu->addAction(tr("Start of the file"), this, [this] { GoToOffset(0); });
    if (map_) {
        const TMappedRva entry = map_->Map(headers.AddressOfEntryPoint());
        if (entry.Place == TRvaPlace::Section || entry.Place == TRvaPlace::Headers)
            menu->addAction(tr("Entry point"), this,
                            [this, at = entry.FileOffset] { GoToOffset(at); });
    }
    for (const TFileRegion& region : regions_->Regions()) {
        if (region.Kind != TRegionKind::Section) continue;
        menu->addAction(tr("Section %1")
                            .arg(QString::fromLatin1(region.Name.data(),
                                                     static_cast<qsizetype>(region.Name.size()))),
                        this, [this, at = region.Offset] { GoToOffset(at); });
    }
    if (map_)
        for (std::size_t d = 0; d < DirectoryCount; ++d) {
            const auto directory = static_cast<TDirectory>(d);
            const std::uint32_t rva = headers.DirectoryAddress(directory);
            if (rva == 0) continue;
            std::optional<std::uint64_t> at;
            if (directory == TDirectory::Certificate) {
                at = rva;
            } else {
                const TMappedRva mapped = map_->Map(rva);
                if (mapped.Place == TRvaPlace::Section || mapped.Place == TRvaPlace::Headers)
                    at = mapped.FileOffset;
            }
            if (at && *at < file->Size()) {
                const std::string_view name = tarsik::DirectoryName(directory);
                menu->addAction(
                    tr("%1 directory")
                        .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))),
                    this, [this, to = *at] { GoToOffset(to); });
            }
        }
    if (const auto overlay = FindOverlay(report_, file->Size()))
        menu->addAction(tr("Overlay"), this, [this, at = overlay->Offset] { GoToOffset(at); });
    menu->addAction(tr("End of the file"), this,
                    [this] { GoToOffset(area_->Size() > 0 ? area_->Size() - 1 : 0); });
    ShowCursor(0);
}

void THexView::GoToOffset(std::uint64_t offset) { area_->GoTo(offset); }

void THexView::GoToTyped() {
    bool ok = false;
    QString text = address_->text().trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
    const std::uint64_t value = text.toULongLong(&ok, 16);
    if (!ok) {
        where_->setText(tr("\"%1\" is not a hexadecimal number").arg(address_->text()));
        return;
    }
    if (kind_->currentIndex() == 0) {
        if (value >= area_->Size()) {
            where_->setText(tr("Offset %1 is past the end of the file").arg(Hex(value)));
            return;
        }
        return GoToOffset(value);
    }
    if (!map_) {
        where_->setText(tr("The file is no PE image: it has no addresses"));
        return;
    }
    const std::uint64_t base = THeaderFields(report_.Headers).ImageBase();
    std::uint64_t rva = value;
    if (kind_->currentIndex() == 2) {
        if (value < base || value - base > 0xFFFFFFFFu) {
            where_->setText(tr("VA %1 lies outside the image").arg(Hex(value)));
            return;
        }
        rva = value - base;
    }
    if (rva > 0xFFFFFFFFu) {
        where_->setText(tr("RVA %1 lies outside the image").arg(Hex(rva)));
        return;
    }
    const TMappedRva mapped = map_->Map(static_cast<std::uint32_t>(rva));
    if (mapped.Place == TRvaPlace::ZeroFilled) {
        where_->setText(tr("RVA %1 lies in zero fill: the file holds no byte of it").arg(Hex(rva)));
        return;
    }
    if (mapped.Place == TRvaPlace::NoSection || mapped.FileOffset >= area_->Size()) {
        where_->setText(tr("RVA %1 lies in no section of the file").arg(Hex(rva)));
        return;
    }
    GoToOffset(mapped.FileOffset);
}

std::optional<std::uint32_t> THexView::RvaOf(std::uint64_t offset) const {
    if (!map_ || !regions_) return std::nullopt;
    const TFileRegion* region = regions_->At(offset);
    if (region == nullptr || region->Kind == TRegionKind::Overlay) return std::nullopt;
    if (region->Kind == TRegionKind::Headers) return static_cast<std::uint32_t>(offset);
    const TSectionRow& row = report_.Sections[*region->Section];
    // The loader reads raw data from PointerToRawData rounded down to 512.
    const std::uint64_t start =
        map_->LowAlignment() ? row.PointerToRawData : row.PointerToRawData & ~0x1FFu;
    if (offset < start) return std::nullopt;
    return static_cast<std::uint32_t>(row.VirtualAddress + (offset - start));
}

void THexView::ShowCursor(std::uint64_t offset) {
    QString text = tr("Offset %1").arg(Hex(offset));
    if (const auto rva = RvaOf(offset)) {
        const std::uint64_t base = THeaderFields(report_.Headers).ImageBase();
        text += tr(", RVA %1, VA %2").arg(Hex(*rva)).arg(Hex(base + *rva));
    }
    const TFileRegion* region = regions_ ? regions_->At(offset) : nullptr;
    if (region == nullptr)
        text += tr(", between the sections");
    else if (region->Kind == TRegionKind::Section)
        text += tr(", section %1")
                    .arg(QString::fromLatin1(region->Name.data(),
                                             static_cast<qsizetype>(region->Name.size())));
    else
        text += ", " + QString::fromStdString(region->Name);
    where_->setText(text + tr(" (file size %1)").arg(Hex(area_->Size())));
}

void THexView::contextMenuEvent(QContextMenuEvent* event) {
    if (!file_) return;
    QMenu menu(this);
    // Every piece of the file, as tarsik-cli --extract writes them.
    const std::vector<TFilePiece> pieces = FilePieces(path_);
    constexpr std::size_t MaxListed = 64;
    std::size_t listed = 0;
    for (const TFilePiece& piece : pieces) {
        if (listed++ == MaxListed) break;
        const QString kind = QString::fromLatin1(PieceKindText(piece.Kind));
        menu.addAction(tr("Save %1 %2...").arg(kind, QString::fromStdString(piece.Name)), this,
                       [this, piece] { SavePiece(this, path_, piece); });
    }
    if (menu.isEmpty()) return;
    menu.exec(event->globalPos());
}
