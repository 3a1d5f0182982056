#pragma once
// A station folder with the environment of a server process: program folder, configuration folder
// (registry store, engine configuration, table password) and runtime folder, all temporary.
#include "server/data/EventIntake.h"
#include "support/TempStation.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace halvorne
{
class Server;
class TNetDataModule;
class TVeskDataModule;
class TVeskForm;
}

namespace testsupport
{

class ServerEnv
{
public:
    // `automatic`: the registry store asks for the automatic start.
    explicit ServerEnv(bool automatic = true);
    ~ServerEnv();

    TempStation station;
    QString configDir() const { return config_.path(); }
    QString runtimeDir() const { return runtime_.path(); }
    QString registryFile() const { return config_.path() + QStringLiteral("/registry.ini"); }
    // Environment for a child process (offscreen, the folders above).
    QProcessEnvironment processEnvironment() const;
    // Sets the same variables in this process.
    void applyToThisProcess() const;

private:
    QTemporaryDir config_, runtime_;
    QByteArray oldHome_, oldConfig_, oldRuntime_;
};

// The real server (Halvorne) started as a process in `env` with `extra` variables besides; on
// destruction it is stopped by SIGTERM (its ordered shut-down) and killed if that takes over 20 s.
class ServerProcess
{
public:
    ServerProcess(const ServerEnv &env, const QProcessEnvironment &extra);
    ~ServerProcess();
    QProcess proc;
};

// The main window and the modules of a server, created in this process in the program's order
// (globals reset first); the environment must be applied already. `lineIntake`: where the lines
// and the transceivers hand their events instead of the registration (a test's recorder).
halvorne::TVeskForm *StartServerInProcess(halvorne::EventIntake *lineIntake = nullptr);
// Deletes the server of `form` with its window and modules.
void StopServerInProcess(halvorne::TVeskForm *form);
// The server of this process (made by StartServerInProcess or NewServerInProcess) and its window.
halvorne::Server *CurrentServer();
halvorne::TVeskForm *CurrentForm();
// The transport module of the server of this process (null without one or before its step).
halvorne::TNetDataModule *CurrentTransport();
// The event data module of this process: the server's, else the one a fixture made alone and named
// with SetCurrentEvents (null without either).
halvorne::TVeskDataModule *CurrentEvents();
void SetCurrentEvents(halvorne::TVeskDataModule *module);
// A server whose start steps the test runs itself; StopServerInProcess ends it.
halvorne::Server *NewServerInProcess();

// An event handed to the registration as "rcv|ln|account|event|qualifier|class|group|type" (without
// the qualifier when `withQualifier` is false), for the recorders of the line tests.
QString EventText(const halvorne::IncomingEvent &e, bool withQualifier = true);

// The server's state back to its start values between in-process tests (ResetServerState).
void ResetServerGlobals();

// The port row `name` of the station (SG, SG2, USP1, ...) on COM `com`, switched on, 9600 8N1,
// silent for at most `period` units before its link-loss event.
void SetReceiverPort(ServerEnv &env, const char *name, int com, int period = 80);
// Object 1 "Демо-объект" with panel 1234, whose event 13 is an alarm ("Тревога").
void AddAlarmObject(ServerEnv &env);
// A dialog script of `lines` in the configuration folder, with its log beside it: the two
// environment values a server process reads them from.
QProcessEnvironment DialogScript(const ServerEnv &env, const QByteArray &lines);

} // namespace testsupport
