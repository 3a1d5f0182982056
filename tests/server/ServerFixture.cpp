/*
 * Sets up temporary surroundings for a test server and runs that server as a child process or
 * inside the test process. ServerEnv points the STATION_ folder variables at its own folders, in
 * this process and, through processEnvironment(), in children, and fills the registry store before
 * a server starts. The in-process functions share one server pointer: NewServerInProcess replaces
 * it, StopServerInProcess clears it, and the Current functions look up window and modules through
 * it. The other helpers write station rows and a dialog script for a test.
 */
#include "ServerFixture.h"

#include "support/Paths.h"
#include "support/Ports.h"

#include "common/Password.h"
#include "common/TablePassword.h"
#include "platform/db/Session.h"
#include "platform/sys/Registry.h"
#include "server/app/Server.h"
#include "platform/ui/WaitWindow.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/ConsoleLines.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"

#include <QFile>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace testsupport
{

ServerProcess::ServerProcess(const ServerEnv &env, const QProcessEnvironment &extra)
{
    QProcessEnvironment e = env.processEnvironment();
    // Inserted last, so a key present in both environments takes its value from `extra`.
    for (const QString &key : extra.keys())
        e.insert(key, extra.value(key));
    proc.setProcessEnvironment(e);
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(program(QStringLiteral("Halvorne")), {});
}

ServerProcess::~ServerProcess()
{
    // A process that has ended has the id 0, and kill(0, ...) would signal the test's own process
    // group.
    if (proc.state() != QProcess::NotRunning) {
        ::kill(pid_t(proc.processId()), SIGTERM);
        if (!proc.waitForFinished(20000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
}

ServerEnv::ServerEnv(bool automatic)
{
    // Read before applyToThisProcess() overwrites them; the destructor puts them back, so nested
    // environments must end in reverse order.
    oldHome_ = qgetenv("STATION_HOME");
    oldConfig_ = qgetenv("STATION_CONFIG_DIR");
    oldRuntime_ = qgetenv("STATION_RUNTIME_DIR");
    applyToThisProcess();
    // Hashes made in this process (passwords converted at start) stay quick in a sanitizer build.
    station::setPasswordIterations(1000);
    db::Session::instance().setConfigFile(QString());
    station::writeTablePassword(station.tablePassword());
    sys::Registry reg(registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
    reg.writeBool(QStringLiteral("AutoVesk"), automatic);
    // Tests run side by side: every server gets UDP ports of its own instead of the station's.
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), true);
    // The writes name no key, so they go under the one opened last. Tests read the chosen numbers
    // back from there.
    for (const char *name : {"GPRS", "GPRSEcho", "Service", "TransceiverUDP"})
        reg.writeInteger(QString::fromLatin1(name), freeUdpPort());
    // Stored under UdpPorts as well, although it is a TCP port.
    reg.writeInteger(QStringLiteral("TransceiverTCP"), freeTcpPort());
}

ServerEnv::~ServerEnv()
{
    qputenv("STATION_HOME", oldHome_);
    qputenv("STATION_CONFIG_DIR", oldConfig_);
    qputenv("STATION_RUNTIME_DIR", oldRuntime_);
}

QProcessEnvironment ServerEnv::processEnvironment() const
{
    // This base may already carry the folders of another ServerEnv, so the inserts below set this
    // one's explicitly.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_HOME"), station.root());
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), config_.path());
    env.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A leak report at exit would change the exit code of a sanitizer build, which tests check.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

void ServerEnv::applyToThisProcess() const
{
    qputenv("STATION_HOME", station.root().toLocal8Bit());
    qputenv("STATION_CONFIG_DIR", config_.path().toLocal8Bit());
    qputenv("STATION_RUNTIME_DIR", runtime_.path().toLocal8Bit());
}

namespace
{

// Owned here: deleted by NewServerInProcess or StopServerInProcess.
halvorne::Server *current = nullptr;
// Not owned: the fixture that made the module deletes it and must clear this pointer first.
halvorne::TVeskDataModule *ownEvents = nullptr;
std::unique_ptr<ui::WaitWindows> waitWindows;

} // namespace

halvorne::Server *NewServerInProcess()
{
    using namespace halvorne;
    // The old server is gone before the next is built, so pointers to its form or modules end
    // here.
    delete current;
    if (!waitWindows)
        waitWindows = std::make_unique<ui::WaitWindows>();
    current = new Server(*waitWindows);
    return current;
}

halvorne::TVeskForm *StartServerInProcess(halvorne::EventIntake *lineIntake)
{
    ResetServerGlobals();
    halvorne::Server *server = NewServerInProcess();
    // Handed over before the start steps, so none of them runs without the recorder.
    server->setLineIntake(lineIntake);
    server->formCreate();
    server->createModules();
    server->formShow();
    return server->form();
}

void StopServerInProcess(halvorne::TVeskForm *form)
{
    // A null form stops whichever server runs; a form of another server stops nothing, so a late
    // or repeated call does no harm to a newer one.
    if (current && (!form || current->form() == form)) {
        delete current;
        current = nullptr;
    }
}

halvorne::Server *CurrentServer()
{
    return current;
}

halvorne::TVeskForm *CurrentForm()
{
    return current ? current->form() : nullptr;
}

halvorne::TNetDataModule *CurrentTransport()
{
    return current ? current->transport() : nullptr;
}

halvorne::TVeskDataModule *CurrentEvents()
{
    // The server's module wins; until the server has one, the fixture's is returned.
    if (current && current->events())
        return current->events();
    return ownEvents;
}

void SetCurrentEvents(halvorne::TVeskDataModule *module)
{
    ownEvents = module;
}

QString EventText(const halvorne::IncomingEvent &e, bool withQualifier)
{
    QStringList parts{e.RcvNumber, e.LnNumber, e.Account, e.Event};
    if (withQualifier)
        parts << e.Qualifier;
    parts << e.ClassCode << e.Group << QString::number(e.LnType);
    return parts.join(QLatin1Char('|'));
}

void ResetServerGlobals()
{
    halvorne::ResetServerState();
}

void SetReceiverPort(ServerEnv &env, const char *name, int com, int period)
{
    // An update only: a name without a row in ComDB changes nothing.
    env.station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = :PCom, Enabled = 1, Period = :PPeriod, RemTime = 0, "
                       "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = :PName"),
        {{QStringLiteral("PCom"), com},
         {QStringLiteral("PPeriod"), period},
         {QStringLiteral("PName"), QString::fromLatin1(name)}});
}

void AddAlarmObject(ServerEnv &env)
{
    auto vesk = env.station.vesk();
    // The next two rows refer to this ID through ObjRef, so the numbers must stay equal.
    vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Enabled, Mode, Prior, Armed, ArmState) "
                              "values (1, 'Демо-объект', 1, 1, 5, 0, 0)"));
    vesk->exec(
        QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, WaitOpen, "
                       "Armed) values (1, '1234', 1, 1, 1, 45, 0)"));
    vesk->exec(
        QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                       "Alarm, Name, Prior) values (1, '1234', '13', 1, 1, 1, 1, 'Тревога', 2)"));
}

QProcessEnvironment DialogScript(const ServerEnv &env, const QByteArray &lines)
{
    const QString script = env.configDir() + QStringLiteral("/dialogs.txt");
    QFile f(script);
    // A short write counts as failure too. The file is flushed when `f` goes out of scope, before
    // the caller can start a process on it.
    if (!f.open(QIODevice::WriteOnly) || f.write(lines) != lines.size())
        throw std::runtime_error("the dialog script cannot be written");
    // Holds just the two dialog variables, to be passed as `extra` and laid over the station's
    // environment.
    QProcessEnvironment e;
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), env.configDir() + QStringLiteral("/dialogs.log"));
    return e;
}

} // namespace testsupport
