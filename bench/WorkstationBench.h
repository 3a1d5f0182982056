#pragma once
// What the workstation's benchmarks beside the real server share: a temporary station with the
// folders of one computer, the receiver line on a pseudo-terminal, the server as a process and the
// workstation in this process, the event loop run until a condition holds, and percentiles.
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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace wsbench
{

// Runs the event loop (the workstation's timers) until `done` holds; false after `ms`.
inline bool runUntil(const std::function<bool()> &done, int ms)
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

inline double percentile(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

// The master side of a raw pseudo-terminal; the server opens the slave side as its COM port.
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
    ReceiverLine(const ReceiverLine &) = delete;
    ReceiverLine &operator=(const ReceiverLine &) = delete;
    void write(const QByteArray &bytes) const
    {
        [[maybe_unused]] auto n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    }
    // True when the server's ACK came since the last call (everything read is dropped).
    bool acknowledged() const
    {
        char c;
        bool ack = false;
        while (::read(fd, &c, 1) == 1)
            ack = ack || c == 0x06;
        return ack;
    }
};

// A station folder with a table password, the folders of this computer ("DSP1"), the server's
// start mode, and its receiver line SG on COM5.
class Station
{
public:
    explicit Station(bool automaticStart)
    {
        qputenv("STATION_HOME", dir.path().toLocal8Bit());
        qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
        qputenv("STATION_RUNTIME_DIR", config.path().toLocal8Bit());
        db::Session::instance().setConfigFile(QString());
        const QString password = QStringLiteral("bench-table-password");
        station::writeTablePassword(password);
        db::Session::instance().setTablePassword(password);
        station::createStationFolder(dir.path(), password);
        sys::Registry reg(config.path() + QStringLiteral("/registry.ini"));
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
        reg.writeBool(QStringLiteral("AutoVesk"), automaticStart);
        reg.openKey(QStringLiteral("\\System\\CurrentControlSet\\control\\ComputerName\\ComputerName"), true);
        reg.writeString(QStringLiteral("ComputerName"), QStringLiteral("DSP1"));
        vesk = db::Database::openFolder(dir.path() + QStringLiteral("/VeskDB"));
        db::Database::openFolder(dir.path() + QStringLiteral("/LocalNetDB"))
            ->exec(
                QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, "
                               "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
    }
    ~Station() { stopServer(); }

    // Starts Halvorne (beside this program) with the line on COM5 and `extra` in its environment;
    // false when its registry row did not come.
    bool startServer(const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATION_COM5"), line.slave);
        for (const QString &k : extra.keys())
            env.insert(k, extra.value(k));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Halvorne"), {});
        return runUntil(
            [&] {
                return vesk->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0"))
                           .toInt() == 1;
            },
            60000);
    }
    void stopServer()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(server.processId()), SIGTERM);
        server.waitForFinished(60000);
    }

    QTemporaryDir dir, config;
    std::shared_ptr<db::Database> vesk;
    ReceiverLine line;
    QProcess server;
};

// The workstation in this process on the station (local mode), the boxes answered and recorded,
// only the poll on its own timer (577 ms).
class Workstation
{
public:
    explicit Workstation(const Station &st)
    {
        auto answerer = std::make_unique<ui::ScriptedAnswerer>();
        answerer->setAutoOk(true);
        boxes = answerer.get();
        ui::setAnswerer(std::move(answerer));
        ws::ComputerName = QStringLiteral("DSP1");
        ws::ModeText = QStringLiteral("(локальный)");
        ws::LogsPath = st.dir.path() + QStringLiteral("/logs");
        ws::Settings &s = ws::settings();
        s.spMs = s.soundMs = s.sheetMs = s.astrMs = 3600000;
        db::Session::instance().addAlias(QStringLiteral("WorkStDB"),
                                         st.dir.path() + QStringLiteral("/VeskDB"), false);
        dm = new ws::TWorkStDataModule;
        dm->WorkStDataModuleCreate();
        form = new ws::TA_Form;
        form->FormCreate();
        form->show();
        dm->startTimers();
    }
    ~Workstation()
    {
        delete form;
        delete dm;
    }
    Workstation(const Workstation &) = delete;
    Workstation &operator=(const Workstation &) = delete;

    // The boxes raised meanwhile, one line each.
    void printBoxes() const
    {
        for (const ui::BoxRecord &b : boxes->boxes())
            std::printf("box: %s / %s\n", qPrintable(b.caption), qPrintable(b.text));
    }

    ws::TWorkStDataModule *dm = nullptr;
    ws::TA_Form *form = nullptr;
    ui::ScriptedAnswerer *boxes = nullptr;
};

} // namespace wsbench
