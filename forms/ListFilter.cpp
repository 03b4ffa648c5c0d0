#include "ListFilter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

// Where a group's own text is kept while its shown text carries the counts.
constexpr int GroupTextRole = Qt::UserRole + 41;

bool Holds(const QTreeWidgetItem* item, const QString& text) {
    for (int c = 0; c < item->columnCount(); ++c)
        if (item->text(c).contains(text, Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

TListFilter::TListFilter(QTreeWidget* view, const QString& noun, QWidget* parent)
    : QWidget(parent), view_(view), noun_(noun) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("&Filter:"), this);
    box_ = new QLineEdit(this);
    box_->setObjectName(view->objectName() + "Filter");
    box_->setClearButtonEnabled(true);
    box_->setPlaceholderText(tr("text in any column"));
    label->setBuddy(box_);
    counts_ = new QLabel(this);
    counts_->setObjectName(view->objectName() + "Counts");
    layout->addWidget(label);
    layout->addWidget(box_, 1);
    layout->addWidget(counts_);
    connect(box_, &QLineEdit::textChanged, this, &TListFilter::Apply);
    // Sortable by a click on a header, in the file's order until then.
    view_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);
    view_->header()->setSortIndicatorShown(true);
}

void TListFilter::Apply() {
    const QString text = box_->text().trimmed();
    int shownInAll = 0;
    int all = 0;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = view_->topLevelItem(i);
        QVariant own = top->data(0, GroupTextRole);
        if (!own.isValid()) {
            own = top->text(0);
            top->setData(0, GroupTextRole, own);
        }
        if (top->childCount() == 0) {
            ++all;
            const bool keep = text.isEmpty() || Holds(top, text);
            top->setHidden(!keep);
            shownInAll += keep ? 1 : 0;
            continue;
        }
        // A group that matches shows all its rows; otherwise only the rows that match.
        const bool groupMatches =
            text.isEmpty() || own.toString().contains(text, Qt::CaseInsensitive);
        int shown = 0;
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem* child = top->child(c);
            const bool keep = groupMatches || Holds(child, text);
            child->setHidden(!keep);
            shown += keep ? 1 : 0;
        }
        all += top->childCount();
        shownInAll += shown;
        top->setHidden(shown == 0 && !groupMatches);
        top->setText(
            0, text.isEmpty()
                   ? own.toString()
                   : tr("%1, %2 of %3").arg(own.toString()).arg(shown).arg(top->childCount()));
    }
    counts_->setText(text.isEmpty() ? tr("%1 %2").arg(all).arg(noun_)
                                    : tr("%1 of %2 %3").arg(shownInAll).arg(all).arg(noun_));
}
