// The object editor on a large register: 10,000 objects, 20,000 panels and 500,000 zones. Measures the
// renumbering of an object with 4 panels, 256 zones and 10 persons with 3 phones each (the question
// answered Yes, then the one transaction), the delete cascade of that object, the first paint of the
// object grid and one page of scrolling, and how long an intake append made meanwhile on another
// connection waits. Prints each figure with its goal; the exit code is 1 when one is missed.
#include "bench/BenchStation.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "server/data/EditDataModule.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <sqlite3.h>
#include <thread>

namespace
{

constexpr int kObjects = 10000;
// Not the last id, so the renumbering has to find its rows in the middle of the register.
constexpr int kTarget = 5000; // the object that is renumbered and deleted
constexpr int kZonesPerPanel = 25;

// Fills the register in one transaction. The order matters: zones are derived from the CentralList
// rows and phones from the Customer rows, so those must be there first.
void fillRegister(db::Database &db)
{
    db.begin();
    // Shared start of the statements below. It yields the numbers 1 to PN, and each statement
    // binds its own PN: objects, panels, zones, persons or phones.
    const QString n =
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) ");
    db.exec(QStringLiteral("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)"));
    db.exec(QStringLiteral("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)"));
    db.exec(
        n + QStringLiteral("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior, Enabled) "
                           "select i, 'Объект ' || i, 'Адрес ' || i, 1, 1, 1, 1 from n"),
        {{QStringLiteral("PN"), kObjects}});
    // Two panels per object except the target, which gets four.
    db.exec(
        n + QStringLiteral(
                "insert into CentralList (ObjRef, Account, TypeRef, Enabled) select i, printf('%05dA', i), "
                "100, 1 from n where i <> :PT union all select i, printf('%05dB', i), 100, 1 from n "
                "where i <> :PT"),
        {{QStringLiteral("PN"), kObjects}, {QStringLiteral("PT"), kTarget}});
    // The target's panels are T0001 to T0004, a pattern that cannot meet the 00001A and 00001B
    // accounts of the others.
    db.exec(n + QStringLiteral("insert into CentralList (ObjRef, Account, TypeRef, Enabled) select :PT, "
                               "printf('T%04d', i), 100, 1 from n"),
            {{QStringLiteral("PN"), 4}, {QStringLiteral("PT"), kTarget}});
    // Pairs every panel with every number: 19,998 panels times 25 gives 499,950 zones.
    db.exec(n + QStringLiteral(
                    "insert into EventList (ObjRef, Account, Event, TypeEventRef, Name, Prior, Enabled) "
                    "select C.ObjRef, C.Account, printf('%03d', i), 1, 'Шлейф ' || i, 100, 1 from "
                    "CentralList C, n where C.ObjRef <> :PT"),
            {{QStringLiteral("PN"), kZonesPerPanel}, {QStringLiteral("PT"), kTarget}});
    // The target's 4 panels get 64 zones each, the 256 that are checked after the renumbering.
    db.exec(n + QStringLiteral(
                    "insert into EventList (ObjRef, Account, Event, TypeEventRef, Name, Prior, Enabled) "
                    "select C.ObjRef, C.Account, printf('%03d', i), 1, 'Шлейф ' || i, 100, 1 from "
                    "CentralList C, n where C.ObjRef = :PT"),
            {{QStringLiteral("PN"), 64}, {QStringLiteral("PT"), kTarget}});
    db.exec(n + QStringLiteral("insert into Customer (ObjRef, Name1) select :PT, 'Лицо ' || i from n"),
            {{QStringLiteral("PN"), 10}, {QStringLiteral("PT"), kTarget}});
    // CustomerID is assigned by the database, so it is read back from the rows just inserted. Ten
    // persons times three numbers make 30 phones.
    db.exec(n + QStringLiteral(
                    "insert into PhoneList (ObjRef, UserRef, Number, Type, Phone) select :PT, C.CustomerID, "
                    "i, 3, '38050' || i from Customer C, n where C.ObjRef = :PT"),
            {{QStringLiteral("PN"), 3}, {QStringLiteral("PT"), kTarget}});
    // One row in each, so that the target also has rows in these tables when it is renumbered and
    // deleted. A table name cannot be a bound parameter, hence the text substitution.
    for (const char *t : {"Schedule", "Teary", "NotifiAlarm", "NotifiFire", "NotifiTrouble"})
        db.exec(QStringLiteral("insert into \"%1\" (ObjRef) values (:PT)").arg(QString::fromLatin1(t)),
                {{QStringLiteral("PT"), kTarget}});
    db.commit();
}

// Appends journal rows on a connection of its own, as the intake does, and keeps the longest wait.
class Intake
{
public:
    explicit Intake(const QString &file)
    {
        sqlite3_open(file.toUtf8().constData(), &h_);
        // An append that meets the editor's write lock waits up to 5 seconds. That wait is what
        // this class measures.
        sqlite3_busy_timeout(h_, 5000);
        // Started in the constructor's body, when the handle is open and all members are
        // initialised. In the initialiser list it would run before stop_ and the counters, which
        // are declared after thread_.
        thread_ = std::thread([this] { run(); });
    }
    ~Intake()
    {
        // The flag, then the join, then the close: the thread uses the handle until it has
        // finalized its statement.
        stop_ = true;
        thread_.join();
        sqlite3_close(h_);
    }
    double longestMs() const { return longestUs_.load() / 1000.0; }
    int appends() const { return appends_.load(); }
    bool failed() const { return failed_.load(); }

private:
    // Body of the thread. The statement is prepared once and stepped again for each row, and every
    // step commits by itself because no transaction is open.
    void run()
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(
            h_, "insert into Events (EventTime, Account, Event) values (datetime('now'), '00001A', 'E130')",
            -1, &st, nullptr);
        while (!stop_) {
            QElapsedTimer t;
            t.start();
            const int rc = sqlite3_step(st);
            // Needed before the statement can be stepped again.
            sqlite3_reset(st);
            // An insert without result rows ends in DONE. Anything else, including BUSY after the
            // full wait, sets a flag that is not cleared again.
            if (rc != SQLITE_DONE)
                failed_ = true;
            const qint64 us = t.nsecsElapsed() / 1000;
            // Compare and store are two separate operations, which is enough because only this
            // thread writes the value.
            if (us > longestUs_)
                longestUs_ = us;
            ++appends_;
            // Outside the timing; it holds the load to fewer than 200 appends per second.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sqlite3_finalize(st);
    }
    sqlite3 *h_ = nullptr;
    std::thread thread_;
    // Atomic because the main thread reads or sets them while the appends are running.
    std::atomic<bool> stop_{false}, failed_{false};
    std::atomic<qint64> longestUs_{0};
    std::atomic<int> appends_{0};
};

// A value equal to the goal passes. The result is returned so that main can gather all of them
// into its exit code.
bool report(const char *what, double ms, double goal)
{
    const bool ok = ms <= goal;
    std::printf("%-44s %8.1f ms  (goal <= %.0f ms) %s\n", what, ms, goal, ok ? "ok" : "OVER");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Only when nothing is set, so a caller can still choose a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"EditDB", "TraficDB"});
    db::Session::instance().addAlias(QStringLiteral("LocalNetDB"), root + QStringLiteral("/LocalNetDB"),
                                     false);
    {
        QElapsedTimer fill;
        fill.start();
        fillRegister(*db::Database::openFolder(root + QStringLiteral("/VeskDB")));
        std::printf("register of %d objects, %d panels, %d zones filled in %lld ms\n", kObjects,
                    2 * (kObjects - 1) + 4, 2 * (kObjects - 1) * kZonesPerPanel + 256, fill.elapsed());
    }

    // In place before the module opens, so that no message box waits for a person.
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    halvorne::TEditDataModule module;
    module.OpenTables();
    bool ok = true;

    // The object grid: first paint, then one page down.
    {
        ui::TableModel model(&module.ObjListTbl);
        model.addColumn(QStringLiteral("ID"), QStringLiteral("№"));
        model.addColumn(QStringLiteral("Name"), QStringLiteral("Наименование объекта"));
        QTableView view;
        view.resize(420, 640);
        // Started before the model is attached, so the figure includes the rows the view asks for,
        // not just the drawing.
        QElapsedTimer t;
        t.start();
        view.setModel(&model);
        view.setSelectionModel(model.selectionModel());
        (void)view.grab();
        // &= does not short-circuit, so the remaining figures are still measured and printed after
        // a miss.
        ok &= report("ObjGrid first paint", t.nsecsElapsed() / 1e6, 200);
        t.restart();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() +
                                           view.verticalScrollBar()->pageStep());
        (void)view.grab();
        ok &= report("ObjGrid one page of scrolling", t.nsecsElapsed() / 1e6, 20);
        // The grid is let go here, so the later edits are timed without a view that follows the
        // table.
        view.setModel(nullptr);
    }

    const QString file = db::Database::folderDatabaseFile(root + QStringLiteral("/VeskDB"));
    // Started only now, which keeps its writes out of the paint figures. The pause below lets some
    // appends through before the editor begins to write.
    Intake intake(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Renumbering: the question answered Yes, then one transaction.
    module.ObjListTbl.locate(QStringLiteral("ID"), kTarget);
    module.ObjListTbl.edit();
    // 10007 lies above the highest id, 10000, so the new number is free.
    module.ObjListTbl.setValue(QStringLiteral("ID"), kObjects + 7);
    // Queued before post(), because the question is asked inside that call.
    answers->press(ui::Button::Yes);
    QElapsedTimer t;
    t.start();
    module.ObjListTbl.post();
    ok &= report("renumbering (4 panels, 256 zones, 10x3 phones)", t.nsecsElapsed() / 1e6, 100);
    const int moved = module.EditDB
                          ->scalar(QStringLiteral("select count(*) from EventList where ObjRef=:P"),
                                   {{QStringLiteral("P"), kObjects + 7}})
                          .toInt();
    // Guards the timing: a fast renumbering that left zones behind would otherwise pass.
    if (moved != 256) {
        std::printf("renumbering moved %d zones, not 256\n", moved);
        ok = false;
    }

    // The delete cascade of the same object.
    module.ObjListTbl.locate(QStringLiteral("ID"), kObjects + 7);
    t.restart();
    // Takes no argument, so the row just located decides which object goes. The search itself is
    // outside the timing.
    module.DeleteObjectCascade();
    ok &= report("delete cascade of that object", t.nsecsElapsed() / 1e6, 100);

    // An append is recorded only once it has finished, so one still waiting for the cascade gets
    // time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok &= report("longest intake append meanwhile", intake.longestMs(), 150);
    if (intake.failed()) {
        std::printf("an intake append failed\n");
        ok = false;
    }
    std::printf("intake appends during the run: %d\n", intake.appends());
    return ok ? 0 : 1;
}
