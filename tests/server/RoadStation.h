#pragma once
// A running server in this process over a small station: one object (1, "Склад"), its panel "1234",
// one zone row (alarm "E130") and, once the server has started, the server's registry row and one
// workstation row ("WS01"). The main window and the event data module are up, with the automatic
// handling off; the request loop's timer is stopped, so only the tests drive the tables. Every box is
// answered by a script; a box nobody expected fails the test.
//
// A fixture whose cases need no window clears withWindow_ in its constructor: then only the event
// data module and the registration are made, set up as the automatic local start sets them up (the
// aliases of the station's folders, the registry values and the settings store), without the main
// window, the transport module or the server's timers.
#include "ServerFixture.h"
#include "server/intake/EventRegistration.h"

#include "platform/db/Database.h"
#include "platform/ui/ScriptedAnswerer.h"

#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace halvorne
{
class TVeskDataModule;
class TVeskForm;
} // namespace halvorne

namespace testsupport
{

class RoadStation : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Rows of the station before the server starts (the registry is emptied by the start).
    virtual void fillStation();
    // Brings the server up; SetUp calls it unless startServer_ is cleared first.
    void startServer();
    // Brings up the event data module and the registration alone (withWindow_ cleared).
    void startModules();
    // The aliases of the station's folders that startModules sets (the automatic local start's).
    virtual void setAliases(const QString &program);

public:
    // The station's VeskDB as another program sees it.
    virtual std::shared_ptr<db::Database> db() { return env->station.vesk(); }
    void sql(const QString &statement, const QVariantMap &params = {});
    QVariant scalar(const QString &statement, const QVariantMap &params = {});
    int count(const QString &table, const QString &where = QString());

    // An event of a receiver line of receiver "01", line "1".
    void alarmFrom(const QString &account, const QString &event);

    std::unique_ptr<ServerEnv> env;
    halvorne::TVeskForm *form = nullptr;
    // The registration of the event data module, as the program start makes it.
    halvorne::TEventRegistration *registration = nullptr;
    std::unique_ptr<ui::ScopedScriptedAnswerer> answers;
    bool startServer_ = true;
    // Cleared: startServer makes the modules without the window.
    bool withWindow_ = true;
    // The event data module made by startModules (the window's server owns its own).
    halvorne::TVeskDataModule *events_ = nullptr;
    std::unique_ptr<halvorne::TEventRegistration> ownRegistration_;
};

} // namespace testsupport
