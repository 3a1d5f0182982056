/*
 * Reports on one object of an opened backup archive over a period, showing either its received
 * events or its handled ones. The controls write their changes straight into ReportSettings, and
 * the report button adds the object from the current row of the archived list. BuildArchiveReport
 * then runs the statement made from these settings and lays its rows out for the preview. The
 * searches and the report work on the same open list, so they first check that an archive is open.
 */
#include "server/console/ArchiveReports.h"
#include "server/console/FindForm.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/ArchivePage.h"
#include "server/console/ConsoleWidgets.h"
#include "server/console/RadioGroup.h"
#include "server/data/ArchiveView.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace halvorne
{

TArchiveReports *ArchiveReports = nullptr;

namespace
{

const QString kCaption = QStringLiteral("Отчет по архиву");

// A null or invalid time gives an empty text, so a handled event without an arrival time, for
// example, gets a blank cell.
QString timeText(const QVariant &v)
{
    const QDateTime dt = v.toDateTime();
    return dt.isValid() ? dt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString();
}

// Builds one condition from whole numbers: {4, 8} becomes (C."TypeEventRef" in (4, 8)). The list
// must not be empty, because standard SQL does not accept "in ()".
QString inList(const QList<int> &bits)
{
    QStringList parts;
    for (int b : bits)
        parts << QString::number(b);
    return QStringLiteral("(C.\"TypeEventRef\" in (%1))").arg(parts.join(QStringLiteral(", ")));
}

// The archive must be open (the view "Выбор архива" opened one); a box says so otherwise.
db::Database *openArchive()
{
    db::Table &objects = ArchiveObjList();
    if (!objects.isOpen() || !objects.database()) {
        ShowBox(kCaption, QStringLiteral("Архив не открыт"), BoxOk, BoxIcon::Warning);
        return nullptr;
    }
    // The pointer is only borrowed from the open list. Callers use it at once and do not keep it,
    // since another archive may be opened later.
    return objects.database().get();
}

} // namespace

// The values are compared whole and not as a mask: a type of 64 matches, but a combined 576 (64 +
// 512) would not.
QList<int> ArchiveRequestBits()
{
    return {64, 512, 1024, 2048, 4096};
}

// Both forms of the statement take the same three parameters, so the caller binds them alike. The
// column names must stay in step with those that BuildArchiveReport reads for the same kind of
// data.
QString ArchiveReportSql(const ArchiveReportSettings &s)
{
    // Received events carry the account of a panel, not the object, so they are reached through
    // the object's panels. An object with two panels gets the events of both in one list, ordered
    // by time. The kind of event has no influence here.
    if (s.data == ArchiveReportSettings::Received)
        return QStringLiteral(
            "select O.\"Name\", O.\"Adres\", PPK.\"Account\", E.\"EventTime\", E.\"RcvNumber\", "
            "E.\"LnNumber\", E.\"Event\""
            " from \"ObjList\" O, \"CentralList\" PPK, \"Events\" E"
            " where (O.\"ID\" = :P1) and (PPK.\"ObjRef\" = O.\"ID\") and (E.\"Account\" = PPK.\"Account\")"
            " and (E.\"EventTime\" >= :P2) and (E.\"EventTime\" <= :P3) order by E.\"EventTime\"");
    // Each fragment starts with " and " because it is put into the middle of the where clause. For
    // All it stays empty and every type passes.
    QString kind;
    switch (s.kind) {
    case ArchiveReportSettings::Alarms:
        kind = QStringLiteral(" and (C.\"TypeEventRef\" = 1)");
        break;
    case ArchiveReportSettings::Requests:
        kind = QStringLiteral(" and ") + inList(ArchiveRequestBits());
        break;
    case ArchiveReportSettings::ArmDisarm:
        kind = QStringLiteral(" and ") + inList({4, 8});
        break;
    case ArchiveReportSettings::All:
        break;
    case ArchiveReportSettings::Fire:
        kind = QStringLiteral(" and (C.\"TypeEventRef\" = 2)");
        break;
    }
    // The event's own name is returned as Name_1, since the object's name is selected as well. The
    // event type is an inner join: a handled event whose type is not in "EventType" does not
    // appear.
    return QStringLiteral(
               "select O.\"Name\", O.\"Adres\", C.\"Account\", C.\"Event\", C.\"Name\" as Name_1, "
               "C.\"TypeEventRef\","
               " C.\"DateEvent\", C.\"DateOper\", C.\"CallMN\", C.\"ArrivalMN\", C.\"Users\", C.\"Report\","
               " ET.\"Name\" as TypeName from \"ObjList\" O, \"Ce\" C, \"EventType\" ET"
               " where (O.\"ID\" = :P1) and (C.\"ObjRef\" = O.\"ID\")") +
           kind +
           QStringLiteral(" and (ET.\"TypeEventID\" = C.\"TypeEventRef\") and (C.\"DateEvent\" >= :P2)"
                          " and (C.\"DateEvent\" <= :P3) order by C.\"DateEvent\"");
}

// The hour has no leading zero, so one full day reads "0:00:00 <day> по 23:59:59 <day>". The word
// "с" before it comes from the caller's title.
QString ArchivePeriodText(const QDateTime &from, const QDateTime &to)
{
    auto at = [](const QDateTime &t) {
        return t.time().toString(QStringLiteral("H:mm:ss")) + QLatin1Char(' ') +
               t.date().toString(QStringLiteral("dd.MM.yyyy"));
    };
    return at(from) + QStringLiteral(" по ") + at(to);
}

report::Report BuildArchiveReport(db::Database &archive, const ArchiveReportSettings &s)
{
    using report::Band;
    // The queries take shared ownership of the database, so `archive` must already be held by a
    // shared pointer; shared_from_this throws otherwise.
    const auto self = archive.shared_from_this();
    db::Query obj(self, QStringLiteral("select \"Name\", \"Adres\" from \"ObjList\" where \"ID\" = :P1"));
    obj.setParam(QStringLiteral("P1"), s.objId);
    obj.open();
    // An object that is not found leaves the name and address blank and does not stop the report.
    const QString name = obj.eof() ? QString() : obj.text(QStringLiteral("Name"));
    const QString adres = obj.eof() ? QString() : obj.text(QStringLiteral("Adres"));

    db::Query q(self, ArchiveReportSql(s));
    q.setParam(QStringLiteral("P1"), s.objId);
    // Both limits are inclusive: an event exactly at the start or at the end is listed. A start
    // later than the end simply selects nothing.
    q.setParam(QStringLiteral("P2"), s.from);
    q.setParam(QStringLiteral("P3"), s.to);
    q.open();

    const bool received = s.data == ArchiveReportSettings::Received;
    report::Report r(received ? QStringLiteral("TReport_Ev") : QStringLiteral("TReport_CE"),
                     received ? QStringLiteral("Отчет о извещениях")
                              : QStringLiteral("Отчет о обработанных"));
    r.setFontSize(8);
    // Title band: the object and the report's title with the period.
    r.addLine(Band::Title, {{name, 0, 0, Qt::AlignLeft, true, 11}});
    r.addLine(Band::Title, {{adres, 0, 0}});
    const QString title = (received ? QStringLiteral("Отчет о извещениях, поступивших с ")
                                    : QStringLiteral("Отчет о обработанных извещениях, поступивших с ")) +
                          ArchivePeriodText(s.from, s.to);
    r.addLine(Band::Title, {{title, 0, 0, Qt::AlignLeft, true}}).gapBefore = 2;
    // Page header: the printing time, the number of events, the page and the object.
    r.addLine(Band::PageHeader, {{sys::Clock::now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), 0, 40},
                                 {QStringLiteral("Всего извещений: %1").arg(q.recordCount()), 45, 50},
                                 {QStringLiteral("Стр. %PAGE%"), 100, 20},
                                 {name, 125, 0}})
        .frame = true;

    // The rows are numbered from 1. With no rows the loop is skipped, but the title and the page
    // header with its count have already been added.
    int n = 0;
    for (q.first(); !q.eof(); q.next()) {
        ++n;
        // A received event takes one line. The loop must go on to the next row here, because this
        // statement does not select the columns read below.
        if (received) {
            r.addLine(Band::Detail, {{QString::number(n), 0, 12, Qt::AlignRight},
                                     {timeText(q.value(QStringLiteral("EventTime"))), 15, 38},
                                     {q.text(QStringLiteral("Account")), 55, 20},
                                     {q.text(QStringLiteral("Event")), 77, 20},
                                     {q.text(QStringLiteral("RcvNumber")), 99, 15},
                                     {q.text(QStringLiteral("LnNumber")), 116, 15}});
            continue;
        }
        // A handled event takes three lines, and only this first one carries the number. The gap
        // before it sets the events apart, while the other two start at 15, under the account.
        r.addLine(Band::Detail, {{QString::number(n), 0, 12, Qt::AlignRight, true},
                                 {q.text(QStringLiteral("Account")), 15, 20},
                                 {q.text(QStringLiteral("Event")), 37, 18},
                                 {q.text(QStringLiteral("Name_1")), 57, 80},
                                 {q.text(QStringLiteral("TypeName")), 140, 0}})
            .gapBefore = 1;
        // The four times stand in columns 42 apart (15, 57, 99, 141), which leaves 2 between cells
        // that are 40 wide.
        r.addLine(Band::Detail, {{timeText(q.value(QStringLiteral("DateEvent"))), 15, 40},
                                 {timeText(q.value(QStringLiteral("DateOper"))), 57, 40},
                                 {timeText(q.value(QStringLiteral("CallMN"))), 99, 40},
                                 {timeText(q.value(QStringLiteral("ArrivalMN"))), 141, 0}});
        r.addLine(Band::Detail,
                  {{q.text(QStringLiteral("Users")), 15, 40}, {q.text(QStringLiteral("Report")), 57, 0}});
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// The controls.

TArchiveReports::TArchiveReports(TArchivePage *page, QWidget *host) : QObject(page), host_(host), page_(page)
{
    setObjectName(QStringLiteral("ArchiveReports"));
    // Today, from its first second to its last.
    const QDate today = sys::Clock::now().date();
    // The period has to be filled before showSettings copies it into the editors.
    ReportSettings.from = QDateTime(today, QTime(0, 0));
    ReportSettings.to = QDateTime(today, QTime(23, 59, 59));

    SpeedButton1 = named(new QToolButton, "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("Поиск..."));
    SpeedButton1->setToolTip(QStringLiteral("Поиск объекта (централи)"));
    // The menu pops up and returns: its actions run from the event loop, so a script reaches them.
    FObj_AMenu = named(new QMenu(SpeedButton1), "FObj_AMenu");
    // The handlers open boxes and dialogs, so a choice made during another wait is put off until
    // that wait has ended.
    auto item = [this](const QString &text, const char *name, void (TArchiveReports::*handler)()) {
        auto *a = named(new QAction(text, FObj_AMenu), name);
        FObj_AMenu->addAction(a);
        connect(a, &QAction::triggered, this,
                [this, handler] { sys::runOutsideWaits(this, [this, handler] { (this->*handler)(); }); });
        return a;
    };
    N4 = item(QStringLiteral("По названию"), "N4", &TArchiveReports::N4Click);
    N6 = item(QStringLiteral("По адресу"), "N6", &TArchiveReports::N6Click);
    N5 = item(QStringLiteral("По номеру"), "N5", &TArchiveReports::N5Click);
    // Showing the menu does not block, so this click is handled directly.
    connect(SpeedButton1, &QToolButton::clicked, this, &TArchiveReports::SpeedButton1Click);

    auto *period = named(new QGroupBox(QStringLiteral(" Период выборки ")), "GroupBox1");
    A_Date_B = named(new QDateEdit, "A_Date_B");
    A_Time_B = named(new QTimeEdit, "A_Time_B");
    A_Date_E = named(new QDateEdit, "A_Date_E");
    A_Time_E = named(new QTimeEdit, "A_Time_E");
    A_Date_B->setToolTip(QStringLiteral("Дата начала выборки"));
    A_Time_B->setToolTip(QStringLiteral("Время начала выборки"));
    A_Date_E->setToolTip(QStringLiteral("Дата окончания выборки"));
    A_Time_E->setToolTip(QStringLiteral("Время окончания выборки"));
    for (QDateEdit *d : {A_Date_B, A_Date_E}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    for (QTimeEdit *t : {A_Time_B, A_Time_E})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto *grid = new QGridLayout(period);
    grid->addWidget(A_Date_B, 0, 0);
    grid->addWidget(A_Time_B, 0, 1);
    grid->addWidget(A_Date_E, 1, 0);
    grid->addWidget(A_Time_E, 1, 1);

    // The position decides the meaning: index 0 is Received and index 1 is Handled, here and in
    // showSettings.
    SelectData = named(new RadioGroup(QStringLiteral(" Данные "),
                                      {QStringLiteral("Поступившие"), QStringLiteral("Обработанные")}),
                       "SelectData");
    // The labels follow the order of ArchiveReportSettings::Kind, because the clicked index is
    // cast to it: the fifth label, index 4, becomes Fire. A label that is added or moved needs the
    // same change in the enum.
    RepRG = named(new RadioGroup(QStringLiteral(" Отчет "),
                                 {QStringLiteral("Тревоги"), QStringLiteral("Заявки"),
                                  QStringLiteral("Пст/Снт"), QStringLiteral("Все"), QStringLiteral("Пожар")}),
                  "RepRG");
    Rep_ABtn = named(new QPushButton(QStringLiteral("Отчет")), "Rep_ABtn");
    // The editors and both groups must exist by now, as their pointers are unset before they are
    // created. Filling them before the connections below keeps this first display from writing
    // back into the settings.
    showSettings();

    // The controls edit the settings.
    connect(A_Date_B, &QDateEdit::dateChanged, this, [this](QDate d) { ReportSettings.from.setDate(d); });
    // Date and time each replace one half of the same value and keep the other, so they can be
    // changed in either order.
    connect(A_Time_B, &QTimeEdit::timeChanged, this, [this](QTime t) { ReportSettings.from.setTime(t); });
    connect(A_Date_E, &QDateEdit::dateChanged, this, [this](QDate d) { ReportSettings.to.setDate(d); });
    connect(A_Time_E, &QTimeEdit::timeChanged, this, [this](QTime t) { ReportSettings.to.setTime(t); });
    // The choice is stored first, because SelectDataClick reads it to enable or disable the kinds.
    connect(SelectData, &RadioGroup::clicked, this, [this](int index) {
        ReportSettings.data = index == 0 ? ArchiveReportSettings::Received : ArchiveReportSettings::Handled;
        SelectDataClick();
    });
    connect(RepRG, &RadioGroup::clicked, this,
            [this](int index) { ReportSettings.kind = static_cast<ArchiveReportSettings::Kind>(index); });
    connect(Rep_ABtn, &QPushButton::clicked, this,
            [this] { sys::runOutsideWaits(this, [this] { Rep_ABtnClick(); }); });

    auto *row = new QHBoxLayout;
    row->addWidget(SpeedButton1);
    row->addWidget(period);
    row->addWidget(SelectData);
    row->addWidget(RepRG);
    row->addWidget(Rep_ABtn, 0, Qt::AlignBottom);
    row->addStretch();
    // The row goes to the end of the host's layout, which on the archive page is below the object
    // grid. The layout also gives the controls their parent.
    if (auto *v = qobject_cast<QBoxLayout *>(host->layout()))
        v->addLayout(row);
}

void TArchiveReports::showSettings()
{
    A_Date_B->setDate(ReportSettings.from.date());
    A_Time_B->setTime(ReportSettings.from.time());
    A_Date_E->setDate(ReportSettings.to.date());
    A_Time_E->setTime(ReportSettings.to.time());
    SelectData->setItemIndex(ReportSettings.data == ArchiveReportSettings::Received ? 0 : 1);
    RepRG->setItemIndex(int(ReportSettings.kind));
    // Called directly so that the kinds match the data from the start; with the default, Handled,
    // they are enabled.
    SelectDataClick();
}

void TArchiveReports::SpeedButton1Click()
{
    // popup expects screen coordinates, so the button's top left corner is converted first.
    FObj_AMenu->popup(SpeedButton1->mapToGlobal(QPoint(0, 0)));
}

void TArchiveReports::N4Click()
{
    // openArchive shows its own box when nothing is open, so there is nothing more to report here.
    if (openArchive())
        findDialog(1001);
}

void TArchiveReports::N6Click()
{
    if (openArchive())
        findDialog(1002);
}

void TArchiveReports::findDialog(int tag)
{
    // The find dialog over the archived object list; window-modal, answered from the event loop.
    if (!findForm_)
        findForm_ = new TFindForm(nullptr, host_);
    // One form is kept for both searches, so the tag has to be set before each opening: after a
    // search by name it still holds 1001, and a search by address needs 1002.
    findForm_->Tag = tag;
    findForm_->open();
}

void TArchiveReports::N5Click()
{
    if (!openArchive())
        return;
    bool ok = false;
    const QString text = ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру объекта"),
                                               QStringLiteral("Введите номер объекта :"), QString(), &ok);
    // Cancelling ends the search without a message, unlike an answer that is not a number.
    if (!ok)
        return;
    // A number is asked: an empty or other answer finds nothing, rather than object 0.
    bool number = false;
    // " 12 " gives 12, while "12a" and an empty text give 0 with `number` false. The flag is
    // therefore needed to tell them from a typed 0.
    const int id = text.trimmed().toInt(&number);
    if (!number) {
        ShowBox(QStringLiteral("Поиск по номеру объекта"), QStringLiteral("Введите целое число"), BoxOk,
                BoxIcon::Warning);
        return;
    }
    // The search moves the current row of the list, and that row is the object Rep_ABtnClick
    // reports on.
    ArchiveObjList().locate(QStringLiteral("ID"), id);
}

// The kind only narrows handled events. For received ones the group is disabled but keeps its
// choice for the next switch back.
void TArchiveReports::SelectDataClick()
{
    RepRG->setEnabled(ReportSettings.data == ArchiveReportSettings::Handled);
}

void TArchiveReports::Rep_ABtnClick()
{
    db::Database *archive = openArchive();
    if (!archive)
        return;
    db::Table &objects = ArchiveObjList();
    // An open archive can still hold no objects, and then there is no current row to take an ID
    // from.
    if (objects.isEmpty()) {
        ShowBox(kCaption, QStringLiteral("Объект не выбран"), BoxOk, BoxIcon::Warning);
        return;
    }
    // The object is read at the click, so the report follows the row that is current now.
    ReportSettings.objId = objects.integer(QStringLiteral("ID"));
    try {
        const report::Report r = BuildArchiveReport(*archive, ReportSettings);
        report::preview(r, page_);
    } catch (...) {
        // No exception may leave a handler that is run by the Qt event loop, so any failure ends
        // here. It is written to the log before the box waits for an answer.
        const QString why = ExceptionMessage(std::current_exception());
        WriteErrorRow(kCaption + QStringLiteral(": ") + why);
        ShowBox(kCaption, why, BoxOk, BoxIcon::Error);
    }
}

void AttachArchiveReports(TArchivePage *page)
{
    // Only one set of controls exists at a time; a second call changes nothing.
    if (!page || ArchiveReports)
        return;
    // The page is both parent and host, so the controls' object dies with it and the pointer is
    // cleared below.
    ArchiveReports = new TArchiveReports(page, page);
    QObject::connect(ArchiveReports, &QObject::destroyed, [] { ArchiveReports = nullptr; });
}

} // namespace halvorne
