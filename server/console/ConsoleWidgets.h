#pragma once
// Small pieces the console's pages build their controls with.
#include "platform/ui/TableModel.h"

#include <QHeaderView>
#include <QString>
#include <QTableView>

namespace halvorne
{

// `w` with its object name (the name the console's scripts and tests find it by).
template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A grid over `model` that selects one whole row at a time; `editable`: its cells can be typed in.
inline QTableView *rowGrid(const char *name, ui::TableModel *model, bool editable)
{
    auto *g = named(new QTableView, name);
    g->setModel(model);
    g->setSelectionModel(model->selectionModel());
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    if (!editable)
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setStretchLastSection(true);
    g->verticalHeader()->setDefaultSectionSize(20);
    return g;
}

} // namespace halvorne
