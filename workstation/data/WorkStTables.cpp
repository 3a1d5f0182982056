// The data module's tables: their files, the pending rows of this workstation, the panels' phones
// and the calculated fields.
#include "workstation/data/WorkStDataModule.h"

#include "workstation/data/Globals.h"
#include "workstation/data/MainView.h"

namespace ws
{

// The constructor names each table from this list, OpenModule opens them in this order and
// WorkStDataModuleDestroy closes them in it. A failed open ends the start with that entry's file
// name in the message, so the tables after it are not tried.
std::vector<std::pair<db::Table *, const char *>> TWorkStDataModule::tables()
{
    return {{&ObjComboTbl, "ObjCombo.DB"},
            {&QueryListTbl, "QueryList.DB"},
            {&ObjListTbl, "ObjList.DB"},
            {&CentralListTbl, "CentralList.DB"},
            {&CustomerTbl, "Customer.db"},
            {&ServiceTbl, "Service.db"},
            {&DistrictTbl, "District.DB"},
            {&NotifiATbl, "NotifiAlarm.DB"},
            {&NotifiFTbl, "NotifiFire.DB"},
            {&NotifiTTbl, "NotifiTrouble.DB"},
            {&RETbl, "Re.DB"},
            {&PersonalTbl, "Personal.DB"},
            {&CETbl, "Ce.DB"},
            {&HLTbl, "HandlerList.DB"},
            {&MessagesTbl, "Messages.db"},
            {&StationTbl, "StationWS1.db"},
            {&EventListTbl, "EventList.DB"},
            {&SheduleTbl, "Schedule.DB"},
            {&PndngTbl, "Pending.DB"},
            {&UsersTbl, "VeskUsers.DB"},
            {&UserLogTbl, "UserLogin.db"},
            {&ObjTypeTbl, "ObjType.db"},
            {&ObjModeTbl, "ObjMode.db"},
            {&MesViolTbl, "MesViolat.DB"},
            {&MenTbl, "Men.db"},
            {&GRTbl, "Groups.DB"},
            {&ObjMonitorTbl, "ObjMonitor.db"},
            {&TearyTbl, "Teary.DB"},
            {&Evnts, "Events.DB"},
            {&Evnts_R, "Events_R.DB"},
            {&mRep, "RepCE"},
            {&RepCOTbl, "RepCO"},
            {&RepCODTbl, "RepCOD.DB"}};
}

// Handler = 1 keeps this apart from the server's row, which has Handler = 0. A statement built on
// it must bind PWS and PAN; WorkStDataModuleDestroy binds them itself beside PNow, so a renamed
// parameter has to change there too.
QString TWorkStDataModule::ownRow()
{
    return QStringLiteral("\"WorkStation\" = :PWS and \"ApplName\" = :PAN and \"Handler\" = 1");
}

QVariantMap TWorkStDataModule::ownRowParams()
{
    return {{QStringLiteral("PWS"), ComputerName}, {QStringLiteral("PAN"), ApplName}};
}

void TWorkStDataModule::setWorkstationFilter(const QString &computerName)
{
    // Rows assigned to no station show as well. Null needs its own test because an SQL comparison
    // with null is never true. SoundTimerAfterBlink repeats this condition in its query, so the
    // two must stay in step.
    ObjComboTbl.setFilter(QStringLiteral("(\"WS\" = :PWS) or (\"WS\" = '') or (\"WS\" is null)"),
                          {{QStringLiteral("PWS"), computerName}});
}

int TWorkStDataModule::pendingRowCount()
{
    return ObjComboTbl.recordCount();
}

// No row for the account gives nullopt, while a row without phones gives an empty string:
// RETblBeforeScroll keeps the old text for the first and blanks it for the second.
std::optional<QString> TWorkStDataModule::PanelPhones(const QString &account)
{
    db::Query q(
        WorkStDB,
        QStringLiteral(
            "select \"Phone\", \"PhoneM\", \"PhoneM1\" from \"CentralList\" where \"Account\" = :PAcc"));
    q.setParam(QStringLiteral("PAcc"), account);
    q.open();
    if (q.eof())
        return std::nullopt;
    QStringList parts;
    for (const char *f : {"Phone", "PhoneM", "PhoneM1"}) {
        const QString v = q.text(QString::fromLatin1(f)).trimmed();
        // Blank numbers are skipped so that no stray spaces remain: "123", " " and "456" join to
        // "123 456".
        if (!v.isEmpty())
            parts << v;
    }
    return parts.join(QLatin1Char(' '));
}

void TWorkStDataModule::RETblBeforeScroll()
{
    if (!RETbl.isOpen() || RETbl.isEmpty() || !view_)
        return;
    // A failed lookup is only logged, so moving through the rows goes on.
    try {
        if (const auto phones = PanelPhones(RETbl.text(QStringLiteral("Account"))))
            view_->setPhonesText(*phones);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("RETblBeforeScroll: ") + QString::fromLocal8Bit(e.what()));
    }
}

ObjComboCalc TWorkStDataModule::ObjComboTblCalcFields(int typeEvent)
{
    // Bit 512 counts in both the third and the fourth flag: 513 (512 + 1) sets the first, third
    // and fourth.
    return {(typeEvent & 1) != 0, (typeEvent & 2) != 0, (typeEvent & (64 | 512 | 1024 | 2048 | 4096)) != 0,
            (typeEvent & 512) != 0};
}

QString TWorkStDataModule::TextATS(const QVariant &eventATS)
{
    // A null value converts to false and gives empty text.
    return eventATS.toBool() ? QStringLiteral("Не сдан") : QString();
}

QString TWorkStDataModule::TextDTS(const QVariant &eventDTS)
{
    return eventDTS.toBool() ? QStringLiteral("Не снят") : QString();
}

QString TWorkStDataModule::Armeder(const QVariant &armed)
{
    return armed.toBool() ? QStringLiteral("=>") : QString();
}

QString TWorkStDataModule::RepCOTimeText(const QVariant &time)
{
    if (time.isNull() || !time.isValid())
        return QString();
    const QTime t = time.toTime();
    if (!t.isValid())
        return QString();
    // Midnight is a valid time, so it passes the check above and shows as a dash; 00:00:30 still
    // prints as "00:00".
    if (t == QTime(0, 0))
        return QStringLiteral("-");
    return t.toString(QStringLiteral("hh:mm"));
}

} // namespace ws
