/*
 * Runs the server inside the test process and lets a test fire its request loop by hand. SetUp
 * starts the server on a new environment, stops the loop's timer and fills the registers; a test
 * then seeds pending events, appends requests as table rows and calls the pass. Results are read
 * straight from the tables through the fixture's own database handle, and message boxes are
 * collected by a scripted answerer instead of waiting for a user. Events are seeded before the
 * pass that should handle them, and cases that share one server clear the tables between them.
 */
#pragma once
// A running server in this process whose request loop is driven pass by pass: pending rows,
// requests and events put in, the journals and the pending state read back.
#include "ServerFixture.h"

#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/console/CheckForm.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QPushButton>
#include <set>

namespace requestloop
{

using namespace halvorne;
using testsupport::ServerEnv;

// Many queries in the tests spell out 5 and 6 as literals, so changing these constants alone would
// point the checks at other objects.
constexpr int kObj = 5;      // the object whose events are closed
constexpr int kOther = 6;    // another object with pending events
constexpr int kObjPrior = 3; // priority of both objects
// Pending types of the object: alarm, fire and three of the trouble group.
constexpr int kPendingType = 1 | 2 | 64 | 512 | 1024;
const char *const kAccount = "1234";
const char *const kWorkStation = "WS01";

class RequestLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The servers of successive tests share this process and its globals, so what one test
        // left there is cleared before the next start.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        form = testsupport::StartServerInProcess();
        // A pass can leave the timer running again, so a test that goes on after one may have to
        // stop it once more.
        testsupport::CurrentEvents()->RefreshTimer->stop();
        // The logging of operator actions by kind depends on this setting; a test of the other
        // mode turns it off itself.
        Settings().setSupervision(true);
        db = env->station.vesk();
        answers = std::make_unique<ui::ScopedScriptedAnswerer>();
        (*answers)->setAutoOk(true);
        seedRegister();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the answerer and the database handle go before the server,
        // and the environment it ran on goes last.
        answers.reset();
        db.reset();
        testsupport::StopServerInProcess(form);
        env.reset();
    }

    // Objects, the event list rows of the logged operator actions and a workstation's registry row.
    void seedRegister()
    {
        for (int id : {kObj, kOther})
            exec(QStringLiteral(
                     "insert into ObjList (ID, Name, Enabled, Prior, Mode) values (:PId, :PName, 1, "
                     ":PPrior, 1)"),
                 {{"PId", id}, {"PName", QStringLiteral("Объект %1").arg(id)}, {"PPrior", kObjPrior}});
        // The codes follow a pattern: R for log only or C for closing, then A, F or T for alarm,
        // fire or trouble. They stand under the object's account, the three codes below under
        // 0000.
        const QStringList codes{"ORA", "ORF", "ORT", "OCA", "OCF", "OCT"};
        for (const QString &code : codes)
            addEventListRow(QString::fromLatin1(kAccount), code);
        for (const char *code : {"ETE", "MQF", "MQFF"})
            addEventListRow(QStringLiteral("0000"), QString::fromLatin1(code));
        // Event starts at 0, so a value read as true later shows that a pass signalled the
        // workstation.
        exec(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation) values (1, 0, :PWs)"),
             {{"PWs", QString::fromLatin1(kWorkStation)}});
    }
    void addEventListRow(const QString &account, const QString &code)
    {
        exec(QStringLiteral(
                 "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Name, "
                 "Prior) values (0, :PAcc, :PEv, 128, 1, 1, :PName, 0)"),
             {{"PAcc", account}, {"PEv", code}, {"PName", QStringLiteral("Действие ") + code}});
    }

    // The object's unhandled events (one alarm twice, a fire, three troubles), another object's
    // alarm, and the object's pending-state row with the mobile group fields filled in.
    void seedPending(int pendingType = kPendingType)
    {
        // Each inserted event takes the next minute: E1 gets 10:00, E2 10:01, F1 10:02 and so on
        // to O1 at 10:06. Tests of closing times rely on this.
        int minute = 0;
        auto re = [&](int obj, int type, const QString &event) {
            exec(QStringLiteral(
                     "insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, Name, "
                     "Phase, Enabled, Visibled, Alarm) values (:PObj, :PType, :PDate, 2, :PEv, :PAcc, "
                     ":PName, 0, 1, 1, 1)"),
                 {{"PObj", obj},
                  {"PType", type},
                  {"PDate", QStringLiteral("2026-03-01 10:%1:00.000").arg(minute++, 2, 10, QLatin1Char('0'))},
                  {"PEv", event},
                  {"PAcc", QString::fromLatin1(kAccount)},
                  {"PName", QStringLiteral("Событие ") + event}});
        };
        re(kObj, 1, "E1");
        re(kObj, 1, "E2");
        re(kObj, 2, "F1");
        re(kObj, 64, "T64");
        re(kObj, 512, "T512");
        re(kObj, 1024, "T1024");
        re(kOther, 1, "O1");
        // The time fields all differ, so a check of the handled row can tell which of them was
        // copied where.
        exec(QStringLiteral(
                 "insert into ObjCombo (ObjRef, Prior, DistrictRef, TypeEvent, NumberMN, RecMN, CallMN, "
                 "ArrivalMN, "
                 "ReasonCallMN, Motive, Users, DateOper) values (:PObj, 1, 4, :PType, 'Группа 7', 'ГБР-1', "
                 "'2026-03-01 10:20:00.000', '2026-03-01 10:30:00.000', '2026-03-01 10:40:00.000', 'Ложная', "
                 "'Петров', '2026-03-01 10:15:00.000')"),
             {{"PObj", kObj}, {"PType", pendingType}});
        exec(QStringLiteral(
                 "insert into ObjCombo (ObjRef, Prior, DistrictRef, TypeEvent) values (:PObj, 301, 4, 1)"),
             {{"PObj", kOther}});
    }

    // A request as a workstation appends it.
    void request(int obj, int typeEvent, const QVariant &ocp,
                 const QString &report = QStringLiteral("Ложная"),
                 const QString &account = QString::fromLatin1(kAccount))
    {
        // TypeEvent holds the bitwise complement of the kind, for example -2 (~1) for alarms. OCP
        // is 1 for log only, 2 for log and close, and null for a close without a log. The closing
        // time 10:50 lies after all events of seedPending, so a close covers every row of its kind
        // unless a test changes the times or adds events.
        exec(QStringLiteral(
                 "insert into QueryList (ObjRef, TypeEvent, Account, Report, Users, DateOper, UserEnd, "
                 "DateUserEnd, WS, OCP) values (:PObj, :PType, :PAcc, :PRep, 'Петров', "
                 "'2026-03-01 10:15:00.000', 'Сидоров', '2026-03-01 10:50:00.000', :PWs, :POcp)"),
             {{"PObj", obj},
              {"PType", typeEvent},
              {"PAcc", account},
              {"PRep", report},
              {"PWs", QString::fromLatin1(kWorkStation)},
              {"POcp", ocp}});
    }

    void exec(const QString &sql, const std::map<const char *, QVariant> &params = {})
    {
        QVariantMap p;
        for (const auto &[k, v] : params)
            p.insert(QString::fromLatin1(k), v);
        db->exec(sql, p);
    }
    QVariant scalar(const QString &sql, const QVariantMap &params = {}) { return db->scalar(sql, params); }
    // A null converts to 0, so a zero from here does not tell a null field from a stored 0.
    int count(const QString &sql) { return scalar(sql).toInt(); }
    std::multiset<QString> reEvents(int obj)
    {
        std::multiset<QString> out;
        db::Query q(db, QStringLiteral("select Event from Re where ObjRef=:PObj"));
        q.setParam(QStringLiteral("PObj"), obj);
        q.open();
        for (q.first(); !q.eof(); q.next())
            out.insert(q.text(QStringLiteral("Event")));
        return out;
    }
    std::multiset<QString> ceEvents()
    {
        // A multiset ignores the row order but keeps duplicates, so an event journalled twice
        // fails a comparison.
        std::multiset<QString> out;
        db::Query q(db, QStringLiteral("select Event from Ce"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            out.insert(q.text(QStringLiteral("Event")));
        return out;
    }
    // Registration journal rows of logged operator actions: "receiver/account/event".
    QStringList journal()
    {
        QStringList out;
        db::Query q(
            db, QStringLiteral("select RcvNumber, LnNumber, Account, Event, ClassCode, LnType from Events "
                               "where Event not in ('MQF', 'MQFF') order by rowid"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            out << q.text(QStringLiteral("RcvNumber")) + "/" + q.text(QStringLiteral("Account")) + "/" +
                       q.text(QStringLiteral("Event"));
        return out;
    }
    void resetTables()
    {
        // ErrorLog and the registers are not cleared, so error counts add up over the passes of
        // one test.
        for (const char *t : {"Re", "Ce", "ObjCombo", "QueryList", "Events", "Unknown"})
            exec(QStringLiteral("delete from ") + QString::fromLatin1(t));
        // Without this a signal raised by an earlier case would count for the next one.
        exec(QStringLiteral("update HandlerList set Event = 0"));
        (*answers)->clear();
    }
    bool workstationSignalled()
    {
        return scalar(QStringLiteral("select Event from HandlerList where Handler = 1")).toBool();
    }
    void pass() { testsupport::CurrentEvents()->RefreshTimerTimer(); }

    std::unique_ptr<ServerEnv> env;
    // A test that restarts the server stores the new form here, since TearDown stops the server
    // this points to.
    TVeskForm *form = nullptr;
    std::shared_ptr<db::Database> db;
    std::unique_ptr<ui::ScopedScriptedAnswerer> answers;
};

} // namespace requestloop
