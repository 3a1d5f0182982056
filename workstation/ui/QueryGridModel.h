#pragma once
// A read-only grid over the rows of a select, for the pages that show a query.
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

namespace db
{
class Query;
} // namespace db

namespace ws
{

// Rows of a query as a grid: columns by field name and title, texts of null values empty.
class QueryGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit QueryGridModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}
    void addColumn(const QString &field, const QString &title);
    // Takes the rows of an open query (a closed one empties the grid).
    void load(db::Query &query);
    void clear();
    QVariant value(int row, const QString &field) const;
    // The first row whose `field` equals `v`; -1 when none.
    int rowOf(const QString &field, const QVariant &v) const;
    int columnOfField(const QString &field) const;
    QString fieldOfColumn(int column) const;
    void setTitle(int column, const QString &title);
    // Row background; an invalid colour keeps the grid's.
    std::function<QColor(const QueryGridModel &, int row)> rowColour;

    int rowCount(const QModelIndex & = QModelIndex()) const override { return int(rows_.size()); }
    int columnCount(const QModelIndex & = QModelIndex()) const override { return int(columns_.size()); }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Column {
        QString field, title;
    };
    std::vector<Column> columns_;
    QStringList fields_;
    std::vector<QVariantList> rows_;
};

} // namespace ws
