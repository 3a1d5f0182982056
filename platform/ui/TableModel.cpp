/*
 * Shows a db::Table in a Qt view, reading rows on demand and keeping the view's current row and
 * the table's cursor on the same record. Table changes arrive through an observer and become model
 * signals; a row picked in the view moves the cursor, and the syncing_ flag stops the two
 * directions from setting each other off. Row values and lookup results are cached, so code that
 * changes them must drop the matching cache before it signals the view. setData() writes into the
 * table's edit buffer and leaves posting to others.
 */
#include "platform/ui/TableModel.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"

namespace ui
{

QVariant RowView::value(const QString &field) const
{
    // An unknown field, or a row with fewer values than the structure has fields, gives an invalid
    // value.
    const int i = def_.fieldIndex(field);
    return (i >= 0 && i < values_.size()) ? values_.at(i) : QVariant();
}

TableModel::TableModel(db::Table *table, QObject *parent)
    : QAbstractTableModel(parent), selection_(new QItemSelectionModel(this, this))
{
    connect(selection_, &QItemSelectionModel::currentRowChanged, this, &TableModel::onCurrentChanged);
    setTable(table);
}

TableModel::~TableModel()
{
    // The observer captures `this`, so it must not outlive the model. The table must still exist
    // at this point, unless setTable() has replaced it.
    if (table_ && observer_)
        table_->removeObserver(observer_);
}

void TableModel::setTable(db::Table *table)
{
    beginResetModel();
    if (table_ && observer_)
        table_->removeObserver(observer_);
    table_ = table;
    observer_ = 0;
    if (table_)
        observer_ = table_->addObserver([this](db::Table &, db::Table::Change c) { onTableChanged(c); });
    rows_ = (table_ && table_->isOpen()) ? table_->recordCount() : 0;
    cache_.clear();
    endResetModel();
    // A model reset clears the selection, so it is set again from the cursor.
    syncSelectionToCursor();
}

void TableModel::addColumn(const QString &field, const QString &caption)
{
    beginResetModel();
    Column c;
    c.field = field;
    c.caption = caption;
    columns_.push_back(std::move(c));
    endResetModel();
}

void TableModel::addLookupColumn(const QString &name, const QString &caption, const QString &keyField,
                                 std::shared_ptr<db::Database> database, const QString &lookupTable,
                                 const QString &lookupKey, const QString &resultField)
{
    beginResetModel();
    Column c;
    c.field = name;
    c.caption = caption;
    c.lookup = true;
    c.keyField = keyField;
    c.database = std::move(database);
    c.lookupTable = lookupTable;
    c.lookupKey = lookupKey;
    c.resultField = resultField;
    columns_.push_back(std::move(c));
    endResetModel();
}

int TableModel::columnOfField(const QString &field) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void TableModel::refresh()
{
    // Lookup contents come from a separate query that this table's observer does not cover, so
    // they are dropped here and read again on next use.
    for (Column &c : columns_) {
        c.loaded = false;
        c.cache.clear();
    }
    if (table_ && table_->isOpen())
        table_->refresh(); // tells the model through the observer
    else
        onTableChanged(db::Table::Change::Rows);
}

void TableModel::onTableChanged(db::Table::Change change)
{
    switch (change) {
    case db::Table::Change::Rows: {
        const int now = (table_ && table_->isOpen()) ? table_->recordCount() : 0;
        // Dropped before the signals below, since views answer them by reading data() again.
        cache_.clear();
        // A reset makes views lose their selection and open editors, so it is kept for a changed
        // count: 10 rows becoming 9 resets, while 10 staying 10 only refreshes rows 0 to 9.
        if (now != rows_) {
            beginResetModel();
            rows_ = now;
            endResetModel();
        } else if (rows_ > 0) {
            emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
        }
        syncSelectionToCursor();
        break;
    }
    case db::Table::Change::Scroll:
        syncSelectionToCursor();
        break;
    case db::Table::Change::State:
    case db::Table::Change::Field: {
        const int r = table_ ? table_->recNo() : -1;
        // These changes concern the cursor's row alone, so the other cached rows stay.
        cache_.remove(r);
        if (r >= 0 && r < rows_)
            emit dataChanged(index(r, 0), index(r, columnCount() - 1));
        break;
    }
    }
}

void TableModel::syncSelectionToCursor()
{
    if (syncing_)
        return;
    syncing_ = true;
    const int r = (table_ && table_->isOpen()) ? table_->recNo() : -1;
    if (r >= 0 && r < rows_) {
        // Keeps the column the user was in, held within range: column 4 with only 3 columns gives
        // 2, and no current cell (-1) gives 0.
        const int col = std::max(0, selection_->currentIndex().column());
        const QModelIndex idx = index(r, std::min(col, std::max(0, columnCount() - 1)));
        if (selection_->currentIndex() != idx || !selection_->isRowSelected(r, QModelIndex()))
            selection_->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection_->clear();
    }
    syncing_ = false;
}

void TableModel::onCurrentChanged(const QModelIndex &current, const QModelIndex &)
{
    if (syncing_ || !table_ || !table_->isOpen() || !current.isValid())
        return;
    if (current.row() == table_->recNo())
        return;
    // A row in edit keeps the cursor (its post or cancel comes first): the grid goes back to it.
    if (table_->state() == db::State::Edit || table_->state() == db::State::Insert) {
        syncSelectionToCursor();
        return;
    }
    // While the flag is set, a Scroll notice raised by setRecNo() leaves the selection alone; the
    // call after the move then follows the cursor to wherever it landed.
    syncing_ = true;
    try {
        table_->setRecNo(current.row());
    } catch (...) {
        // The flag must be lowered on failure too, or view and cursor would stop following each
        // other for good. The view then goes back to the cursor's row.
        syncing_ = false;
        syncSelectionToCursor();
        throw;
    }
    syncing_ = false;
    syncSelectionToCursor();
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

// The returned reference may point into the cache, so it must be used before another row is loaded
// or the cache is cleared.
const QVariantList &TableModel::rowValues(int row) const
{
    static const QVariantList empty;
    if (!table_ || !table_->isOpen())
        return empty;
    if (row == table_->recNo()) {
        // The current row comes from the cursor (its edit buffer while edited).
        auto it = cache_.find(row);
        if (it == cache_.end())
            it = cache_.insert(row, table_->rowAt(row));
        return it.value();
    }
    auto it = cache_.find(row);
    if (it == cache_.end()) {
        // Bounds the memory used while scrolling a large table: once 2001 rows are held, the next
        // new one empties the cache and starts it afresh.
        if (cache_.size() > 2000)
            cache_.clear();
        it = cache_.insert(row, table_->rowAt(row));
    }
    return it.value();
}

void TableModel::loadLookup(const Column &c) const
{
    c.cache.clear();
    // Set before the query, so a missing table or field is tried once and not again for each cell
    // painted; refresh() allows another try.
    c.loaded = true;
    if (!c.database)
        return;
    try {
        const db::TableDef def = c.database->tableDef(c.lookupTable);
        if (!def.field(c.lookupKey) || !def.field(c.resultField))
            return;
        // Names come from the stored structure, never from input.
        db::Query q(c.database, QStringLiteral("SELECT %1, %2 FROM %3")
                                    .arg(db::quoteId(def.field(c.lookupKey)->name),
                                         db::quoteId(def.field(c.resultField)->name),
                                         db::quoteId(c.database->resolveTable(c.lookupTable))));
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const QString key = q.value(0).toString();
            // The first row with a given key wins. Keys are compared as text, so a numeric 5 and
            // the text "5" match.
            if (!c.cache.contains(key))
                c.cache.insert(key, q.value(1));
        }
    } catch (const db::DbError &) {
        // A half-read list is discarded: the column shows empty cells and painting goes on.
        c.cache.clear();
    }
}

QVariant TableModel::lookupValue(const Column &c, const QVariantList &values) const
{
    if (!c.loaded)
        loadLookup(c);
    const QVariant key = RowView(table_->def(), values).value(c.keyField);
    if (key.isNull())
        return QVariant();
    return c.cache.value(key.toString());
}

QString TableModel::displayText(const QVariant &v, db::FieldType type)
{
    if (v.isNull() || !v.isValid())
        return QString();
    switch (type) {
    case db::FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case db::FieldType::DateTime:
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case db::FieldType::Date:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case db::FieldType::Time:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return v.toString();
    }
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || index.column() >= int(columns_.size()) || !table_)
        return QVariant();
    const QVariantList &values = rowValues(index.row());
    if (role == Qt::BackgroundRole) {
        if (!rowColour_ || values.isEmpty())
            return QVariant();
        const QBrush b = rowColour_(RowView(table_->def(), values));
        // A brush without a style becomes an empty variant, which leaves the background to the
        // view.
        return b.style() == Qt::NoBrush ? QVariant() : QVariant(b);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (values.isEmpty())
        return QVariant();
    const Column &c = columns_[size_t(index.column())];
    if (c.lookup) {
        const QVariant v = lookupValue(c, values);
        return role == Qt::DisplayRole ? QVariant(v.toString()) : v;
    }
    const db::FieldDef *f = table_->def().field(c.field);
    if (!f)
        return QVariant();
    const QVariant v = RowView(table_->def(), values).value(c.field);
    if (role == Qt::EditRole)
        return v;
    return displayText(v, f->type);
}

bool TableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The flags test also guarantees a table and a stored, non-lookup column, which the steps
    // below rely on.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    if (index.row() != table_->recNo()) {
        // Leaving a row that is being edited would first need its post or cancel, so the new value
        // is refused.
        if (table_->state() != db::State::Browse)
            return false;
        table_->setRecNo(index.row());
    }
    try {
        if (table_->state() == db::State::Browse)
            table_->edit();
        QVariant v = value;
        // Blank text is passed on as null, so clearing a cell empties the field.
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            v = QVariant();
        table_->setValue(columns_[size_t(index.column())].field, v);
    } catch (const db::DbError &) {
        return false;
    }
    return true;
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!readOnly_ && table_ && index.column() < int(columns_.size()) &&
        !columns_[size_t(index.column())].lookup) {
        // A field missing from the structure and an auto-increment field both stay read-only.
        const db::FieldDef *fd = table_->def().field(columns_[size_t(index.column())].field);
        if (fd && fd->type != db::FieldType::AutoInc)
            f |= Qt::ItemIsEditable;
    }
    return f;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return columns_[size_t(section)].caption;
    // Lets a caller find a column by its field name, whatever the caption says.
    if (role == FieldNameRole)
        return columns_[size_t(section)].field;
    return QVariant();
}

} // namespace ui
