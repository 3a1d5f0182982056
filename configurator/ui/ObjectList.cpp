/*
 * Keeps a list of object rows with one current row and a single edit buffer, and shows it to Qt
 * views as a table. insert() and edit() open a row in the buffer, post() stores it and cancel()
 * drops it; the stored rows stay untouched until post(). Moving to another row first posts an open
 * one. Listeners read the buffer on currentChanged and stateChanged, so it is refilled before
 * these signals go out.
 */
#include "configurator/ui/ObjectList.h"

#include "platform/ui/Roles.h"

namespace quillon
{

const QStringList &ObjectList::fields()
{
    // The order is the column numbering: data() picks the value of a column by the same position,
    // so a new name needs its case there.
    static const QStringList f = {"Obj",    "Account", "N_PPK", "P1",   "P2",    "WaitTest",
                                  "TypeId", "A_F",     "Frmt",  "Prot", "RecNmb"};
    return f;
}

ObjectList::ObjectList(QObject *parent) : QAbstractTableModel(parent) {}

int ObjectList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int ObjectList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(fields().size());
}

QVariant ObjectList::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size())
        return {};
    const ObjectRow &r = rows_[index.row()];
    switch (index.column()) {
    case 0:
        return r.obj;
    case 1:
        return r.account;
    case 2:
        return r.nPpk;
    case 3:
        return r.p1;
    case 4:
        return r.p2;
    case 5:
        return r.waitTest;
    case 6:
        return r.typeId;
    case 7:
        return r.aF;
    case 8:
        return r.frmt;
    case 9:
        return r.prot;
    default:
        return r.recNmb;
    }
}

QVariant ObjectList::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The UI script finds columns by their field name.
    if ((role == Qt::DisplayRole || role == ui::FieldNameRole) && orientation == Qt::Horizontal &&
        section < fields().size())
        return fields()[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ObjectList::loadBuffer()
{
    buffer_ = current_ >= 0 && current_ < rows_.size() ? rows_[current_] : ObjectRow();
}

void ObjectList::setRows(const QList<ObjectRow> &rows)
{
    beginResetModel();
    rows_ = rows;
    state_ = State::Browse;
    current_ = rows_.isEmpty() ? -1 : 0;
    endResetModel();
    loadBuffer();
    emit stateChanged();
    emit currentChanged(current_);
}

void ObjectList::empty()
{
    setRows({});
}

void ObjectList::setCurrent(int row)
{
    if (state_ != State::Browse)
        post();
    // Worked out after the post, which may have added a row. With 3 rows, 3 becomes 2 and -1
    // becomes 0; an empty list gives -1.
    const int target = rows_.isEmpty() ? -1 : std::clamp(row, 0, int(rows_.size()) - 1);
    current_ = target;
    loadBuffer();
    emit currentChanged(current_);
}

void ObjectList::insert()
{
    if (state_ != State::Browse)
        post();
    // current_ keeps its row, so cancel() comes back to it.
    state_ = State::Insert;
    buffer_ = ObjectRow();
    emit stateChanged();
    emit currentChanged(current_);
}

void ObjectList::edit()
{
    if (state_ != State::Browse || current_ < 0)
        return;
    state_ = State::Edit;
    loadBuffer();
    emit stateChanged();
}

bool ObjectList::post()
{
    if (state_ == State::Browse)
        return false;
    // The hook gets the buffer by reference and can complete the row before it is stored.
    if (hooksAttached && beforePost && !beforePost(buffer_)) {
        cancel();
        return false;
    }
    if (state_ == State::Insert) {
        beginInsertRows({}, int(rows_.size()), int(rows_.size()));
        rows_.push_back(buffer_);
        endInsertRows();
        current_ = int(rows_.size()) - 1;
    } else {
        rows_[current_] = buffer_;
        emit dataChanged(index(current_, 0), index(current_, columnCount() - 1));
    }
    // Browse state is set before the hook runs, so a hook that calls setRows() or setCurrent()
    // does not post the same row again.
    state_ = State::Browse;
    emit stateChanged();
    if (hooksAttached && afterPost)
        afterPost();
    emit currentChanged(current_);
    return true;
}

void ObjectList::cancel()
{
    state_ = State::Browse;
    loadBuffer();
    emit stateChanged();
    emit currentChanged(current_);
}

void ObjectList::remove()
{
    if (state_ != State::Browse)
        cancel();
    if (current_ >= 0)
        removeAt(current_);
}

void ObjectList::appendRow(const ObjectRow &row)
{
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.push_back(row);
    endInsertRows();
}

void ObjectList::removeAt(int row)
{
    if (row < 0 || row >= rows_.size())
        return;
    beginRemoveRows({}, row, row);
    rows_.removeAt(row);
    endRemoveRows();
    // Removing the last of 3 rows moves current_ from 2 to 1; removing the sole row gives -1.
    if (current_ >= rows_.size())
        current_ = int(rows_.size()) - 1;
    loadBuffer();
    emit currentChanged(current_);
}

} // namespace quillon
