#include "EntryCodeTab.h"

#include <QHeaderView>
#include <QLabel>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "inspection/code/EntryCode.h"
#include "inspection/image/ImageContext.h"
#include "inspection/io/InOutError.h"
#include "inspection/text/DisplayForms.h"
#include "platform/InspectedFile.h"

using namespace tarsik;

namespace {

QString Va(std::uint64_t va) {
    return QString::fromStdString(va <= 0xFFFFFFFFu ? HexOf32(static_cast<std::uint32_t>(va))
                                                    : HexOf64(va));
}

}  // namespace

TEntryCodeTab::TEntryCodeTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    state_ = new QLabel(this);
    state_->setObjectName("entryCodeState");
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_ = new QTreeWidget(this);
    code_->setObjectName("entryCodeList");
    code_->setRootIsDecorated(false);
    code_->setAllColumnsShowFocus(true);
    code_->setHeaderLabels({tr("Address"), tr("Bytes"), tr("Instruction"), tr("Target")});
    code_->setFont(QFont(QStringLiteral("monospace")));
    code_->header()->setStretchLastSection(true);
    layout->addWidget(state_);
    layout->addWidget(code_, 1);
    connect(code_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QVariant offset = item->data(3, Qt::UserRole);
        if (offset.isValid()) emit OffsetActivated(offset.value<quint64>());
    });
}

struct TEntryCodeTab::TRead {
    TEntryCode Code;
    QString Problem;  // the file could not be opened or read
};

TEntryCodeTab::~TEntryCodeTab() {
    if (thread_ != nullptr) thread_->wait();
    delete thread_;
}

void TEntryCodeTab::ShowFile(const QString& path) {
    code_->clear();
    state_->setText(tr("Reading..."));
    // The read before is a few hundred bytes past the headers: waited for, its result dropped.
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    const auto read = std::make_shared<const int>(0);
    current_ = read;
    thread_ = QThread::create([this, path, read] {
        auto result = std::make_shared<TRead>();
        try {
            std::error_code error;
            const auto file =
                platform::TInspectedFile::Open(std::filesystem::path(path.toStdU16String()), error);
            if (!file) {
                result->Problem = QString::fromStdString(error.message());
            } else {
                const TImageReport report = InspectImage(*file);
                result->Code =
                    DisassembleEntry(TImageContext(*file, report), DefaultEntryInstructions);
            }
        } catch (const EFileReadError& error) {
            result->Problem = QObject::tr("cannot read: %1").arg(QString::fromUtf8(error.what()));
        }
        QMetaObject::invokeMethod(
            this,
            [this, read, result] {
                if (read != current_) return;  // another file was asked for meanwhile
                Show(*result);
                emit CodeShown();
            },
            Qt::QueuedConnection);
    });
    thread_->start();
}

void TEntryCodeTab::Show(const TRead& read) {
    if (!read.Problem.isEmpty()) {
        state_->setText(read.Problem);
        return;
    }
    const TEntryCode& code = read.Code;
    if (code.State != TEntryCodeState::Disassembled) {
        state_->setText(QString::fromLatin1(EntryCodeStateText(code.State)));
        return;
    }
    state_->setText(tr("%1 instructions of %2 code at the entry point, %3%4")
                        .arg(code.Instructions.size())
                        .arg(QString::fromStdString(code.Architecture))
                        .arg(Va(code.EntryAddress))
                        .arg(code.EndedEarly ? tr(" (the bytes ended before 64)") : QString()));
    QList<QTreeWidgetItem*> rows;
    for (const TInstruction& i : code.Instructions) {
        QString bytes;
        for (const std::byte b : i.Bytes)
            bytes += QString::fromStdString(HexOf8(std::to_integer<std::uint8_t>(b))) + ' ';
        QString target;
        if (!i.TargetImport.empty())
            target = QString::fromLatin1(i.TargetImport.data(),
                                         static_cast<qsizetype>(i.TargetImport.size()));
        else if (i.Target)
            target = Va(*i.Target) + (i.TargetFileOffset ? QString() : tr(" (not in the file)"));
        auto* row =
            new QTreeWidgetItem({Va(i.Address), bytes.trimmed(),
                                 QString::fromStdString(i.Mnemonic + " " + i.Operands), target});
        if (i.TargetFileOffset)
            row->setData(3, Qt::UserRole, QVariant::fromValue<quint64>(*i.TargetFileOffset));
        rows.append(row);
    }
    code_->addTopLevelItems(rows);
    for (int c = 0; c < 3; ++c) code_->resizeColumnToContents(c);
}
