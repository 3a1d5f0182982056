#pragma once
// The grid model of the console's error page: the rows of one error-log table ("ErrorLog" of the
// server, "ErrorLogWS" of the workstations), newest last, read when the page is opened or refreshed.
#include "platform/db/Table.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <vector>

namespace halvorne
{

class ErrorLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ErrorLogModel(QObject *parent = nullptr);

    // Shows the rows of `table` (its own cursor is left where it was); nullptr shows nothing.
    void setTable(db::Table *table);
    db::Table *table() const { return table_; }
    // Reads the rows again.
    void refresh();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QDateTime date;
        QString message;
    };
    db::Table *table_ = nullptr;
    std::vector<Row> rows_;
};

} // namespace halvorne
