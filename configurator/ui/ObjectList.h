#pragma once
// The object list PPKTbl: rows in memory, a current row, and the states of a data set (browse,
// insert, edit) with hooks before and after a post that can be detached.
#include "configurator/core/Settings.h"

#include <QAbstractTableModel>
#include <functional>

namespace quillon
{

class ObjectList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class State { Browse, Insert, Edit };
    // Columns, by field name.
    static const QStringList &fields();

    explicit ObjectList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<ObjectRow> &rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    int current() const { return current_; }
    State state() const { return state_; }
    // The row being inserted or edited, else the current row (an empty row when there is none).
    ObjectRow &buffer() { return buffer_; }

    // Replaces every row (a read or a load); the list goes to its first row in browse state.
    void setRows(const QList<ObjectRow> &rows);
    void empty();
    void setCurrent(int row);
    void first() { setCurrent(0); }

    void insert();
    void edit();
    // Runs the before-post hook (when attached): false cancels the row. Then the row is stored and
    // the after-post hook runs (when attached). Returns whether a row was stored.
    bool post();
    void cancel();
    void remove();
    // Appends a finished row without hooks (the import).
    void appendRow(const ObjectRow &row);
    void removeAt(int row);

    std::function<bool(ObjectRow &)> beforePost;
    std::function<void()> afterPost;
    bool hooksAttached = true;

signals:
    void currentChanged(int row);
    void stateChanged();

private:
    void loadBuffer();

    QList<ObjectRow> rows_;
    int current_ = -1;
    State state_ = State::Browse;
    ObjectRow buffer_;
};

} // namespace quillon
