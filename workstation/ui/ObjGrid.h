#pragma once
// The problem-object grid as a display: a model of the pending rows this workstation sees (at
// most MaxProblemRows, ordered by priority and object number) and a delegate that paints each row
// 91 pixels high with its texts and marks. Taking and handling the rows come with the queue.
#include "platform/db/Database.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <memory>

namespace ws
{

struct ProblemRow {
    int prior = 0, objRef = 0, typeEvent = 0, armState = 0;
    bool newAlarm = false, newFire = false, newTrouble = false, armed = false;
    QString district, name, address, recMN, numberMN, typeName, motive;
    QDateTime callMN, arrivalMN;

    bool hasAlarm() const { return typeEvent & 1; }
    bool hasFire() const { return typeEvent & 2; }
    bool hasTrouble() const { return typeEvent & (64 | 512 | 1024 | 2048 | 4096); }
};

class ObjGridModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { RowRole = Qt::UserRole + 1, ObjRefRole };
    static constexpr int RowHeight = 91;

    explicit ObjGridModel(QObject *parent = nullptr);

    void setDatabase(std::shared_ptr<db::Database> db) { db_ = std::move(db); }
    void setWorkstation(const QString &computerName) { ws_ = computerName; }
    void setMaxRows(int rows) { maxRows_ = rows; }
    // Row colour hook (background of a painted row); none: the view's base colour.
    void setRowColour(std::function<QColor(const ProblemRow &)> f) { rowColour_ = std::move(f); }

    // Re-reads the rows; returns the number of pending rows in all (the grid shows at most
    // MaxProblemRows of them).
    int refresh();
    int totalRows() const { return total_; }
    const ProblemRow &row(int i) const { return rows_[size_t(i)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The texts of a painted row, one line each (tests read them without painting).
    static QStringList rowTexts(const ProblemRow &r);

private:
    std::shared_ptr<db::Database> db_;
    QString ws_;
    int maxRows_ = 6;
    int total_ = 0;
    std::vector<ProblemRow> rows_;
    std::function<QColor(const ProblemRow &)> rowColour_;
};

// Marks: alarm at x 85, fire at 125, trouble at 160 (33 pixels wide), arming at 5; all at y 5.
class ObjGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The pictures of the marks, drawn by the program itself: 0/1 alarm new/seen, 2/3 fire,
    // 4/5 trouble; arming: 1 armed, 2 partly armed.
    static QPixmap markPicture(int index);
    static QPixmap armPicture(int index);
};

// The grid view: the current row (by object number) survives every refresh.
class ObjGridView : public QTableView
{
    Q_OBJECT
public:
    explicit ObjGridView(QWidget *parent = nullptr);
    ObjGridModel *gridModel() const { return model_; }
    // Refreshes the model keeping the current object; returns the total pending rows.
    int refreshKeepingCurrent();
    int currentObjRef() const;

private:
    ObjGridModel *model_;
};

} // namespace ws
