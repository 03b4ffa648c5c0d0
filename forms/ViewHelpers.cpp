#include "ViewHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

void FinishView(QTreeWidget* view) {
    for (QTreeWidgetItemIterator it(view); *it; ++it)
        for (int column = 0; column < view->columnCount(); ++column)
            if (!(*it)->text(column).isEmpty()) (*it)->setToolTip(column, (*it)->text(column));
    for (int column = 0; column + 1 < view->columnCount(); ++column)
        view->resizeColumnToContents(column);
}

void AddCopyMenu(QTreeWidget* view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& at) {
        QTreeWidgetItem* item = view->itemAt(at);
        if (item == nullptr) return;
        const int column = view->columnAt(at.x());
        QMenu menu(view);
        QAction* value = menu.addAction(QStringLiteral("Copy value"));
        QAction* row = menu.addAction(QStringLiteral("Copy row"));
        // What else the list offers (saving the piece a row stands for), after the copies.
        if (!view->actions().isEmpty()) {
            menu.addSeparator();
            menu.addActions(view->actions());
        }
        QAction* chosen = menu.exec(view->viewport()->mapToGlobal(at));
        if (chosen == value) {
            QGuiApplication::clipboard()->setText(item->text(std::max(column, 0)));
        } else if (chosen == row) {
            QStringList cells;
            for (int c = 0; c < view->columnCount(); ++c) cells << item->text(c);
            QGuiApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
        }
    });
}

void AddCopyMenu(QLineEdit* box) {
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(box, &QWidget::customContextMenuRequested, box, [box](const QPoint& at) {
        QMenu* menu = box->createStandardContextMenu();
        QAction* value = new QAction(QStringLiteral("Copy value"), menu);
        menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().first(), value);
        QObject::connect(value, &QAction::triggered, box,
                         [box] { QGuiApplication::clipboard()->setText(box->text()); });
        if (!box->actions().isEmpty()) {
            menu->addSeparator();
            menu->addActions(box->actions());
        }
        menu->exec(box->mapToGlobal(at));
        delete menu;
    });
}

void UseMonospace(QWidget* widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(widget->font().pointSizeF() > 0 ? widget->font().pointSizeF()
                                                       : font.pointSizeF());
    widget->setFont(font);
}
