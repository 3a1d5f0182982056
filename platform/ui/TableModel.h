#pragma once
// A grid model over a db::Table: one model row per row of the table in its current order, range,
// filter and master link. The current row of the grid and the table's cursor stay in step both
// ways through the model's own selection model (give it to the view with setSelectionModel()).
// Rows are read on demand, so a grid over a large table paints only what it shows.
#include "platform/db/Table.h"
#include "platform/ui/Roles.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QHash>
#include <QItemSelectionModel>
#include <functional>
#include <memory>

namespace ui
{

// One row as the row-colour hook sees it.
class RowView
{
public:
    RowView(const db::TableDef &def, const QVariantList &values) : def_(def), values_(values) {}
    QVariant value(const QString &field) const;

private:
    const db::TableDef &def_;
    const QVariantList &values_;
};

class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TableModel(db::Table *table = nullptr, QObject *parent = nullptr);
    ~TableModel() override;

    void setTable(db::Table *table);
    db::Table *table() const { return table_; }

    // Columns, in order: a field of the table, or a lookup: the `resultField` of the row of
    // `lookupTable` (in `database`) whose `lookupKey` equals this row's `keyField`.
    void addColumn(const QString &field, const QString &caption);
    void addLookupColumn(const QString &name, const QString &caption, const QString &keyField,
                         std::shared_ptr<db::Database> database, const QString &lookupTable,
                         const QString &lookupKey, const QString &resultField);
    int columnOfField(const QString &field) const;

    // The grid of a register is read-only unless made editable; an editable grid edits only the
    // current row, putting the table into edit first.
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isReadOnly() const { return readOnly_; }

    // Row colour: the background of a whole row (an invalid brush: none).
    void setRowColour(std::function<QBrush(const RowView &)> hook) { rowColour_ = std::move(hook); }

    // Re-reads the table (and the lookups), keeping the current row.
    void refresh();

    QItemSelectionModel *selectionModel() const { return selection_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Text of one value as a grid shows it.
    static QString displayText(const QVariant &v, db::FieldType type);

private:
    struct Column {
        QString field; // table field, or the lookup's name
        QString caption;
        bool lookup = false;
        QString keyField;
        std::shared_ptr<db::Database> database;
        QString lookupTable, lookupKey, resultField;
        mutable QHash<QString, QVariant> cache;
        mutable bool loaded = false;
    };

    void onTableChanged(db::Table::Change change);
    void syncSelectionToCursor();
    void onCurrentChanged(const QModelIndex &current, const QModelIndex &previous);
    const QVariantList &rowValues(int row) const;
    QVariant lookupValue(const Column &c, const QVariantList &values) const;
    void loadLookup(const Column &c) const;

    db::Table *table_ = nullptr;
    int observer_ = 0;
    std::vector<Column> columns_;
    bool readOnly_ = true;
    std::function<QBrush(const RowView &)> rowColour_;
    QItemSelectionModel *selection_;
    int rows_ = 0;
    bool syncing_ = false;
    // A small cache of rows read for painting, by position; emptied when the rows change.
    mutable QHash<int, QVariantList> cache_;
};

} // namespace ui
