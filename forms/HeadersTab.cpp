#include "HeadersTab.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "ViewHelpers.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/SectionNames.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
#include "ui_HeadersTab.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// Section names are 8-bit text taken byte for byte.
QString ByteText(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
QString Hex(std::uint64_t value) { return Text(tarsik::HexMarked(value)); }
// A value as wide as its field: "0x0000010B" for four bytes.
QString HexOfWidth(std::uint64_t value, unsigned width) {
    return QStringLiteral("0x") +
           QStringLiteral("%1")
               .arg(value, static_cast<int>(std::min(width, 8u) * 2), 16, QLatin1Char('0'))
               .toUpper();
}

QTreeWidgetItem* Row(QTreeWidget* view, const QStringList& cells) {
    return new QTreeWidgetItem(view, cells);
}
QTreeWidgetItem* Row(QTreeWidgetItem* parent, const QStringList& cells) {
    return new QTreeWidgetItem(parent, cells);
}

}  // namespace

THeadersTab::THeadersTab(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::THeadersTab>()) {
    ui_->setupUi(this);
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) {
        view->header()->setStretchLastSection(true);
        view->setAllColumnsShowFocus(true);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        AddCopyMenu(view);
    }
    ui_->fieldsView->setRootIsDecorated(true);
    ui_->moreDirectoriesView->setRootIsDecorated(true);
}

THeadersTab::~THeadersTab() = default;

void THeadersTab::Clear() {
    for (QTreeWidget* view : findChildren<QTreeWidget*>()) view->clear();
    fields_.clear();
    checksum_.reset();
}

void THeadersTab::ShowFields() {
    QTreeWidget* view = ui_->fieldsView;
    view->clear();
    QTreeWidgetItem* group = nullptr;
    std::optional<tarsik::THeaderGroup> current;
    for (const tarsik::THeaderDumpRow& field : fields_) {
        if (current != field.Group) {
            current = field.Group;
            group = Row(view, {Text(tarsik::HeaderGroupName(field.Group))});
            group->setFirstColumnSpanned(true);
        }
        std::string meaning = field.Meaning;
        if (field.Name == "CheckSum")
            meaning = tarsik::ChecksumMeaning(static_cast<std::uint32_t>(field.Value), checksum_);
        QString shownMeaning = Text(meaning);
        if (field.Width > 8)
            shownMeaning =
                QStringLiteral("reserved, %1 bytes (the first 8 shown)").arg(field.Width);
        Row(group, {Text(field.Name), Hex(field.Offset), HexOfWidth(field.Value, field.Width),
                    shownMeaning});
    }
    view->expandAll();
    FinishView(view);
}

void THeadersTab::Show(const tarsik::facts::TFileFacts& facts) {
    Clear();
    fields_ = facts.HeaderDump;
    checksum_ = facts.Content.Checksum;
    ShowFields();

    const auto& sections = facts.Report.Sections;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const tarsik::TSectionRow& s = sections[i];
        QString name = ByteText(s.Name);
        if (i < facts.SectionNames.Names.size() && facts.SectionNames.Names[i] != s.Name)
            name = ByteText(facts.SectionNames.Names[i]) + QStringLiteral(" (") + name +
                   QLatin1Char(')');
        const tarsik::TSectionExtra extra =
            i < facts.SectionExtras.size() ? facts.SectionExtras[i] : tarsik::TSectionExtra{};
        Row(ui_->sectionsView,
            {QString::number(i + 1), name, Hex(s.VirtualAddress), Hex(s.VirtualSize),
             Hex(s.PointerToRawData), Hex(s.SizeOfRawData), Hex(extra.PointerToRelocations),
             Hex(extra.PointerToLinenumbers), QString::number(extra.NumberOfRelocations),
             QString::number(extra.NumberOfLinenumbers), HexOfWidth(s.Characteristics, 4),
             Text(tarsik::SectionAccess(s.Characteristics)) + QStringLiteral(": ") +
                 Text(tarsik::SectionPermissions(s.Characteristics))});
    }
    FinishView(ui_->sectionsView);

    if (facts.Report.Stage == tarsik::TInspectStage::PeImage) {
        for (std::size_t i = 0; i < facts.DirectoryDump.size(); ++i) {
            const tarsik::TDirectoryDumpRow& d = facts.DirectoryDump[i];
            QStringList notes;
            if (!d.InFile) notes << QStringLiteral("the file ends before the entry");
            if (d.BeyondCount) notes << QStringLiteral("beyond NumberOfRvaAndSizes (ignored)");
            if (d.OutsideFile) notes << QStringLiteral("outside the file");
            if (d.Entry == tarsik::TDirectory::Certificate && d.Address != 0)
                notes << QStringLiteral("a file offset, not an address");
            QString section;
            if (d.Section && *d.Section < sections.size())
                section = QString::number(*d.Section + 1) + QStringLiteral(" ") +
                          ByteText(*d.Section < facts.SectionNames.Names.size()
                                       ? facts.SectionNames.Names[*d.Section]
                                       : sections[*d.Section].Name);
            else if (d.Address != 0 && d.Entry != tarsik::TDirectory::Certificate)
                section = QStringLiteral("none");
            Row(ui_->directoriesView,
                {QString::number(i), Text(tarsik::DirectoryName(d.Entry)), Hex(d.Address),
                 Hex(d.Size), section, notes.join(QStringLiteral("; "))});
        }
    }
    FinishView(ui_->directoriesView);

    QTreeWidget* more = ui_->moreDirectoriesView;
    auto hexOrNone = [](const std::optional<std::uint64_t>& v) {
        return v ? Hex(*v) : QStringLiteral("not in this structure");
    };
    auto notes = [](QTreeWidgetItem* parent, const tarsik::TParseNotes& n) {
        if (n.CutShort) Row(parent, {QStringLiteral("Note"), QStringLiteral("cut short")});
        for (const std::string& m : n.Malformed) Row(parent, {QStringLiteral("Note"), Text(m)});
    };
    QTreeWidgetItem* config = Row(more, {QStringLiteral("Load configuration")});
    if (const auto& c = facts.LoadConfig) {
        Row(config, {QStringLiteral("Size"), tarsik::SizeText(c->Size).c_str()});
        Row(config, {QStringLiteral("Security cookie"), hexOrNone(c->SecurityCookie)});
        if (!c->Is64Bit) {
            Row(config, {QStringLiteral("SEH table"), hexOrNone(c->SEHandlerTable)});
            Row(config, {QStringLiteral("SEH count"),
                         c->SEHandlerCount ? QString::number(*c->SEHandlerCount)
                                           : QStringLiteral("not in this structure")});
        }
        Row(config, {QStringLiteral("CFG function table"), hexOrNone(c->GuardCFFunctionTable)});
        Row(config, {QStringLiteral("CFG function count"),
                     c->GuardCFFunctionCount ? QString::number(*c->GuardCFFunctionCount)
                                             : QStringLiteral("not in this structure")});
        QString guard = QStringLiteral("not in this structure");
        if (c->GuardFlags) {
            QStringList names;
            for (const std::string& n : tarsik::GuardFlagNames(*c->GuardFlags)) names << Text(n);
            guard = HexOfWidth(*c->GuardFlags, 4) +
                    (names.isEmpty() ? QString() : QStringLiteral(": ") + names.join(", "));
        }
        Row(config, {QStringLiteral("Guard flags"), guard});
        notes(config, c.Notes);
    } else {
        config->setText(1, QStringLiteral("none"));
    }
    QTreeWidgetItem* relocs = Row(more, {QStringLiteral("Base relocations")});
    if (const auto& r = facts.Relocations) {
        relocs->setText(1, QStringLiteral("%1 blocks, %2 entries").arg(r->Blocks).arg(r->Entries));
        for (unsigned type = 0; type < r->ByType.size(); ++type)
            if (r->ByType[type] != 0)
                Row(relocs,
                    {Text(tarsik::RelocationTypeName(type)), QString::number(r->ByType[type])});
        notes(relocs, r.Notes);
    } else {
        relocs->setText(1, QStringLiteral("none"));
    }
    QTreeWidgetItem* exceptions = Row(more, {QStringLiteral("Exception table")});
    if (const auto& e = facts.Exceptions) {
        exceptions->setText(
            1, QStringLiteral("%1 entries of %2 bytes").arg(e->Entries).arg(e->EntrySize));
        notes(exceptions, e.Notes);
    } else {
        exceptions->setText(1, QStringLiteral("none"));
    }
    more->expandAll();
    FinishView(more);
}

void THeadersTab::ShowChecksum(std::optional<std::uint32_t> computed) {
    checksum_ = computed;
    if (!fields_.empty()) ShowFields();
}

bool THeadersTab::SelectSection(std::size_t row) {
    QTreeWidget* view = ui_->sectionsView;
    if (row >= static_cast<std::size_t>(view->topLevelItemCount())) return false;
    ui_->headersTabs->setCurrentWidget(ui_->sectionsPage);
    view->setCurrentItem(view->topLevelItem(static_cast<int>(row)));
    view->scrollToItem(view->currentItem());
    view->setFocus();
    return true;
}

bool THeadersTab::SelectField(std::string_view name) {
    QTreeWidget* view = ui_->fieldsView;
    const auto found = view->findItems(Text(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
    if (found.isEmpty()) return false;
    ui_->headersTabs->setCurrentWidget(ui_->fieldsPage);
    view->setCurrentItem(found.first());
    view->scrollToItem(found.first());
    view->setFocus();
    return true;
}
