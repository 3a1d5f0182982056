#pragma once
// The journal pages of the main window: the handled-events journal ("Журнал обработки", the
// selection into the workstation's own mCE), the registration journal, the queue of the problem
// object, the five fault lists with their orders, the row colours and the font dialogs of the grids.
#include "platform/db/Query.h"

#include "workstation/ui/QueryGridModel.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QColor>
#include <QDate>
#include <QDateEdit>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;

namespace ws
{

class TA_Form;
class TSelection;

// A label that reports a click.
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The colour of a handled-events row by TypeEventRef (`Login`) and of a registration row by the
// event's type (`RxDBGrid1`); invalid: the grid's own.
QColor LoginRowColour(int typeEventRef);
QColor RecRowColour(int eventType);

class TJournalSheets : public QObject
{
    Q_OBJECT
public:
    explicit TJournalSheets(TA_Form *form);
    ~TJournalSheets() override;

    // The content of a page (nullptr for the pages built elsewhere). The journal page gets the
    // window's SelectBox.
    QWidget *pageWidget(const QString &name, QComboBox *selectBox);
    // The fault list of `page` after its query was opened again: the grid shows its rows and keeps
    // its current row.
    void refreshFaultGrid(const QString &page, db::Query &query);
    // Double clicks on the grids of the window open the font dialog (grids built later included).
    void attachFontDialogs();

    // Handled-events journal.
    void TypeButtonClick(int selType);
    void SelObjKeyPress(int key);
    void VsBtnClick();
    void LoginTitleBtnClick(int column);
    void BegDateJLabelClick();
    void EndDateJLabelClick();
    void DateJAcceptDate(bool accepted, const QDate &date);
    void LoginAfterScroll();
    // Registration journal.
    void DateBegRClick();
    void DateEndRClick();
    void DateRAcceptDate(bool accepted, const QDate &date);
    void SelRBtnClick();
    // Queue page.
    void DBText10Click();
    void AllGridTitleBtnClick(int column);
    // Fault lists.
    void FaultTitleClick(const QString &grid, int column);
    void FaultGSMCellClick(int row, int column);
    // The SQL of a fault list in an order: column 0 by number, 1 by date (count for FaultGSM).
    static QString FaultSql(const QString &grid, int column);

    // The font dialog: given the grid's font, the chosen one (nullopt: cancelled). Without a hook a
    // dialog that does not block opens and applies its choice.
    std::function<std::optional<QFont>(const QFont &)> chooseFont;

    bool SelectionRunning = false;
    bool SelAscending = true;
    TSelection *selection() const { return selection_.get(); }
    db::Query SelWQr;

    // Controls.
    QToolButton *VsBtnAD, *VsBtnAlrm, *VsBtnTrb, *VsBtnAll, *VsBtnTst, *VsBtnFire;
    QButtonGroup *TypeGroup;
    QLineEdit *SelObj;
    QPushButton *VsBtn;
    ClickLabel *BegDateJLabel, *EndDateJLabel;
    QDateEdit *DateJ;
    QLabel *LogName = nullptr;
    QTableView *Login;
    QueryGridModel *LoginModel;
    ClickLabel *DateBegR, *DateEndR;
    QDateEdit *DateR;
    QLineEdit *SelObjR;
    QPushButton *SelRBtn;
    QTableView *RxDBGrid1;
    QueryGridModel *RecModel;
    QTableView *AllGrid;
    QueryGridModel *AllModel;
    QLabel *AllCount;
    QTableView *FaultDC, *FaultAC, *DBGrid3, *FaultGSM, *FaultTLF;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildLoginSheet(QComboBox *selectBox);
    QWidget *buildRecSheet();
    QWidget *buildAllSheet();
    QTableView *buildFaultGrid(const QString &name, bool withCount, const QString &dateField);
    QTableView *gridOfPage(const QString &page) const;
    db::Query *queryOfGrid(const QString &grid) const;
    void openFontDialog(QAbstractItemView *grid);
    void styleHighlight(QTableView *grid, const QColor &text, const QColor &back);
    void showResult();

    TA_Form *form_;
    QComboBox *selectBox_ = nullptr;
    std::shared_ptr<TSelection> selection_;
    int dateJFor_ = 0, dateRFor_ = 0;
    bool allByDate_ = false;
    int queueObject_ = -1;
    QSet<QObject *> fontGrids_;
};

} // namespace ws
