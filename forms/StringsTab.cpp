#include "StringsTab.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/io/InOutError.h"
#include "inspection/strings/Strings.h"
#include "inspection/text/DisplayForms.h"
#include "platform/InspectedFile.h"

using namespace tarsik;

// The strings found so far, a row each; rows only ever come at the end.
class TStringsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 5;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const names[] = {"Offset", "Place", "Encoding", "Kind", "Text"};
        return QString::fromLatin1(names[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const TFoundString& s = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::UserRole) return QVariant::fromValue<quint64>(s.Offset);
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case 0:
                return QString::fromStdString(s.Offset <= 0xFFFFFFFFu
                                                  ? HexOf32(static_cast<std::uint32_t>(s.Offset))
                                                  : HexOf64(s.Offset));
            case 1:
                return QString::fromLatin1(s.Place.data(), static_cast<qsizetype>(s.Place.size()));
            case 2:
                return QString::fromLatin1(StringEncodingName(s.Encoding));
            case 3:
                return QString::fromLatin1(StringKindName(s.Kind));
            default:
                return QString::fromLatin1(s.Text.data(), static_cast<qsizetype>(s.Text.size()));
        }
    }
    void Append(std::vector<TFoundString> more) {
        if (more.empty()) return;
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
        for (TFoundString& s : more) rows_.push_back(std::move(s));
        endInsertRows();
    }
    void Clear() {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }

private:
    std::vector<TFoundString> rows_;
};

struct TStringsTab::TJob {
    QString Path;
    std::atomic<bool> Cancelled{false};
};

TStringsTab::TStringsTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* filterLabel = new QLabel(tr("&Filter:"), this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("stringsFilter");
    filter_->setPlaceholderText(tr("text in the strings shown"));
    filter_->setClearButtonEnabled(true);
    filterLabel->setBuddy(filter_);
    regex_ = new QCheckBox(tr("Regular &expression"), this);
    counts_ = new QLabel(this);
    counts_->setObjectName("stringsCounts");
    bar->addWidget(filterLabel);
    bar->addWidget(filter_, 1);
    bar->addWidget(regex_);
    bar->addWidget(counts_);
    layout->addLayout(bar);
    auto* work = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    cancel_ = new QPushButton(tr("Cancel"), this);
    work->addWidget(progress_, 1);
    work->addWidget(cancel_);
    layout->addLayout(work);
    model_ = new TStringsModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterKeyColumn(4);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    table_ = new QTableView(this);
    table_->setObjectName("stringsTable");
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(-1, Qt::AscendingOrder);  // in the order found until a header is clicked
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths from the font, not from the rows: measuring a hundred thousand rows takes long.
    const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (const auto& [column, characters] : {std::pair{0, 11}, {1, 9}, {2, 9}, {3, 9}})
        table_->setColumnWidth(column, digit * characters);
    table_->setWordWrap(false);
    layout->addWidget(table_, 1);
    progress_->hide();
    cancel_->hide();

    connect(filter_, &QLineEdit::textChanged, this, &TStringsTab::ApplyFilter);
    connect(regex_, &QCheckBox::toggled, this, &TStringsTab::ApplyFilter);
    connect(cancel_, &QPushButton::clicked, this, &TStringsTab::Cancel);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &TStringsTab::ShowCounts);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &TStringsTab::ShowCounts);
    connect(table_, &QTableView::activated, this, [this](const QModelIndex& index) {
        emit OffsetActivated(index.data(Qt::UserRole).value<quint64>());
    });
}

TStringsTab::~TStringsTab() {
    Cancel();
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
    }
}

void TStringsTab::ShowFile(const QString& path) {
    Cancel();
    path_ = path;
    scanned_ = false;
    end_.clear();
    model_->Clear();
    if (isVisible()) Start();
}

void TStringsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!scanned_ && !job_ && !path_.isEmpty()) Start();
}

void TStringsTab::Cancel() {
    if (!job_) return;
    job_->Cancelled = true;
    job_.reset();
    progress_->hide();
    cancel_->hide();
    end_ = tr("cancelled");
    ShowCounts();
    emit ScanEnded();
}

void TStringsTab::Start() {
    if (thread_ != nullptr) {
        // A cancelled scan stops at its next block.
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    scanned_ = true;
    auto job = std::make_shared<TJob>();
    job->Path = path_;
    job_ = job;
    progress_->setValue(0);
    progress_->show();
    cancel_->show();
    // Runs update on the window's thread, unless this scan has been superseded meanwhile.
    const auto post = [this, job](std::function<void(TStringsTab*)> update) {
        QMetaObject::invokeMethod(
            this,
            [this, job, update = std::move(update)] {
                if (job == job_) update(this);
            },
            Qt::QueuedConnection);
    };
    thread_ = QThread::create([job, post] {
        QString end;
        try {
            std::error_code error;
            const auto file = platform::TInspectedFile::Open(
                std::filesystem::path(job->Path.toStdU16String()), error);
            if (!file) {
                end = QString::fromStdString(error.message());
            } else {
                const TImageReport report = InspectImage(*file);
                // Rows go to the window a block of the file at a time, so that the first ones
                // show at once and the window stays responsive.
                std::vector<TFoundString> batch;
                std::size_t blocks = 0;
                const TStringScanEnd scan = ScanStrings(
                    *file, report, {},
                    [&](TFoundString&& s) {
                        batch.push_back(std::move(s));
                        return !job->Cancelled;
                    },
                    [&](std::uint64_t done, std::uint64_t size) {
                        if (++blocks % 16 != 0 && batch.size() < 4096) return !job->Cancelled;
                        const int permille =
                            size == 0 ? 1000 : static_cast<int>(done * 1000 / size);
                        post([rows = std::move(batch), permille](TStringsTab* tab) mutable {
                            tab->model_->Append(std::move(rows));
                            tab->progress_->setValue(permille);
                        });
                        batch.clear();
                        return !job->Cancelled;
                    });
                post([rows = std::move(batch)](TStringsTab* tab) mutable {
                    tab->model_->Append(std::move(rows));
                });
                if (scan.CapReached)
                    end =
                        QObject::tr("the first %1; the rest are not listed").arg(DefaultMaxStrings);
            }
        } catch (const EFileReadError& error) {
            end = QObject::tr("cannot read: %1").arg(QString::fromUtf8(error.what()));
        }
        post([end](TStringsTab* tab) {
            tab->job_.reset();
            tab->end_ = end;
            tab->progress_->hide();
            tab->cancel_->hide();
            tab->ShowCounts();
            emit tab->ScanEnded();
        });
    });
    thread_->start();
}

void TStringsTab::ApplyFilter() {
    const QString text = filter_->text();
    if (regex_->isChecked()) {
        const QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid()) {
            counts_->setText(tr("not a valid expression"));
            return;
        }
        proxy_->setFilterRegularExpression(expression);
    } else {
        proxy_->setFilterFixedString(text);
    }
    ShowCounts();
}

void TStringsTab::ShowCounts() {
    QString text = tr("%1 shown of %2 found").arg(proxy_->rowCount()).arg(model_->rowCount());
    if (!end_.isEmpty()) text += " (" + end_ + ")";
    counts_->setText(text);
}
