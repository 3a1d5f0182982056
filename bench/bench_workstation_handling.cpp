// The dispatcher's two waits beside the real server (Halvorne as a process, automatic start, its
// 503 ms request loop):
//  1. "Завершить" clicked until the problem grid is enabled again, with 16,000 unhandled events:
//     the closing request is executed by the server and the poll (577 ms) sees it gone. Goal: p99
//     1,200 ms (wall time).
//  2. AcceptEvent while the server registers 20 events a second from a receiver line on a
//     pseudo-terminal. Goal: 50 ms (wall time).
// A temporary station folder, the offscreen platform. Run from the build's bin folder.
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/ObjGrid.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kObjects = 400;
constexpr int kUnhandled = 16000;
constexpr int kClosings = 40;
constexpr int kAccepts = 40;

bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(500);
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
    const QString password = QStringLiteral("bench-table-password");
    station::writeTablePassword(password);
    db::Session::instance().setTablePassword(password);
    station::createStationFolder(dir.path(), password);
    {
        sys::Registry reg(config.path() + QStringLiteral("/registry.ini"));
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
        reg.writeBool(QStringLiteral("AutoVesk"), true);
        reg.openKey(QStringLiteral("\\System\\CurrentControlSet\\control\\ComputerName\\ComputerName"), true);
        reg.writeString(QStringLiteral("ComputerName"), QStringLiteral("DSP1"));
    }
    // The receiver line.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(pty);
    ::unlockpt(pty);
    const QString slave = QString::fromLocal8Bit(::ptsname(pty));
    {
        const int s = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(s, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(s, TCSANOW, &tio);
        ::close(s);
        ::fcntl(pty, F_SETFL, ::fcntl(pty, F_GETFL) | O_NONBLOCK);
    }
    auto vesk = db::Database::openFolder(dir.path() + QStringLiteral("/VeskDB"));
    {
        db::Transaction tx(*vesk);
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
        for (int i = 0; i < kUnhandled; ++i)
            vesk->exec(
                QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Event, Account) values (:P, "
                               "1, '2026-03-01 10:00:00.000', '30', :A)"),
                {{QStringLiteral("P"), 1 + i % kObjects},
                 {QStringLiteral("A"), QStringLiteral("%1").arg(1 + i % kObjects, 4, 10, QLatin1Char('0'))}});
        for (int i = 1; i <= kObjects; ++i)
            vesk->exec(
                QStringLiteral("insert into ObjCombo (ObjRef, Prior, TypeEvent, NewAlarm, PhaseAlarm, "
                               "Users, WSA, DateOper, Motive) values (:P, 101, 1, 0, 4, 'Иванов', 'DSP1', "
                               "'2026-03-01 10:01:00.000', 'Ложная тревога')"),
                {{QStringLiteral("P"), i}});
        tx.commit();
    }
    db::Database::openFolder(dir.path() + QStringLiteral("/LocalNetDB"))
        ->exec(QStringLiteral(
            "update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, Baud = 9600, "
            "DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
    QFile script(config.path() + QStringLiteral("/server.ui"));
    script.open(QIODevice::WriteOnly);
    script.write("page Control Настройки\npage SettingsPages Общие\nset AutoCB 0\n");
    script.close();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_COM5"), slave);
    env.insert(QStringLiteral("STATION_UI_SCRIPT"), script.fileName());
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Halvorne"), {});
    if (!spinUntil(
            [&] {
                return vesk->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0"))
                           .toInt() == 1;
            },
            60000)) {
        std::printf("the server did not start\n");
        return 1;
    }

    // Nobody answers boxes here: each one is recorded, answered and reported at the end.
    auto answerer = std::make_unique<ui::ScriptedAnswerer>();
    answerer->setAutoOk(true);
    ui::ScriptedAnswerer *boxes = answerer.get();
    ui::setAnswerer(std::move(answerer));
    ws::ComputerName = QStringLiteral("DSP1");
    ws::ModeText = QStringLiteral("(локальный)");
    ws::LogsPath = dir.path() + QStringLiteral("/logs");
    ws::Settings &s = ws::settings();
    s.spMs = s.soundMs = s.sheetMs = s.astrMs = 3600000; // the poll runs on its own timer (577 ms)
    db::Session::instance().addAlias(QStringLiteral("WorkStDB"), dir.path() + QStringLiteral("/VeskDB"),
                                     false);
    auto *dm = new ws::TWorkStDataModule;
    dm->WorkStDataModuleCreate(false);
    auto *form = new ws::TA_Form;
    form->FormCreate();
    form->show();
    dm->startTimers();
    ws::CurrentOperator = QStringLiteral("Иванов");
    ws::TDispatch *disp = form->Dispatch;

    // 1. Closing.
    std::vector<double> closings;
    for (int i = 1; i <= kClosings; ++i) {
        disp->handling()->ObjRef = i;
        disp->handling()->Kind = 1;
        ws::SelectedKind = 1;
        QElapsedTimer t;
        t.start();
        disp->WriteItemClick();
        if (!spinUntil([&] { return form->ObjGrid->isEnabled() && ws::PendingQueryIds.isEmpty(); }, 20000)) {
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
        const QByteArray line = "1011" + QByteArray(6, ' ') +
                                QStringLiteral("%1").arg(kObjects + 1, 4, 10, QLatin1Char('0')).toLatin1() +
                                " E130 " + char(0x14);
        [[maybe_unused]] auto n = ::write(pty, line.constData(), size_t(line.size()));
        char c;
        while (::read(pty, &c, 1) == 1) {
        }
    });
    feed.start(50);
    spinUntil([] { return false; }, 2000);
    for (int i = kClosings + 1; i <= kClosings + kAccepts && i <= kObjects; ++i) {
        vesk->exec(
            QStringLiteral("update ObjCombo set DateOper = null, Users = null, WSA = null, NewAlarm = 1, "
                           "PhaseAlarm = 0 where ObjRef = :P"),
            {{QStringLiteral("P"), i}});
        QElapsedTimer t;
        t.start();
        disp->AcceptEvent(i, 1, 85, 30);
        accepts.push_back(double(t.elapsed()));
        if (!spinUntil([&] { return ws::PendingQueryIds.isEmpty(); }, 20000)) {
            std::printf("taking %d: the acceptance request stayed\n", i);
            break;
        }
    }
    feed.stop();
    const int registered = vesk->scalar(QStringLiteral("select count(*) from Re where ObjRef = :P"),
                                        {{QStringLiteral("P"), kObjects + 1}})
                               .toInt();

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
    for (const ui::BoxRecord &b : boxes->boxes())
        std::printf("box: %s / %s\n", qPrintable(b.caption), qPrintable(b.text));
    delete form;
    delete dm;
    ::kill(pid_t(server.processId()), SIGTERM);
    server.waitForFinished(20000);
    ::close(pty);
    return 0;
}
