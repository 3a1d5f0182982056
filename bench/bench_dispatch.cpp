// The 112 dispatch export against a service on 127.0.0.1: a fire registered with channel 1 on and a
// service that answers after 2 s (time inside the registration, longest stall of the main thread
// during the send, fire registered to request received), then 100 queued rows against a prompt
// service (rows per second). Targets: registration <= 50 ms, stall <= 20 ms, request <= 50 ms.
#include "bench/BenchStation.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/app/Server.h"
#include "server/console/VeskForm.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/DispatchChannels.h"
#include "server/intake/DispatchExport.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace
{

// Answers every whole message with status 0 after `delayMs`; notes when the first request came.
class Service : public QObject
{
public:
    explicit Service(int delayMs) : delayMs_(delayMs)
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                // One buffer per connection, since a message may arrive in several pieces. It is
                // freed when its socket is destroyed.
                auto *got = new QByteArray;
                connect(s, &QObject::destroyed, [got] { delete got; });
                connect(s, &QTcpSocket::readyRead, s, [this, s, got] {
                    got->append(s->readAll());
                    // TCP keeps no message boundaries, so nothing is counted or answered until the
                    // closing tag and line end are in.
                    if (!got->endsWith("</AlarmRequest>\r\n"))
                        return;
                    got->clear();
                    if (firstRequestNs < 0)
                        firstRequestNs = clock->nsecsElapsed();
                    ++requests;
                    // The socket is the timer's context object, so if it is deleted during the
                    // delay the answer is dropped and no dangling pointer is used.
                    QTimer::singleShot(
                        delayMs_, s, [s] { s->write("<AlarmResponse><Status>0</Status></AlarmResponse>"); });
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // Not owned, and it must be set before the first request arrives, because the handler reads it
    // without a null check.
    const QElapsedTimer *clock = nullptr;
    // Stays at -1 until a request comes, which the report uses to tell "none" from a real time.
    qint64 firstRequestNs = -1;
    int requests = 0;

private:
    QTcpServer server_;
    int delayMs_;
};

// Runs the event loop of this thread, where the services' sockets and timers live, until the
// condition holds or the time is up. It doesn't say which happened, so callers check the outcome
// themselves.
void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int unsent(halvorne::TVeskDataModule &dataModule)
{
    return dataModule.TraficDB->scalar(QStringLiteral("select count(*) from RemoteData where Send = 0"))
        .toInt();
}

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept; offscreen is only the default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"TraficDB"});
    {
        auto db = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
        db->exec(QStringLiteral(
            "insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, ObjType, "
            "Comment) values (1, 'Склад', 'ул. Заводская, 1', 1, 1, 5, 3, 2, "
            "'1.Street 5\r\n2.01001\r\nKeys at the guard')"));
        // Account 1234, here and in the event row below, and the code E110 are the same ones given
        // to ReceiverEvent later, which ties the event to object 1.
        db->exec(
            QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, TypeRef, "
                           "WaitOpen, DefCId) values (1, '1234', 1, 1, 1, 1, 30, 1)"));
        db->exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Alarm, Name, Prior) values (1, '1234', 'E110', 2, 1, 1, 1, 'Пожар', 3)"));
    }

    using namespace halvorne;
    // The main window's controls carry the settings; the transport module carries the channels.
    db::Table store; // the window's settings store (not opened here)
    auto *form = new TVeskForm(store);
    auto *dataModule = new TVeskDataModule(form);
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    dataModule->RefreshTimer->stop();
    // Lives on the stack while the modules hold references to it, so they have to be deleted
    // before main returns.
    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    auto *net = new TNetDataModule(registration, dataModule, form);
    // The registration gets its channels only now, since they belong to the transport module,
    // which itself needs the registration to be built.
    registration.SetDispatchChannels(net->Dispatch);
    form->setTransport(net);
    MaxRE = 16384;

    // One clock serves both the service and main, so the request's arrival can be subtracted from
    // the moment of registration.
    QElapsedTimer clock;
    clock.start();
    Service slow(2000);
    slow.clock = &clock;
    // Channel 1 is set up through the window's controls, which must be filled in before the event
    // is registered.
    form->C1_OnCB->setChecked(true);
    form->C1_IPEdit->setText(QStringLiteral("127.0.0.1"));
    form->C1_PortEdit->setText(QString::number(slow.port()));
    form->C1_WaitAckEdit->setText(QStringLiteral("10"));
    form->AppProt->setItemIndex(1);
    form->VerNumberGroup->setItemIndex(2);

    // 1. One fire, the service answering after 2 s.
    const qint64 t0 = clock.nsecsElapsed();
    // The call is synchronous, so t1 - t0 is how long the caller is held, apart from the 2 s the
    // service takes to answer.
    registration.ReceiverEvent({QStringLiteral("01"), QStringLiteral("1"), QStringLiteral("1234"),
                                QStringLiteral("E110"), QString(), QStringLiteral("---"),
                                QStringLiteral("01"), 3});
    const qint64 t1 = clock.nsecsElapsed();
    // `last` starts after the registration, so that time isn't counted as a stall too.
    qint64 longestStallNs = 0, last = clock.nsecsElapsed();
    QTimer tick;
    // The default coarse timer may shift its ticks, which would blur gaps of a few milliseconds.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A gap between two ticks is time the main thread was busy, plus the normal 1 ms interval:
        // ticks at 100 and 115 ms give 15 ms.
        longestStallNs = std::max(longestStallNs, now - last);
        last = now;
    });
    tick.start();
    // Both conditions are needed: the row is marked as sent and the exporter is idle before the
    // next part starts. The count query runs on this thread between ticks, so its time is part of
    // the stall figure.
    spinUntil([&] { return unsent(*dataModule) == 0 && !registration.DispatchExporter()->Running(); }, 15000);
    tick.stop();
    // Asked again, because the wait may have ended by its timeout.
    const bool delivered = unsent(*dataModule) == 0;

    // 2. 100 queued rows against a prompt service.
    Service prompt(0);
    prompt.clock = &clock;
    // Points the channel at the second service. The first one still exists but gets no further
    // rows.
    form->C1_PortEdit->setText(QString::number(prompt.port()));
    // The recursive query makes the numbers 1 to 100 and one unsent row for each, bypassing the
    // registration.
    dataModule->TraficDB->exec(QStringLiteral(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
        "insert into RemoteData (ObjRef, Account, EventType, EventCode, EventName, ObjName, ObjAdr, "
        "EventDateTime, Send, SendOper) select 1, '1234', 1, 'E110', 'Пожар', 'Склад', "
        "'ул. Заводская, 1', '2026-12-17 10:00:00.000', 0, 0 from n"));
    QElapsedTimer batch;
    batch.start();
    // Rows inserted by plain SQL don't pass through the registration, so the export is started by
    // hand.
    registration.R_DTblAfterPost();
    spinUntil([&] { return !registration.DispatchExporter()->Running(); }, 60000);
    const qint64 batchMs = std::max<qint64>(1, batch.elapsed());
    // Counts every unsent row, including the fire if it was never delivered.
    const int left = unsent(*dataModule);

    std::printf("fire delivered:                       %s\n", delivered ? "yes" : "NO");
    std::printf("time inside the registration:         %.1f ms (target <= 50)\n", double(t1 - t0) / 1e6);
    std::printf("longest main-thread stall in the send: %.1f ms (target <= 20)\n",
                double(longestStallNs) / 1e6);
    std::printf("fire registered to request received:  %.1f ms (target <= 50)\n",
                slow.firstRequestNs < 0 ? -1.0 : double(slow.firstRequestNs - t0) / 1e6);
    std::printf("rows exported against a prompt service: %d of 100 in %lld ms, %.0f rows per second\n",
                100 - left, static_cast<long long>(batchMs), (100 - left) * 1000.0 / double(batchMs));

    // Set before the channels are cancelled and the window is deleted, so code running during the
    // teardown can already see it.
    Closing = true;
    net->Dispatch->Cancel();
    // Happens while the registration on the stack is still alive, and before the services are
    // disconnected.
    delete form;
    Server::ConnectServices(nullptr);
    // Only delivery decides the exit code. The time targets are printed for the reader and don't
    // fail the run.
    return delivered && left == 0 ? 0 : 1;
}
