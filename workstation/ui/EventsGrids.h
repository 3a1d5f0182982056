#pragma once
// The events grids of the problem grid's panel: the unhandled events of one object, one grid per
// handled kind (`AlarmGrid` on the alarm page, `EventsGrid` on the fire page, `TroubleGrid` on the
// trouble page), ordered by time, in the kind's text colour.
#include "platform/db/Database.h"
#include "platform/db/Table.h"

#include <QTableView>
#include <memory>

namespace ui
{
class TableModel;
}

namespace ws
{

class TEventsGrid : public QTableView
{
    Q_OBJECT
public:
    // `name`: the grid's object name; `kind`: 1 alarm, 2 fire, 64 trouble; `bgr`: its text colour.
    TEventsGrid(const QString &name, int kind, unsigned bgr, QWidget *parent = nullptr);
    ~TEventsGrid() override;

    void setDatabase(std::shared_ptr<db::Database> db);
    // Shows the unhandled events of `objRef` of the grid's kind (0: none); returns their number.
    // The grid is shown only when there are some.
    int showObject(int objRef);
    int objRef() const { return objRef_; }
    int kind() const { return kind_; }
    int count() const;
    // The value of `field` in row `row` of the grid.
    QVariant value(int row, const QString &field) const;
    // The field shown in column `column`.
    QString fieldOf(int column) const;
    ui::TableModel *tableModel() const { return model_; }

private:
    int kind_;
    int objRef_ = 0;
    std::shared_ptr<db::Database> db_;
    db::Table table_;
    ui::TableModel *model_;
};

} // namespace ws
