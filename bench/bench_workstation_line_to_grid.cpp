// From the receiver's line to the dispatcher's eyes: an alarm line written on the server's receiver
// port (a pseudo-terminal) until its object is a row of the workstation's problem grid. The real
// server runs as a process (local mode through its start dialog, so events wait for a dispatcher);
// the workstation runs in this process on its own timers (the poll every 577 ms). 100 events, each
// of another object, written at a random moment of the poll's period; the object of the previous
// event is cleared from the unhandled and pending tables first, so every event brings a new first
// row. Goal: p99 677 ms (one poll period plus 100 ms), wall time. A temporary station folder, the
// offscreen platform. Run from the build's bin folder.
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ObjGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kEvents = 100;
constexpr int kGoalMs = 577 + 100;

QString account(int objRef)
{
    return QStringLiteral("%1").arg(objRef, 4, 10, QLatin1Char('0'));
}

// The master side of a raw pseudo-terminal; the server opens the slave side as COM5.
struct ReceiverLine {
    int fd = -1;
    QString slave;
    ReceiverLine()
    {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
            return;
        slave = QString::fromLocal8Bit(::ptsname(fd));
        const int s = ::open(::ptsname(fd), O_RDWR | O_NOCTTY);
        termios tio{};
        if (s >= 0 && ::tcgetattr(s, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(s, TCSANOW, &tio);
        }
        if (s >= 0)
            ::close(s);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~ReceiverLine()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void write(const QByteArray &bytes) const
    {
        [[maybe_unused]] auto n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    }
    // True when the server's ACK came since the last call.
    bool acknowledged() const
    {
        char c;
        bool ack = false;
        while (::read(fd, &c, 1) == 1)
            ack = ack || c == 0x06;
        return ack;
    }
};

// Runs the event loop (the workstation's timers) until `done` holds; false after `ms`.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

double percentile(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTemporaryDir dir, config;
    qputenv("STATION_HOME", dir.path().toLocal8Bit());
    qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
    qputenv("STATION_RUNTIME_DIR", config.path().toLocal8Bit());
    db::Session::instance().setConfigFile(QString());
    const QString password = QStringLiteral("bench-line-to-grid");
    station::writeTablePassword(password);
    db::Session::instance().setTablePassword(password);
    station::createStationFolder(dir.path(), password);
    {
        sys::Registry reg(config.path() + QStringLiteral("/registry.ini"));
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
        reg.writeBool(QStringLiteral("AutoVesk"), false); // the start dialog; no automatic handling
        reg.openKey(QStringLiteral("\\System\\CurrentControlSet\\control\\ComputerName\\ComputerName"), true);
        reg.writeString(QStringLiteral("ComputerName"), QStringLiteral("DSP1"));
    }
    auto vesk = db::Database::openFolder(dir.path() + QStringLiteral("/VeskDB"));
    {
        db::Transaction tx(*vesk);
        for (int i = 1; i <= kEvents; ++i) {
            const QVariantMap p{{QStringLiteral("PId"), i}, {QStringLiteral("PAcc"), account(i)}};
            vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, Armed, "
                                      "ArmState) values (:PId, 'Объект', 'ул. Лесная, 5', 1, 1, 5, 0, 0)"),
                       {{QStringLiteral("PId"), i}});
            vesk->exec(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed) "
                                      "values (:PId, :PAcc, 1, 1, 1)"),
                       p);
            vesk->exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                                      "Visibled, Alarm, Name, Prior) values (:PId, :PAcc, '30', 1, 1, 1, 1, "
                                      "'Тревога', 2)"),
                       p);
        }
        tx.commit();
    }
    db::Database::openFolder(dir.path() + QStringLiteral("/LocalNetDB"))
        ->exec(QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, "
                              "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));

    ReceiverLine line;
    QFile dialogs(config.path() + QStringLiteral("/server.script"));
    dialogs.open(QIODevice::WriteOnly);
    dialogs.write("choose Локальный режим\nauto-ok\n");
    dialogs.close();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_COM5"), line.slave);
    env.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Halvorne"), {});
    const bool served =
        runUntil(
            [&] {
                return vesk->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0"))
                           .toInt() == 1;
            },
            60000) &&
        runUntil(
            [&] {
                line.write(QByteArray(1, 0x14)); // DC4 alone until the port answers
                QThread::msleep(100);
                return line.acknowledged();
            },
            30000);
    if (!served) {
        std::printf("the server did not start or does not read its line\n");
        return 1;
    }

    // The workstation in this process, its poll on its own timer.
    auto answerer = std::make_unique<ui::ScriptedAnswerer>();
    answerer->setAutoOk(true);
    ui::ScriptedAnswerer *boxes = answerer.get();
    ui::setAnswerer(std::move(answerer));
    ws::ComputerName = QStringLiteral("DSP1");
    ws::ModeText = QStringLiteral("(локальный)");
    ws::LogsPath = dir.path() + QStringLiteral("/logs");
    ws::Settings &s = ws::settings();
    s.spMs = s.soundMs = s.sheetMs = s.astrMs = 3600000;
    db::Session::instance().addAlias(QStringLiteral("WorkStDB"), dir.path() + QStringLiteral("/VeskDB"),
                                     false);
    auto *dm = new ws::TWorkStDataModule;
    dm->WorkStDataModuleCreate(false);
    auto *form = new ws::TA_Form;
    form->FormCreate();
    form->show();
    dm->startTimers();
    const ws::ObjGridModel *grid = form->ObjGrid->gridModel();
    const auto shown = [grid](int objRef) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->row(r).objRef == objRef)
                return true;
        return false;
    };

    std::vector<double> toGrid, toAck;
    for (int i = 1; i <= kEvents; ++i) {
        if (i > 1) {
            db::Transaction tx(*vesk);
            vesk->exec(QStringLiteral("delete from Re where ObjRef = :P"), {{QStringLiteral("P"), i - 1}});
            vesk->exec(QStringLiteral("delete from ObjCombo where ObjRef = :P"), {{QStringLiteral("P"), i - 1}});
            tx.commit();
        }
        runUntil([] { return false; }, int(QRandomGenerator::global()->bounded(577)));
        line.acknowledged();
        QElapsedTimer t;
        t.start();
        line.write("1011" + QByteArray(6, ' ') + account(i).toLatin1() + " E130 " + char(0x14));
        double ackMs = -1;
        const bool seen = runUntil(
            [&] {
                if (ackMs < 0 && line.acknowledged())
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
        std::printf("  of which line to the server's ACK: median %.0f ms, p99 %.0f ms\n", percentile(toAck, 50),
                    percentile(toAck, 99));
    for (const ui::BoxRecord &b : boxes->boxes())
        std::printf("box: %s / %s\n", qPrintable(b.caption), qPrintable(b.text));
    delete form;
    delete dm;
    ::kill(pid_t(server.processId()), SIGTERM);
    server.waitForFinished(60000);
    return toGrid.size() == size_t(kEvents) ? 0 : 1;
}
