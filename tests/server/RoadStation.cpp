/*
 * Builds a small server around a one-object station for a test and takes it down again. SetUp
 * resets the shared globals, makes the environment and the scripted answers, fills the tables and
 * then starts either a whole server with its window or the data module and registration alone.
 * Both starts leave registration set, the refresh timer stopped, automatic handling off and one
 * HandlerList row, so a test can feed events in and read the tables straight afterwards. Much of
 * the state is process-wide, which is why TearDown puts it back before the environment goes.
 */
#include "RoadStation.h"

#include "common/SettingsStore.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "server/app/Server.h"
#include "server/console/VeskForm.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/ServerSettings.h"
#include "server/data/Signalling.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/Schedule.h"

#include <QDir>

namespace testsupport
{

using namespace halvorne;

void RoadStation::SetUp()
{
    // Globals outlive a test in this process, so they are reset here as well as in TearDown.
    ResetServerGlobals();
    env = std::make_unique<ServerEnv>(true);
    answers = std::make_unique<ui::ScopedScriptedAnswerer>();
    fillStation();
    if (startServer_)
        startServer();
}

void RoadStation::fillStation()
{
    sql(QStringLiteral(
        "insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, ObjType, RecMN, WS, "
        "ArmState, "
        "Armed) values (1, 'Склад', 'ул. Заводская, 1', 1, 1, 5, 3, 2, 'ГБР-7', 'WS01', 0, 0)"));
    sql(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, T_Type, WaitEvent, "
        "RemainderTime, P99, TypeRef, WaitOpen, Armed) "
        "values (1, '1234', 1, 1, 1, 1, 30, 4, 0, 1, 45, 0)"));
    sql(QStringLiteral(
        "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, "
        "Name, Prior) values (1, '1234', 'E130', 1, 1, 1, 1, 'Тревога, зона 1', 2)"));
}

void RoadStation::startServer()
{
    // Both branches leave registration pointing at a usable registration; form stays null without
    // the window.
    if (!withWindow_) {
        startModules();
        return;
    }
    Server *server = testsupport::NewServerInProcess();
    form = server->form();
    server->formCreate();
    // The event data module alone: the transport module's ports and sockets take no part here.
    server->createEventModule();
    registration = &server->registration();
    server->formShow();
    server->events()->RefreshTimer->stop();
    // The automatic start also checks the automatic handling; the dispatchers handle events here.
    Settings().setAutoHandling(false);
    sql(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName) "
                       "values (1, 0, 'WS01', 'WorkStation_WS01')"));
}

void RoadStation::startModules()
{
    // The values the automatic local start sets before the modules: registry values, the aliases of
    // the station's folders, the settings store.
    sys::Registry reg;
    Settings().loadRegistry(reg);
    const QString program = ProgramFolder();
    setAliases(program);
    QDir::setCurrent(program);
    CounterDay = sys::Clock::today();
    GiveTablePassword();
    {
        // The block destroys the store table before the data module is made.
        db::Table store;
        store.setTableName(QString::fromLatin1(settings::StoreTable));
        settings::openStore(store, db::Database::openAlias(QStringLiteral("TraficDB")));
        Settings().setNotification(settings::boolean(store, QStringLiteral("SendSMS")));
        Settings().loadStore(store);
        settings::fillEmptyDefaults(store);
        Settings().setSupervision(settings::boolean(store, QStringLiteral("CheckFQ")));
    }
    // The counters in use start at index 1; index 0 is left untouched.
    for (int i = 1; i <= 30; ++i)
        BadCallCounters[size_t(i)] = Settings().badCalls();

    // The event data module and the registration behind it.
    events_ = new TVeskDataModule(nullptr, nullptr);
    // Handed over as the server's start hands its own.
    Server::ConnectServices(events_);
    SetCurrentEvents(events_);
    // The registration needs the module for its construction and the module gets the registration
    // back as its intake, so the two are tied together before VeskDataModuleCreate runs.
    ownRegistration_ = std::make_unique<TEventRegistration>(*events_);
    events_->SetEventIntake(ownRegistration_.get());
    registration = ownRegistration_.get();
    events_->VeskDataModuleCreate();
    events_->RefreshTimer->stop();
    UpdateObjCombo(*events_);

    Settings().setAutoHandling(false);
    sql(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName) "
                       "values (1, 0, 'WS01', 'WorkStation_WS01')"));
}

void RoadStation::setAliases(const QString &program)
{
    SetLocalAliases(program);
}

void RoadStation::TearDown()
{
    // An EXPECT, not an ASSERT: an unexpected box fails the test but the rest of the clean-up
    // still runs.
    if (answers) {
        EXPECT_TRUE((*answers)->failures().isEmpty()) << (*answers)->failures().join("; ").toStdString();
    }
    StopObjectTimers();
    testsupport::StopServerInProcess(form);
    if (events_) {
        // The module is deleted while the registration it was given still exists; the shared
        // pointers to it are cleared next.
        delete events_;
        Server::ConnectServices(nullptr);
        SetCurrentEvents(nullptr);
        events_ = nullptr;
        ownRegistration_.reset();
    }
    form = nullptr;
    registration = nullptr;
    answers.reset();
    sys::Clock::clearFake();
    ResetServerGlobals();
    LockObjComboLimitMs = 1000;
    // Last, because db() reaches the station's database through env.
    env.reset();
}

void RoadStation::sql(const QString &statement, const QVariantMap &params)
{
    db()->exec(statement, params);
}

QVariant RoadStation::scalar(const QString &statement, const QVariantMap &params)
{
    return db()->scalar(statement, params);
}

int RoadStation::count(const QString &table, const QString &where)
{
    // Both marks are filled in one pass, so a percent sign in a "like" pattern of the condition is
    // left alone. An empty condition counts the whole table; "ObjRef = 3" on ObjMode gives "select
    // count(*) from ObjMode where ObjRef = 3".
    return scalar(QStringLiteral("select count(*) from %1%2")
                      .arg(table, where.isEmpty() ? QString() : QStringLiteral(" where ") + where))
        .toInt();
}

void RoadStation::alarmFrom(const QString &account, const QString &event)
{
    // Calls the registration directly, so it needs a started station, and the rows made can be
    // checked as soon as it returns.
    registration->ReceiverEvent({QStringLiteral("01"), QStringLiteral("1"), account, event, QString(),
                                 QStringLiteral("---"), QStringLiteral("01"), 3});
}

} // namespace testsupport
