// The dispatcher's two waits beside the real server (Halvorne as a process, automatic start, its
// 503 ms request loop):
//  1. "Завершить" clicked until the problem grid is enabled again, with 16,000 unhandled events:
//     the closing request is executed by the server and the poll (577 ms) sees it gone. Goal: p99
//     1,200 ms (wall time).
//  2. AcceptEvent while the server registers 20 events a second from a receiver line on a
//     pseudo-terminal. Goal: 50 ms (wall time).
// A temporary station folder, the offscreen platform. Run from the build's bin folder.
#include "WorkstationBench.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/ObjGrid.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

using namespace wsbench;

namespace
{

constexpr int kObjects = 400;
constexpr int kUnhandled = 16000;
// Closings use objects 1 to 40 and acceptances 41 to 80, so the second part never meets an object
// the first has closed. Their sum must stay within kObjects.
constexpr int kClosings = 40;
constexpr int kAccepts = 40;

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, which is when Qt picks its platform. A value already in
    // the environment wins, so the run can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Station st(true);
    auto &vesk = st.vesk;
    {
        // One transaction holds all of the more than 17,000 inserts, which spares a commit for
        // each row. It ends before the server starts, so the server finds the whole station.
        db::Transaction tx(*vesk);
        // The one object above kObjects, number 401 with account 0401, is kept for the receiver
        // line. It gets no seeded events, so the rows found for it at the end all came over the
        // line.
        for (int i = 1; i <= kObjects + 1; ++i) {
            vesk->exec(
                QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior) values (:P, "
                               "'Объект', 'ул. Лесная, 5', 1, 1, 1)"),
                {{QStringLiteral("P"), i}});
            vesk->exec(
                QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode) values (:P, :A, 1, "
                               "1)"),
                {{QStringLiteral("P"), i},
                 {QStringLiteral("A"), QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))}});
        }
        vesk->exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Alarm, Name, Prior) values (:P, :A, '30', 1, 1, 1, 1, 'Тревога', 2)"),
            {{QStringLiteral("P"), kObjects + 1},
             {QStringLiteral("A"), QStringLiteral("%1").arg(kObjects + 1, 4, 10, QLatin1Char('0'))}});
        // Spreads the events evenly: 16,000 over 400 objects is 40 each, with i = 0 and i = 400
        // both going to object 1.
        for (int i = 0; i < kUnhandled; ++i)
            vesk->exec(
                QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Event, Account) values (:P, "
                               "1, '2026-03-01 10:00:00.000', '30', :A)"),
                {{QStringLiteral("P"), 1 + i % kObjects},
                 {QStringLiteral("A"), QStringLiteral("%1").arg(1 + i % kObjects, 4, 10, QLatin1Char('0'))}});
        // Each object starts with an operator, a time and a motive already stored, so the first
        // part can go straight to closing. The operator is the one set as CurrentOperator below.
        for (int i = 1; i <= kObjects; ++i)
            vesk->exec(
                QStringLiteral("insert into ObjCombo (ObjRef, Prior, TypeEvent, NewAlarm, PhaseAlarm, "
                               "Users, WSA, DateOper, Motive) values (:P, 101, 1, 0, 4, 'Иванов', 'DSP1', "
                               "'2026-03-01 10:01:00.000', 'Ложная тревога')"),
                {{QStringLiteral("P"), i}});
        tx.commit();
    }
    QFile script(st.config.path() + QStringLiteral("/server.ui"));
    script.open(QIODevice::WriteOnly);
    script.write("page Control Настройки\npage SettingControl Каналы\nset AutoCB 0\n");
    // Closed before the server starts, so that the buffered text is on disk when the other process
    // opens the file.
    script.close();
    // The settings open after a level-3 log-in.
    vesk->exec(
        QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Инженер', 'secret3', 3)"));
    QFile dialogs(st.config.path() + QStringLiteral("/server.script"));
    dialogs.open(QIODevice::WriteOnly);
    // The name and password must match the VeskUsers row inserted above.
    dialogs.write("login Инженер secret3\nauto-ok\n");
    dialogs.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_UI_SCRIPT"), script.fileName());
    extra.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    if (!st.startServer(extra)) {
        std::printf("the server did not start\n");
        return 1;
    }

    // Nobody answers boxes here: each one is recorded, answered and reported at the end.
    Workstation dsp(st);
    auto *form = dsp.form;
    ws::CurrentOperator = QStringLiteral("Иванов");
    ws::TDispatch *disp = form->Dispatch;

    // 1. Closing.
    std::vector<double> closings;
    for (int i = 1; i <= kClosings; ++i) {
        // The handling state is filled in directly, without opening the object on screen, and
        // before the clock starts, so only the click and its consequences are timed.
        disp->handling()->ObjRef = i;
        disp->handling()->Kind = 1;
        ws::SelectedKind = 1;
        QElapsedTimer t;
        t.start();
        disp->WriteItemClick();
        // Both conditions are needed: the grid usable again and no request of this workstation
        // still waiting. One full server loop and one full poll period come to 503 + 577 = 1080
        // ms, which leaves 120 ms of the goal for the work itself. A closing that takes over 20
        // seconds ends the series and adds no sample.
        if (!runUntil([&] { return form->ObjGrid->isEnabled() && ws::PendingQueryIds.isEmpty(); }, 20000)) {
            std::printf("closing %d: the grid stayed disabled\n", i);
            break;
        }
        closings.push_back(double(t.elapsed()));
    }
    std::printf("%zu closings measured\n", closings.size());

    // 2. Taking, while the line brings 20 events a second.
    std::vector<double> accepts;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // The line reads "1011", six spaces, "0401 E130 " and the closing byte 0x14. It names the
        // spare object, so the feed adds no events to the objects being taken.
        const QByteArray line = "1011" + QByteArray(6, ' ') +
                                QStringLiteral("%1").arg(kObjects + 1, 4, 10, QLatin1Char('0')).toLatin1() +
                                " E130 " + char(0x14);
        st.line.write(line);
        st.line.acknowledged();
    });
    // One line every 50 ms makes 20 a second. The timer fires only while this thread runs its
    // event loop.
    feed.start(50);
    // The condition is never true, so this just lets 2 seconds pass, about 40 lines, and the
    // server is already under load at the first measurement.
    runUntil([] { return false; }, 2000);
    for (int i = kClosings + 1; i <= kClosings + kAccepts && i <= kObjects; ++i) {
        // Undoes the seeded handling, so that the object is a new alarm nobody has taken. This is
        // done outside the timed part.
        vesk->exec(
            QStringLiteral("update ObjCombo set DateOper = null, Users = null, WSA = null, NewAlarm = 1, "
                           "PhaseAlarm = 0 where ObjRef = :P"),
            {{QStringLiteral("P"), i}});
        QElapsedTimer t;
        t.start();
        disp->AcceptEvent(i, 1, 85, 30);
        // Only the call itself is measured, the time the dispatcher is held up. The wait below
        // lets the server finish the request, so that the next acceptance does not start with one
        // outstanding.
        accepts.push_back(double(t.elapsed()));
        if (!runUntil([&] { return ws::PendingQueryIds.isEmpty(); }, 20000)) {
            std::printf("taking %d: the acceptance request stayed\n", i);
            break;
        }
    }
    feed.stop();
    // Includes the events of the 2 seconds before the first acceptance; lines the server has not
    // yet stored are not in it.
    const int registered = vesk->scalar(QStringLiteral("select count(*) from Re where ObjRef = :P"),
                                        {{QStringLiteral("P"), kObjects + 1}})
                               .toInt();

    // With no samples there is no largest element to read, so the report is skipped.
    if (!closings.empty())
        std::printf(
            "closing to grid enabled, %d unhandled, %zu closings: median %.0f ms, p99 %.0f ms, worst %.0f ms "
            "(goal: p99 1200 ms) %s\n",
            kUnhandled, closings.size(), percentile(closings, 50), percentile(closings, 99),
            *std::max_element(closings.begin(), closings.end()),
            percentile(closings, 99) <= 1200 ? "met" : "MISSED");
    if (!accepts.empty())
        std::printf("AcceptEvent while the server registers 20 events/s (%d registered): median %.1f ms, p99 "
                    "%.1f ms, "
                    "worst %.1f ms (goal: 50 ms) %s\n",
                    registered, percentile(accepts, 50), percentile(accepts, 99),
                    *std::max_element(accepts.begin(), accepts.end()),
                    percentile(accepts, 99) <= 50 ? "met" : "MISSED");
    dsp.printBoxes();
    // A missed goal shows only in the printed text; the exit code is 1 only when the server did
    // not start.
    return 0;
}
