#include "server/data/VeskDataModule.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "server/data/Globals.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace halvorne
{

TVeskDataModule *VeskDataModule = nullptr;

TVeskDataModule::TVeskDataModule(QObject *parent) : QObject(parent), RefreshTimer(new QTimer(this))
{
    RefreshTimer->setInterval(503);
    connect(RefreshTimer, &QTimer::timeout, this, &TVeskDataModule::RefreshTimerTimer);
    struct Bind {
        db::Table *table;
        const char *name;
    } binds[] = {
        {&EvntsTbl, "Events"},
        {&ObjComboTbl, "ObjCombo"},
        {&ObjListTbl, "ObjList"},
        {&CentralListTbl, "CentralList"},
        {&EventListTbl, "EventList"},
        {&QueryListTbl, "QueryList"},
        {&CETbl, "Ce"},
        {&StationSPTbl, "StationSP"},
        {&UnknownTbl, "Unknown"},
        {&RETbl, "Re"},
        {&InZoneTbl, "InZone"},
        {&ObjMonitorTbl, "ObjMonitor"},
        {&RemoteDataTbl, "RemoteData"},
        {&UserLoginTbl, "UserLogin"},
        {&Events_RTbl, "Events_R"},
        {&SMSTbl, "SMS"},
        {&HandlerListTbl, "HandlerList"},
        {&TmpEventsTbl, "TmpEvents"},
        {&TmpCETbl, "TmpCE"},
        {&EventTypeTbl, "EventType"},
        {&CentralTypeTbl, "CentralType"},
    };
    for (const auto &b : binds)
        b.table->setTableName(QString::fromLatin1(b.name));
}

TVeskDataModule::~TVeskDataModule()
{
    DataModuleDestroy();
}

std::vector<db::Table *> TVeskDataModule::tables()
{
    return {&EvntsTbl,      &ObjComboTbl,  &ObjListTbl,    &CentralListTbl, &EventListTbl,   &QueryListTbl,
            &CETbl,         &StationSPTbl, &UnknownTbl,    &RETbl,          &InZoneTbl,      &ObjMonitorTbl,
            &RemoteDataTbl, &UserLoginTbl, &Events_RTbl,   &SMSTbl,         &HandlerListTbl, &TmpEventsTbl,
            &TmpCETbl,      &EventTypeTbl, &CentralTypeTbl};
}

void TVeskDataModule::VeskDataModuleCreate()
{
    // 1. Open every table; a table that cannot be opened ends the start.
    TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));
    for (db::Table *t : tables()) {
        t->setDatabase(TraficDB);
        t->open();
        t->first();
    }

    // 5. Names of this program and computer.
    ComputerName = sys::computerName();
    ApplName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QLatin1Char('_') +
               ComputerName;
    CurrentOperator = QStringLiteral("User ") + ComputerName;

    // 6. The station registry starts with the server's row alone.
    writeServerRow();

    // 13. The request loop.
    RefreshTimer->start();
}

void TVeskDataModule::writeServerRow()
{
    HandlerListTbl.close();
    HandlerListTbl.open(db::OpenMode::Exclusive);
    HandlerListTbl.emptyTable();
    HandlerListTbl.close();
    HandlerListTbl.open();
    const QDateTime now = sys::Clock::now();
    HandlerListTbl.append();
    HandlerListTbl.setValue(QStringLiteral("Handler"), false);
    HandlerListTbl.setValue(QStringLiteral("Event"), false);
    HandlerListTbl.setValue(QStringLiteral("WorkStation"), ComputerName);
    HandlerListTbl.setValue(QStringLiteral("ApplName"), ApplName);
    HandlerListTbl.setValue(QStringLiteral("Operator"), CurrentOperator);
    HandlerListTbl.setValue(QStringLiteral("StartAppl"), now);
    HandlerListTbl.setValue(QStringLiteral("ALive"), now);
    HandlerListTbl.setValue(QStringLiteral("ALive_SMS"), now);
    HandlerListTbl.setValue(QStringLiteral("Dir"), ServerPath + QStringLiteral("VeskDB"));
    HandlerListTbl.setValue(QStringLiteral("LogsDir"), ServerPath + QStringLiteral("logs"));
    HandlerListTbl.post();
}

void TVeskDataModule::DataModuleDestroy()
{
    RefreshTimer->stop();
    for (db::Table *t : tables()) {
        try {
            t->close();
        } catch (...) {
        }
    }
}

} // namespace halvorne
