/*
 * Gives a test one simulated computer: temporary folders, a registry file with ports and names,
 * and the environment variables that lead programs to them. The WsEnv constructor points this
 * process at the folders first and then fills them, while child processes get the same folders
 * through processEnvironment. The server and the workstation meet on one service port, written to
 * both of their registry keys. InProcessWorkstation builds the data module and window inside the
 * test process instead, on process-wide globals, so it resets them at the start.
 */
#include "WsFixture.h"
#include "support/Ports.h"

#include "common/TablePassword.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/serial/Port.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/devices/DevicePorts.h"
#include "workstation/ui/AForm.h"

namespace wstest
{

using testsupport::freeUdpPort;

WsEnv::WsEnv()
{
    // Kept before apply() overwrites them; the destructor puts them back.
    oldHome_ = qgetenv("STATION_HOME");
    oldConfig_ = qgetenv("STATION_CONFIG_DIR");
    oldRuntime_ = qgetenv("STATION_RUNTIME_DIR");
    apply();
    db::Session::instance().setConfigFile(QString());
    // Comes after apply(), since the password is stored in the folder STATION_CONFIG_DIR names.
    // Child programs read it there to open the station's tables.
    station::writeTablePassword(station.tablePassword());
    // Kept in members as well as in the registry: configureServer and quietSettings hand out the
    // same numbers later.
    wsPort = freeUdpPort();
    servicePort = freeUdpPort();
    sys::Registry reg(registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Network"), true);
    reg.writeInteger(QStringLiteral("LocalPort"), wsPort);
    reg.writeInteger(QStringLiteral("ServicePort"), servicePort);
    reg.writeString(QStringLiteral("Prefix"), QStringLiteral("TS"));
    setComputerName(QStringLiteral("DSP1"));
    // The modem and the UPS line on ports without a device: nothing asks for a port, and nothing
    // opens (tests that need them map the COM numbers to a pseudo-terminal or a fake port).
    setDevicePort(QString::fromLatin1(ws::GsmPortValue), kGsmCom,
                  config_.path() + QStringLiteral("/no-gsm-modem"));
    setDevicePort(QString::fromLatin1(ws::UpsPortValue), kUpsCom,
                  config_.path() + QStringLiteral("/no-ups-line"));
}

// Writes two entries that work as a chain: the setting names a COM number, and the port map turns
// that number into a device path. For the modem, the value holds 49 and COM49 leads to the
// no-gsm-modem path.
void WsEnv::setDevicePort(const QString &value, int com, const QString &device)
{
    sys::Registry reg(registryFile());
    reg.openKey(QString::fromLatin1(ws::PortsKey), true);
    reg.writeInteger(value, com);
    reg.openKey(QString::fromLatin1(serial::kPortMapKey), true);
    reg.writeString(QStringLiteral("COM%1").arg(com), device);
}

// The temporary folders are members, so they are removed only after this body has pointed the
// environment away from them.
WsEnv::~WsEnv()
{
    qputenv("STATION_HOME", oldHome_);
    qputenv("STATION_CONFIG_DIR", oldConfig_);
    qputenv("STATION_RUNTIME_DIR", oldRuntime_);
    db::Session::instance().setConfigFile(QString());
}

void WsEnv::configureServer(bool automatic)
{
    sys::Registry reg(registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
    reg.writeBool(QStringLiteral("AutoVesk"), automatic);
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), true);
    reg.writeInteger(QStringLiteral("GPRS"), freeUdpPort());
    reg.writeInteger(QStringLiteral("GPRSEcho"), freeUdpPort());
    // Not a fresh port like the two above: the workstation's own key already holds this number.
    reg.writeInteger(QStringLiteral("Service"), servicePort);
}

void WsEnv::setComputerName(const QString &name)
{
    sys::Registry reg(registryFile());
    reg.openKey(QStringLiteral("\\System\\CurrentControlSet\\control\\ComputerName\\ComputerName"), true);
    reg.writeString(QStringLiteral("ComputerName"), name);
}

// Starts from the inherited environment and overrides the same three folders as apply(), so a
// child shares this station and registry. The offscreen platform lets its windows run without a
// display.
QProcessEnvironment WsEnv::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_HOME"), station.root());
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), config_.path());
    env.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

void WsEnv::apply() const
{
    qputenv("STATION_HOME", station.root().toLocal8Bit());
    qputenv("STATION_CONFIG_DIR", config_.path().toLocal8Bit());
    qputenv("STATION_RUNTIME_DIR", runtime_.path().toLocal8Bit());
}

// Start and keep-alive both take `alive`. A running server has a NULL EndAppl; an ended one has
// `alive` there too.
void insertServerRow(testsupport::TempStation &st, const QDateTime &alive, bool ended)
{
    st.vesk()->exec(
        QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName, StartAppl, "
                       "ALive, EndAppl, LogsDir) values (0, 0, 'SRV1', 'Halvorne_SRV1', :PNow, :PNow, "
                       ":PEnd, :PLogs)"),
        {{QStringLiteral("PNow"), db::isoDateTime(alive)},
         {QStringLiteral("PEnd"), ended ? QVariant(db::isoDateTime(alive)) : QVariant()},
         {QStringLiteral("PLogs"), st.root() + QStringLiteral("/logs")}});
}

InProcessWorkstation::InProcessWorkstation(testsupport::TempStation &st, bool compact, bool show,
                                           const QString &tables)
{
    using namespace ws;
    // Comes before the assignments below, so nothing from an earlier instance in this process
    // remains and the new values stand.
    ResetGlobals();
    CurrentLayout = compact ? Layout::compactLayout() : Layout::standard();
    ComputerName = QStringLiteral("DSP1");
    StartMode = 0;
    ModeText = QStringLiteral("(локальный)");
    LogsPath = st.root() + QStringLiteral("/ws-logs");
    auto &s = db::Session::instance();
    s.addAlias(QStringLiteral("WorkStDB"), tables.isEmpty() ? st.veskFolder() : tables, false);
    // The data module is created before the window, and the creation steps are called explicitly.
    // With `show` false the window is created but its show step is left to the caller.
    dm = new TWorkStDataModule;
    dm->WorkStDataModuleCreate();
    form = new TA_Form;
    form->FormCreate();
    if (show)
        form->FormShow();
}

InProcessWorkstation::~InProcessWorkstation()
{
    // Reverse order of creation: the window goes while the data module still exists.
    delete form;
    delete dm;
    // The clock offset is process-wide; a test that moved the time must not shift the next one.
    sys::Clock::setOffset(0);
}

void quietSettings(const WsEnv &env)
{
    ws::resetSettings();
    // Taken after the reset, so the values land in the fresh settings.
    ws::Settings &s = ws::settings();
    // 3600000 ms is 60 * 60 * 1000, one hour, far longer than a test should last.
    s.refreshMs = s.spMs = s.soundMs = s.sheetMs = s.astrMs = s.waitAckSIMs = 3600000;
    s.serverRowWaitMs = 300;
    s.localPort = env.wsPort;
    s.servicePort = env.servicePort;
}

} // namespace wstest
