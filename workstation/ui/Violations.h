#pragma once
// The violations of the expected guarding mode (TWarnForm, top-most, one panel per violation) and
// the expected guarding times of a weekday (TSheduleForm). Both are modal to the application without
// a loop of their own: the call that shows them returns at once.
#include "platform/db/Query.h"
#include "workstation/data/Violations.h"

#include <QDialog>
#include <QTableView>
#include <functional>

class QLabel;
class QPushButton;
class QStandardItemModel;

namespace ws
{

class TWarnForm : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MaxPanels = 10;
    static constexpr int PanelHeight = 28;

    explicit TWarnForm(QWidget *parent = nullptr);

    // Caption with the count, the panels (at most 10 at once, the rest scrolled to); closes at 0.
    void RefreshWarnList();
    // Acknowledges every violation of the object of panel `row`.
    void WarnGridClick(int row);

    // The panels shown at once, and the rows behind them.
    int panelCount() const { return panels_; }
    const QList<ViolationRow> &rows() const { return rows_; }

    QTableView *WarnGrid;
    // The main window: hides WarnBtn when nothing is left.
    std::function<void(bool)> setWarnButtonVisible;

private:
    QStandardItemModel *model_;
    QList<ViolationRow> rows_;
    int panels_ = 0;
};

class TSheduleForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSheduleForm(QWidget *parent = nullptr);

    // Today's weekday, ordered by number.
    void FormShow();
    void ShowScheduleDay(int day);
    void DayMinusBtnClick();
    void DayPlusBtnClick();
    void SheduleGridTitleBtnClick(int column);

    int day() const { return day_; }
    ScheduleOrder order() const { return order_; }
    // The object of the grid's current row (0 without rows).
    int currentObject() const;

    QLabel *DayLabel, *SortLabel;
    QPushButton *DayMinusBtn, *DayPlusBtn;
    QTableView *SheduleGrid;
    db::Query SortQry;

private:
    // Opens SortQry for the day and order and fills the grid; goes to `objRef` when it is listed.
    void reopen(int objRef = 0);

    QStandardItemModel *model_;
    int day_ = 1;
    ScheduleOrder order_ = ScheduleOrder::ObjRef;
};

} // namespace ws
