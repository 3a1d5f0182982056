#pragma once
// The reports of an opened backup archive (the database of the alias "ArchivDB"): the received or
// handled events of one archived object over a period, and the find of an archived object.
#include "platform/db/Database.h"
#include "platform/report/Report.h"

#include <QDateEdit>
#include <QDateTime>
#include <QObject>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace halvorne
{

class TFindForm;

class RadioGroup;
class TArchivePage;

// What the archive report shows; the page's controls edit it.
struct ArchiveReportSettings {
    enum Data { Received = 0, Handled = 1 };                  // `SelectData`
    enum Kind { Alarms = 0, Requests, ArmDisarm, All, Fire }; // `RepRG`
    int objId = 0;
    QDateTime from, to;
    Data data = Handled;
    Kind kind = Alarms;
};

// The type bits that the handled-events report counts as "Заявки": the trouble bit and the power
// and battery bits.
QList<int> ArchiveRequestBits();

// The statement of the report (parameters :P1 object, :P2 start, :P3 end).
QString ArchiveReportSql(const ArchiveReportSettings &settings);

// "с <start time> <start date> по <end time> <end date>".
QString ArchivePeriodText(const QDateTime &from, const QDateTime &to);

// `TReport_Ev` (received events) or `TReport_CE` (handled events) over `archive`. Throws
// db::DbError when the archive cannot be read.
report::Report BuildArchiveReport(db::Database &archive, const ArchiveReportSettings &settings);

// The controls of the archive report on the archive page: `SpeedButton1` with its menu `FObj_AMenu`,
// the period `GroupBox1`, `SelectData`, `RepRG` and `Rep_ABtn`.
class TArchiveReports : public QObject
{
    Q_OBJECT
public:
    TArchiveReports(TArchivePage *page, QWidget *host);

    ArchiveReportSettings ReportSettings;

    void SpeedButton1Click();
    void N4Click(); // "По названию"
    void N6Click(); // "По адресу"
    void N5Click(); // "По номеру"
    void SelectDataClick();
    void Rep_ABtnClick();

    QToolButton *SpeedButton1;
    QMenu *FObj_AMenu;
    QAction *N4, *N6, *N5;
    QDateEdit *A_Date_B, *A_Date_E;
    QTimeEdit *A_Time_B, *A_Time_E;
    RadioGroup *SelectData, *RepRG;
    QPushButton *Rep_ABtn;

private:
    void showSettings();
    // The find dialog of the archived object list (Tag 1001 by name, 1002 by address).
    void findDialog(int tag);
    QWidget *host_;
    TArchivePage *page_;
    TFindForm *findForm_ = nullptr;
};

extern TArchiveReports *ArchiveReports;

// Adds the archive report's controls to `page`.
void AttachArchiveReports(TArchivePage *page);

} // namespace halvorne
