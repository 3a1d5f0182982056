// From the receiver's line to the dispatcher's eyes: an alarm line written on the server's receiver
// port (a pseudo-terminal) until its object is a row of the workstation's problem grid. The real
// server runs as a process (local mode through its start dialog, so events wait for a dispatcher);
// the workstation runs in this process on its own timers (the poll every 577 ms). 100 events, each
// of another object, written at a random moment of the poll's period; the object of the previous
// event is cleared from the unhandled and pending tables first, so every event brings a new first
// row. Goal: p99 677 ms (one poll period plus 100 ms), wall time. A temporary station folder, the
// offscreen platform. Run from the build's bin folder.
#include "WorkstationBench.h"
#include "workstation/ui/ObjGrid.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>

using namespace wsbench;

namespace
{

constexpr int kEvents = 100;
constexpr int kGoalMs = 577 + 100;

QString account(int objRef)
{
    return QStringLiteral("%1").arg(objRef, 4, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Station st(false); // the start dialog; no automatic handling
    {
        db::Transaction tx(*st.vesk);
        for (int i = 1; i <= kEvents; ++i) {
            const QVariantMap p{{QStringLiteral("PId"), i}, {QStringLiteral("PAcc"), account(i)}};
            st.vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, Armed, "
                                         "ArmState) values (:PId, 'Объект', 'ул. Лесная, 5', 1, 1, 5, 0, 0)"),
                          {{QStringLiteral("PId"), i}});
            st.vesk->exec(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, "
                                         "IncludeArmed) values (:PId, :PAcc, 1, 1, 1)"),
                          p);
            st.vesk->exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, "
                                         "Enabled, Visibled, Alarm, Name, Prior) values (:PId, :PAcc, '30', "
                                         "1, 1, 1, 1, 'Тревога', 2)"),
                          p);
        }
        tx.commit();
    }
    QFile dialogs(st.config.path() + QStringLiteral("/server.script"));
    dialogs.open(QIODevice::WriteOnly);
    dialogs.write("choose Локальный режим\nauto-ok\n");
    dialogs.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    const bool served = st.startServer(extra) && runUntil(
                                                     [&] {
                                                         st.line.write(QByteArray(1, 0x14)); // DC4 alone
                                                         QThread::msleep(100);
                                                         return st.line.acknowledged();
                                                     },
                                                     30000);
    if (!served) {
        std::printf("the server did not start or does not read its line\n");
        return 1;
    }

    Workstation dsp(st);
    const ws::ObjGridModel *grid = dsp.form->ObjGrid->gridModel();
    const auto shown = [grid](int objRef) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->row(r).objRef == objRef)
                return true;
        return false;
    };

    std::vector<double> toGrid, toAck;
    for (int i = 1; i <= kEvents; ++i) {
        if (i > 1) {
            db::Transaction tx(*st.vesk);
            const QVariantMap p{{QStringLiteral("P"), i - 1}};
            st.vesk->exec(QStringLiteral("delete from Re where ObjRef = :P"), p);
            st.vesk->exec(QStringLiteral("delete from ObjCombo where ObjRef = :P"), p);
            tx.commit();
        }
        runUntil([] { return false; }, int(QRandomGenerator::global()->bounded(577)));
        st.line.acknowledged();
        QElapsedTimer t;
        t.start();
        st.line.write("1011" + QByteArray(6, ' ') + account(i).toLatin1() + " E130 " + char(0x14));
        double ackMs = -1;
        const bool seen = runUntil(
            [&] {
                if (ackMs < 0 && st.line.acknowledged())
                    ackMs = double(t.nsecsElapsed()) / 1e6;
                return shown(i);
            },
            10000);
        if (!seen) {
            std::printf("event %d: the object never reached the grid\n", i);
            break;
        }
        toGrid.push_back(double(t.nsecsElapsed()) / 1e6);
        if (ackMs >= 0)
            toAck.push_back(ackMs);
    }

    if (!toGrid.empty())
        std::printf("line to grid row, %zu events: median %.0f ms, p99 %.0f ms, worst %.0f ms "
                    "(goal: p99 %d ms) %s\n",
                    toGrid.size(), percentile(toGrid, 50), percentile(toGrid, 99),
                    *std::max_element(toGrid.begin(), toGrid.end()), kGoalMs,
                    percentile(toGrid, 99) <= kGoalMs ? "met" : "MISSED");
    if (!toAck.empty())
        std::printf("  of which line to the server's ACK: median %.0f ms, p99 %.0f ms\n",
                    percentile(toAck, 50), percentile(toAck, 99));
    dsp.printBoxes();
    return toGrid.size() == size_t(kEvents) ? 0 : 1;
}
