#pragma once
// A station folder with the folders of one computer (configuration, runtime) for the workstation's
// tests, and the workstation's modules created in this process in the program's order.
#include "support/TempStation.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUdpSocket>

namespace ws
{
class TWorkStDataModule;
class TA_Form;
} // namespace ws

namespace wstest
{

class WsEnv
{
public:
    WsEnv();
    ~WsEnv();

    testsupport::TempStation station;
    QString configDir() const { return config_.path(); }
    QString runtimeDir() const { return runtime_.path(); }
    QString registryFile() const { return config_.path() + QStringLiteral("/registry.ini"); }
    // The server's computer: its UDP ports and automatic start, in this configuration folder.
    void configureServer(bool automatic = true);
    // The workstation's ports: its own and the server's service port.
    quint16 wsPort = 0, servicePort = 0;
    void setComputerName(const QString &name);
    // The COM numbers of the modem and the UPS line, stored for this computer; setDevicePort stores
    // `value` (GSMPort, ComIBP) as COM `com` and maps that COM number to `device`.
    static constexpr int kGsmCom = 49, kUpsCom = 50;
    void setDevicePort(const QString &value, int com, const QString &device);
    QProcessEnvironment processEnvironment() const;
    void apply() const;

private:
    QTemporaryDir config_, runtime_;
    QByteArray oldHome_, oldConfig_, oldRuntime_;
};

// The server's row of the station registry (as a running server keeps it).
void insertServerRow(testsupport::TempStation &st, const QDateTime &alive, bool ended = false);

// Sets the workstation's globals and aliases to the station (local mode), creates the data module
// (without the start dialog) and the main window, and runs their creation and show steps. `tables`
// is the value of the alias WorkStDB when not the station's folder ("postgres:veskdb").
struct InProcessWorkstation {
    explicit InProcessWorkstation(testsupport::TempStation &st, bool compact = false, bool show = true,
                                  const QString &tables = QString());
    ~InProcessWorkstation();
    ws::TWorkStDataModule *dm = nullptr;
    ws::TA_Form *form = nullptr;
};

// The settings of a window under test: a fresh settings object whose timers stay quiet for an hour
// (the tests call the handlers themselves), a short wait for the server's row and the ports of `env`.
void quietSettings(const WsEnv &env);

} // namespace wstest
