// Closing of a problem object through the request loop, with 16,000 unhandled rows in RE: the time
// from a workstation's closing request to the object's pending-state row being gone. Measured twice:
// one pass of the loop called directly (the server's own work), and the loop on its 503 ms timer
// (what the dispatcher waits for, the wait for the next tick included). A temporary station folder;
// the workstation writes through its own connection, as over the network share.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "server/app/Server.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace halvorne;

namespace
{

constexpr int kUnhandledRows = 16000;
constexpr int kRowsPerObject = 40; // alarms of one object, closed together
constexpr int kDirectPasses = 20;
constexpr int kTimedCloses = 5;

int nextObject = 1;

// One object with its alarms in RE and its pending-state row.
void addProblemObject(db::Database &ws)
{
    const int obj = nextObject++;
    ws.exec(QStringLiteral("insert into ObjList (ID, Name, Enabled, Prior) values (:PId, 'Объект', 1, 1)"),
            {{QStringLiteral("PId"), obj}});
    for (int i = 0; i < kRowsPerObject; ++i)
        ws.exec(
            QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, Name, "
                           "Phase) values (:PObj, 1, :PDate, 2, 'E130', '1234', 'Тревога шлейф', 0)"),
            {{QStringLiteral("PObj"), obj},
             {QStringLiteral("PDate"), QDateTime(QDate(2026, 3, 1), QTime(10, 0)).addSecs(i)}});
    ws.exec(QStringLiteral(
                "insert into ObjCombo (ObjRef, Prior, TypeEvent, DistrictRef) values (:PObj, 101, 1, 1)"),
            {{QStringLiteral("PObj"), obj}});
}

void appendCloseRequest(db::Database &ws, int obj)
{
    ws.exec(
        QStringLiteral("insert into QueryList (ObjRef, TypeEvent, Report, Users, UserEnd, WSA, OCP) values "
                       "(:PObj, -2, 'Ложная', 'Петров', 'Петров', 'WS01', 2)"),
        {{QStringLiteral("PObj"), obj}});
}

bool pendingGone(db::Database &ws, int obj)
{
    return ws.scalar(QStringLiteral("select count(*) from ObjCombo where ObjRef=:PObj"),
                     {{QStringLiteral("PObj"), obj}})
               .toInt() == 0;
}

void report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s n=%zu  min %.1f ms  median %.1f ms  max %.1f ms\n", what, ms.size(), ms.front(),
                ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QTemporaryDir config;
    if (!dir.isValid() || !config.isValid())
        return 1;
    qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
    db::Session::instance().setConfigFile(config.path() + QStringLiteral("/engine.ini"));
    station::createStationFolder(dir.path());
    const QString vesk = dir.path() + QStringLiteral("/VeskDB");
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), vesk, false);

    // The workstation's connection: the rows of the problem objects.
    auto ws = db::Database::openFolder(vesk);
    {
        db::Transaction tx(*ws);
        while (nextObject <= kUnhandledRows / kRowsPerObject)
            addProblemObject(*ws);
        tx.commit();
    }

    // The event data module with its tables open.
    TVeskDataModule module;
    Server::ConnectServices(&module);
    // As the program start does: the request loop's events go to the registration.
    TEventRegistration registration(module);
    module.SetEventIntake(&registration);
    module.TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));
    for (db::Table *t :
         {&module.EvntsTbl,       &module.ObjComboTbl,  &module.ObjListTbl,  &module.CentralListTbl,
          &module.EventListTbl,   &module.QueryListTbl, &module.CETbl,       &module.StationSPTbl,
          &module.UnknownTbl,     &module.RETbl,        &module.InZoneTbl,   &module.ObjMonitorTbl,
          &module.RemoteDataTbl,  &module.UserLoginTbl, &module.Events_RTbl, &module.SMSTbl,
          &module.HandlerListTbl, &module.TmpEventsTbl, &module.TmpCETbl,    &module.EventTypeTbl,
          &module.CentralTypeTbl}) {
        t->setDatabase(module.TraficDB);
        t->open();
    }
    std::printf("unhandled rows in RE: %d, %d per closed object\n",
                ws->scalar(QStringLiteral("select count(*) from Re")).toInt(), kRowsPerObject);

    // One pass called directly.
    std::vector<double> direct;
    int obj = 1;
    for (int i = 0; i < kDirectPasses; ++i, ++obj) {
        appendCloseRequest(*ws, obj);
        QElapsedTimer t;
        t.start();
        module.RefreshTimerTimer();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        module.RefreshTimer->stop();
        if (!pendingGone(*ws, obj)) {
            std::fprintf(stderr, "object %d: pending row still there after the pass\n", obj);
            return 1;
        }
        direct.push_back(ms);
        addProblemObject(*ws); // back to 16,000 unhandled rows
    }
    report("request -> pending row gone (one pass)", direct);

    // The loop on its timer: the workstation polls for the pending row, as its grid waits.
    std::vector<double> timed;
    module.RefreshTimer->start();
    for (int i = 0; i < kTimedCloses; ++i, ++obj) {
        QThread::msleep(unsigned(41 + i * 109)); // requests come at different phases of the timer
        appendCloseRequest(*ws, obj);
        QElapsedTimer t;
        t.start();
        while (!pendingGone(*ws, obj)) {
            if (t.elapsed() > 10000) {
                std::fprintf(stderr, "object %d: pending row still there after 10 s\n", obj);
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        timed.push_back(double(t.nsecsElapsed()) / 1e6);
        addProblemObject(*ws);
    }
    module.RefreshTimer->stop();
    report("request -> pending row gone (503 ms timer)", timed);
    Server::ConnectServices(nullptr);
    return 0;
}
