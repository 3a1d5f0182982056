#pragma once
// The console's protocols on the settings page "Система": the kind (`LogoGroup`), the choice of
// panels (`PPKGroup`), the period, printing (`PrinBtn`) and export (`EcspBtn` with its menu
// `SelEcsMenu`: text `EcsW`, dBASE `EcsE`); the printing of the received-events selection
// (`BtnPrintMes` of "Поступившие"); the main window's keys Esc (a protocol being made is abandoned)
// and Ctrl+Shift+S (the change-log viewer `TFormLogo`). What is collected and written is in
// server/data/Protocols.h; the reports are report::Report models.
#include "platform/db/Table.h"
#include "platform/report/DbfWriter.h"
#include "platform/report/Report.h"
#include "server/console/RadioGroup.h"
#include "server/data/Protocols.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <memory>

class QAction;
class QDateEdit;
class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QShortcut;
class QTimeEdit;

namespace ui
{
class DbLabel;
class DbMemo;
class DbNavigator;
} // namespace ui

namespace halvorne
{

class TVeskForm;
class TVeskDataModule;
class TReceivedEventsView;

// ---------------------------------------------------------------- the report forms

// `TSpyReport`: the handled-events protocol of a kind (title by kind; the mobile group's call and
// arrival only for "Тревоги" and "Все").
QString SpyReportTitle(int kind);
report::Report SpyReport(int kind, const QVector<ProtocolRow> &rows, const QDateTime &printedAt);
// `TMonRepForm`: the objects put into observation within the period.
report::Report MonRepForm(const QVector<ObservationRow> &rows, const ProtocolPeriod &period);
// `TQRprtTestGSM`: the GSM test calls under the title of GsmTestTitle.
report::Report TestGsmReport(const QString &title, const QVector<GsmTestRow> &rows,
                             const QDateTime &printedAt);
// `TQRReceive`: the received events of one object.
report::Report ReceiveReport(const QVector<ReceivedRow> &rows, const QDateTime &printedAt);
// The text export of a report's lines (page header left out): each cell followed by "; ", CR LF,
// code page 1251.
QByteArray ReportTextLines(const report::Report &report);

// The dBASE export `EcspDB` of the protocol rows: ObjRef N(10,0) and the texts of ObjName, Account,
// Event, Name, Report, Users, DateEvent, DateOper, CallMN, ArrivalMN. Written whole or not at all.
QList<report::DbfField> EcspDbFields();
bool ExportProtocolDbf(db::Database &database, const QString &path, int *rows, QString *why);

// ---------------------------------------------------------------- the change-log viewer

// "Просмотр изменений": the change log LogoOf, one change per row, opened when shown and closed when
// hidden; it only reads (the table refuses every edit, insert and delete).
class TFormLogo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormLogo(std::shared_ptr<db::Database> database, QWidget *parent = nullptr);
    ~TFormLogo() override;

    db::Table LogoTbl;
    ui::DbLabel *DBText1, *DBText2, *IdText, *AccountText, *OperText;
    QLabel *OperLbl, *OldLbl, *NewLbl;
    ui::DbMemo *OldData, *NewData;
    ui::DbNavigator *DBNavigator1;

    // Opens the table on its first row (shown), closes it (hidden).
    void FormShow();
    void FormHide();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};

// ---------------------------------------------------------------- the protocol controls

class TProtocolSheet : public QObject
{
    Q_OBJECT
public:
    TProtocolSheet(TVeskForm *form, TVeskDataModule *events);
    ~TProtocolSheet() override;

    RadioGroup *LogoGroup, *PPKGroup;
    QDateEdit *Date_S, *Date_F;
    QTimeEdit *Time_S, *Time_F;
    QPushButton *PrinBtn, *EcspBtn;
    QMenu *SelEcsMenu;
    QAction *EcsW, *EcsE;
    QShortcut *LogoKey, *AbortKey;
    QPointer<TFormLogo> FormLogo;

    void LogoGroupClick(int kind);
    void PrinBtnClick();
    void EcspBtnClick();
    void EcsWClick();
    void EcsEClick();
    void BtnPrintMesClick();
    void BtnPrintMesMouseDown();
    // The keys of the main window: Esc, Ctrl+Shift+S (Ctrl+Shift+D is the access pages' service key).
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    ProtocolPeriod period() const;
    // A protocol is being made or RepCE emptied: the buttons are off meanwhile.
    bool busy() const;
    TProtocolBuilder &builder() { return *builder_; }

signals:
    // A protocol ended: printed, offered for export, exported, or stopped.
    void protocolDone();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Pending { None, Print, Export, ReceivedPrint, ReceivedExport };
    void run(bool exporting);
    void built();
    void receivedBuilt();
    void showBoxes(const QVector<ViewMessage> &boxes);
    void showBox(const ViewMessage &box);
    void updateButtons();
    void showProgress();
    void printObservation();
    void printGsmTests(const ProtocolFilter &filter);
    bool exportText(const QString &caption, const std::function<bool(QIODevice &)> &fill);
    TReceivedEventsView *receivedView();
    void done();

    TVeskForm *form_;
    TVeskDataModule *events_;
    std::unique_ptr<TProtocolBuilder> builder_;
    std::unique_ptr<TReceivedEventsView> ownView_;
    std::unique_ptr<QPrinter> printer_;
    Pending pending_ = Pending::None;
    ProtocolPeriod period_;
    int object_ = 0;
};

extern TProtocolSheet *ProtocolSheet;

// Builds the controls into "Система" and binds the keys and the printing of "Поступившие" (once).
void AttachProtocolSheet(TVeskForm *form, TVeskDataModule *events);

} // namespace halvorne
