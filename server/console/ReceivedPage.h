#pragma once
// The console's page "Поступившие": the live registration journal, the selections of registered
// events over a period (server/data/ReceivedEvents.h does the work), the unhandled events, the GSM
// test calls and the unrecognised events. The page collects the boxes' values for a view and shows
// what the view reports; it never waits for a selection (the selection runs in steps on the event
// loop and reports its end).
#include "server/console/RadioGroup.h"
#include "server/data/ReceivedEvents.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QWidget>
#include <memory>

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TVeskForm;
class TVeskDataModule;

// The rows of an opened query, read-only, in the given column order (a selection ordered by a title
// click, the GSM tests of a period).
class QueryRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    QueryRowsModel(const QStringList &fields, const QStringList &captions, QObject *parent = nullptr);
    void setRows(db::Query &query); // takes every row of the opened query
    void clear();
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList fields_, captions_;
    QVector<QVariantList> rows_;
};

class TReceivedPage : public QWidget
{
    Q_OBJECT
public:
    TReceivedPage(TVeskForm *form, TVeskDataModule *events, QWidget *parent = nullptr);
    ~TReceivedPage() override;

    void SVBtnClick();
    void SelGroupClick(int kind);
    void D_BtnClick();
    void W_BtnClick();
    void M_BtnClick();
    void EventsGridTitleBtnClick(int column);
    void GridGSMTitleBtnClick(int column);

    // The period box as it stands.
    ViewPeriod period() const;
    void setPeriod(const ViewPeriod &p);

    QTabWidget *Mes_TIControl;
    QWidget *TISheet, *NoCompSheet, *T99Sheet, *GSMSheet;
    QTableView *EventsGrid, *NoCompGrid, *T99Grid, *GridGSM, *DBGrid3;
    RadioGroup *SelGroup;
    QGroupBox *GroupBox2;
    QDateTimeEdit *SelBegDT, *SelEndDT; // dates (the main window's edits, set to today at start)
    QTimeEdit *SelBegT, *SelEndT;
    QPushButton *D_Btn, *W_Btn, *M_Btn, *SVBtn, *BtnPrintMes;
    QLabel *RecCnt, *LogName;

    TReceivedEventsView &view() { return *view_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void unbindEventsGrid();
    void showLiveJournal();
    void selectionFinished();
    void showMessages();
    void showGsmTests();
    void preset(PeriodPreset p, QPushButton *button);
    static QString countHint(int rows);

    TVeskDataModule *events_;
    std::unique_ptr<TReceivedEventsView> view_;
    ui::TableModel *liveModel_, *selectionModel_, *unhandledModel_, *gsmModel_, *unknownModel_;
    QueryRowsModel *orderedModel_, *gsmQueryModel_;
    std::unique_ptr<db::Query> orderQuery_, gsmQuery_;
    QButtonGroup *presets_;
    int kind_ = KindCurrent; // the kind of the view shown
    QString accountFilter_;  // kind 2: the unrecognised events of this panel
};

extern TReceivedPage *ReceivedPage;

// Fills the main window's page "Поступившие" (once).
void AttachReceivedPage(TVeskForm *form, TVeskDataModule *events);

} // namespace halvorne
