/*
 * Copies the rows of a query into memory and serves them to a Qt view, so painting does not touch
 * the query again. Two field lists stand side by side: fields_ mirrors the query and gives the
 * position of a cell in its row, while columns_ holds what the view shows. A cell is found by
 * going from the view column to its field name, then through value() to the stored cell, so the
 * two lists may differ in order and number. Field names are compared without regard to case.
 */
#include "workstation/ui/QueryGridModel.h"

#include "platform/db/Query.h"

#include <QDateTime>

namespace ws
{

void QueryGridModel::addColumn(const QString &field, const QString &title)
{
    columns_.push_back({field, title});
}

void QueryGridModel::load(db::Query &q)
{
    beginResetModel();
    rows_.clear();
    fields_.clear();
    // The old rows and fields are already gone here, so a closed query leaves an empty grid inside
    // a complete reset.
    if (q.isOpen()) {
        fields_ = q.fieldNames();
        rows_.reserve(size_t(q.recordCount()));
        for (q.first(); !q.eof(); q.next()) {
            QVariantList row;
            row.reserve(fields_.size());
            for (int i = 0; i < fields_.size(); ++i)
                row << q.value(i);
            rows_.push_back(std::move(row));
        }
        // The loop has run the cursor to the end; the caller gets the query back on its first row.
        q.first();
    }
    endResetModel();
}

void QueryGridModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// An invalid QVariant stands for a row out of range as well as for a field the query did not
// deliver.
QVariant QueryGridModel::value(int row, const QString &field) const
{
    if (row < 0 || row >= int(rows_.size()))
        return {};
    for (int i = 0; i < fields_.size(); ++i)
        if (fields_[i].compare(field, Qt::CaseInsensitive) == 0)
            return i < rows_[size_t(row)].size() ? rows_[size_t(row)][i] : QVariant();
    return {};
}

int QueryGridModel::rowOf(const QString &field, const QVariant &v) const
{
    for (int r = 0; r < int(rows_.size()); ++r)
        if (value(r, field) == v)
            return r;
    return -1;
}

int QueryGridModel::columnOfField(const QString &field) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString QueryGridModel::fieldOfColumn(int column) const
{
    return column >= 0 && column < int(columns_.size()) ? columns_[size_t(column)].field : QString();
}

void QueryGridModel::setTitle(int column, const QString &title)
{
    if (column < 0 || column >= int(columns_.size()))
        return;
    columns_[size_t(column)].title = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QVariant QueryGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole) {
        const QVariant v = value(index.row(), columns_[size_t(index.column())].field);
        // Nulls go first: a null of type Bool would otherwise reach the branch below and show as
        // "False".
        if (v.isNull() || !v.isValid())
            return QString();
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        return v.toString();
    }
    if (role == Qt::BackgroundRole && rowColour) {
        const QColor c = rowColour(*this, index.row());
        if (c.isValid())
            return c;
    }
    return {};
}

QVariant QueryGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < int(columns_.size()))
        return columns_[size_t(section)].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace ws
