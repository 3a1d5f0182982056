/*
 * Copies a table's rows into memory and serves the grid from that copy alone. Both setTable and
 * refresh rebuild it inside a model reset, so views drop their old indexes. Rows written to the
 * table later stay unseen until the next refresh.
 */
#include "server/data/ErrorLogModel.h"

namespace halvorne
{

ErrorLogModel::ErrorLogModel(QObject *parent) : QAbstractTableModel(parent) {}

void ErrorLogModel::setTable(db::Table *table)
{
    table_ = table;
    refresh();
}

void ErrorLogModel::refresh()
{
    beginResetModel();
    rows_.clear();
    if (table_ && table_->isOpen()) {
        table_->refresh();
        // The loop below runs the table's own cursor to the end, so the current row is remembered
        // first; 0 means there is none to return to.
        const qint64 keep = table_->rowId();
        for (table_->first(); !table_->eof(); table_->next())
            rows_.push_back(
                {table_->dateTime(QStringLiteral("ErDate")), table_->text(QStringLiteral("Mes"))});
        if (keep)
            table_->gotoRowId(keep);
    }
    endResetModel();
}

int ErrorLogModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ErrorLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant ErrorLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= int(rows_.size()))
        return {};
    const Row &r = rows_[size_t(index.row())];
    return index.column() == 0 ? QVariant(r.date.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
                               : QVariant(r.message);
}

QVariant ErrorLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? QStringLiteral("Дата, время") : QStringLiteral("Сообщение");
}

} // namespace halvorne
