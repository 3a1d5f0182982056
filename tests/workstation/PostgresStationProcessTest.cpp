// The workstation on a station whose shared tables live in PostgreSQL (the test program's throwaway
// cluster; the station moved there by station-folder, its connection and password file in this
// computer's configuration folder): either start mode leads to the station's schema, a start that
// cannot connect names what is wrong and writes nothing, a connection lost while running is a lost
// link (its boxes, no crash) and the poll works again once the database server is back, and the
// journal selection reads the live journal there as it reads it from the file.
#include "WsFixture.h"

#include "common/Password.h"
#include "common/Schema.h"
#include "common/ServiceDatagrams.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Sql.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "server/ReceiverPty.h"
#include "support/PgStationTool.h"
#include "support/Poll.h"
#include "support/ScriptedProgram.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Selection.h"
#include "workstation/data/Settings.h"
#include "workstation/data/SharedTables.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/StartForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUuid>
#include <gtest/gtest.h>

using testsupport::PgCluster;
using wstest::WsEnv;

namespace
{

const QString kOnServer = QStringLiteral("postgres:veskdb");

// The server's answer to the workstation's discovery questions sent to this computer.
class DiscoveryAnswer : public QObject
{
public:
    DiscoveryAnswer(quint16 port, QString root) : root_(std::move(root))
    {
        ok = socket_.bind(QHostAddress::LocalHost, port);
        connect(&socket_, &QUdpSocket::readyRead, this, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket_.receiveDatagram();
                if (service::parseRequest(d.data()))
                    socket_.writeDatagram(
                        service::buildDiscoveryReply(d.data(), QStringLiteral("SRV1"), root_),
                        d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
    bool ok = false;

private:
    QUdpSocket socket_;
    QString root_;
};

// Gives another computer's configuration folder the database server's settings, the aliases and the
// password file of this one, as the workstation's installation copies them.
bool copyConfiguration(const QString &fromDir, const QString &toDir, QString *error)
{
    for (const char *name : {"engine.ini", "pgpass"}) {
        const QString from = QDir(fromDir).filePath(QString::fromLatin1(name));
        const QString to = QDir(toDir).filePath(QString::fromLatin1(name));
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            *error = QStringLiteral("%1 not copied to %2").arg(from, to);
            return false;
        }
    }
    if (!QFile::setPermissions(QDir(toDir).filePath(QStringLiteral("pgpass")),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("the mode of %1/pgpass not set").arg(toDir);
        return false;
    }
    return true;
}

// Starts the database server again when a test leaves it stopped.
struct ServerBack {
    explicit ServerBack(PgCluster *c) : cluster(c) {}
    ~ServerBack()
    {
        if (stopped)
            cluster->start();
    }
    void stop()
    {
        QString why;
        ASSERT_TRUE(cluster->stop(&why)) << why.toStdString();
        stopped = true;
    }
    void start()
    {
        QString why;
        ASSERT_TRUE(cluster->start(&why)) << why.toStdString();
        stopped = false;
    }
    PgCluster *cluster;
    bool stopped = false;
};

class PgWorkstation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        cluster = PgCluster::shared(&why);
        ASSERT_NE(cluster, nullptr) << why.toStdString();
        station = testsupport::MoveStationToPostgres(QStringLiteral("ws"), env.station.root(),
                                                     env.configDir(), env.processEnvironment());
        ASSERT_TRUE(station.ok()) << station.error.toStdString();
        db::Session::instance().reinitialise();
        wstest::quietSettings(env);
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        openVesk();
    }
    void TearDown() override
    {
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        ws::resetSettings();
        ws::ResetGlobals();
        db::Session::instance().deleteAlias(QStringLiteral("WorkStDB"));
        db::Session::instance().clearTablePassword();
    }
    // The station's schema as the test sees it (the cluster's superuser).
    void openVesk()
    {
        vesk = db::Database::openPostgres(QString::fromUtf8(station.database.connection), "veskdb");
    }
    int count(const QString &sql) { return vesk->scalar(sql).toInt(); }
    void insertServerRow()
    {
        vesk->exec(
            QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName, StartAppl, "
                           "ALive, LogsDir) values (0, 0, 'SRV1', 'Halvorne_SRV1', :PNow, :PNow, :PL)"),
            {{QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())},
             {QStringLiteral("PL"), env.station.root() + QStringLiteral("/logs")}});
    }
    // What a start that fails leaves: the rows the workstation would write.
    QString written()
    {
        return QStringLiteral("%1/%2/%3")
            .arg(count(QStringLiteral("select count(*) from HandlerList")))
            .arg(count(QStringLiteral("select count(*) from ErrorLogWS")))
            .arg(count(QStringLiteral("select count(*) from StationWS1")));
    }
    QString engineIni() const { return env.configDir() + QStringLiteral("/engine.ini"); }

    WsEnv env;
    PgCluster *cluster = nullptr;
    testsupport::PgStationPlace station;
    std::shared_ptr<db::Database> vesk;
    ui::ScopedScriptedAnswerer boxes;
};

} // namespace

// Local mode follows the configuration's alias VeskDB to the schema; network mode asks for the
// server as ever, and its answer (a station root holding no database file now) names the station
// whose tables this computer's configuration leads to. The workstation registers in the schema.
TEST_F(PgWorkstation, BothStartModesLeadToTheStationsSchema)
{
    insertServerRow();
    ws::ResetGlobals();
    ws::ComputerName = QStringLiteral("DSP1");
    boxes->choose(QStringLiteral("Локальный режим"));
    ASSERT_TRUE(ws::runStartDialog().goOn) << boxes->texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(db::Session::instance().aliasPath(QStringLiteral("WorkStDB")).value_or(QString()), kOnServer);
    EXPECT_EQ(ws::StartMode, 0);

    // Another computer's workstation in network mode: the server answers from this one.
    ASSERT_FALSE(QFileInfo::exists(db::Database::folderDatabaseFile(env.station.veskFolder())));
    {
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Servers"), true);
        reg.writeString(QStringLiteral("TS01"), QStringLiteral("127.0.0.1"));
        for (const char *silent : {"TS00", "TS02", "TS03", "TS04", "TS05", "TS06"})
            reg.writeString(QString::fromLatin1(silent), QStringLiteral("127.0.0.2"));
    }
    ws::settings().prefix = QStringLiteral("TS");
    ws::settings().discoveryReplyMs = 200;
    DiscoveryAnswer answer(env.servicePort, env.station.root() + QStringLiteral("/"));
    ASSERT_TRUE(answer.ok);
    ws::ResetGlobals();
    ws::ComputerName = QStringLiteral("DSP2");
    db::Session::instance().deleteAlias(QStringLiteral("WorkStDB"));
    boxes->choose(QStringLiteral("Сетевой режим"));
    ASSERT_TRUE(ws::runStartDialog().goOn) << boxes->texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ws::StartMode, 1);
    EXPECT_EQ(ws::ServerPath, env.station.root() + QStringLiteral("/"));
    EXPECT_EQ(db::Session::instance().aliasPath(QStringLiteral("WorkStDB")).value_or(QString()), kOnServer);

    wstest::InProcessWorkstation ws(env.station, false, true, kOnServer);
    ASSERT_NE(ws.dm->WorkStDB, nullptr);
    EXPECT_TRUE(ws.dm->WorkStDB->isPostgres());
    EXPECT_EQ(
        count(QStringLiteral("select count(*) from HandlerList where Handler = 1 and WorkStation = 'DSP1'")),
        1);
}

// The database server stopped under a running workstation: the poll's failure is the box of a lost
// link and the question whether to end (the dispatcher stays); once the server is back the next
// tick takes the notification waiting. The supervision's failure ends the workstation as a failed
// link does. Nothing crashes, and the boxes say what happened.
TEST_F(PgWorkstation, ALostConnectionIsALostLinkAndThePollWorksAgainWhenTheServerIsBack)
{
    insertServerRow();
    wstest::InProcessWorkstation ws(env.station, false, true, kOnServer);
    ws::TWorkStDataModule *dm = ws.dm;
    const auto notify = [&] {
        vesk->exec(
            QStringLiteral("update HandlerList set Event = 1, TypeEvent = 0, ObjRef = 0 where Handler = 1"));
    };
    const auto waiting = [&] {
        return count(QStringLiteral("select Event from HandlerList where Handler = 1"));
    };
    notify();
    dm->RefreshTimerTimer();
    ASSERT_EQ(waiting(), 0) << "the poll did not take the notification";

    ServerBack server(cluster);
    server.stop();
    boxes->clear();
    boxes->press(ui::Button::No); // "Завершить работу программы ?"
    dm->RefreshTimerTimer();
    EXPECT_EQ(boxes->captions(),
              QStringList({QStringLiteral("Процедура RefreshTimerTimer"), QStringLiteral("Выход")}));
    EXPECT_EQ(boxes->texts().value(0), QStringLiteral("Ошибка доступа к таблицам!"));
    EXPECT_FALSE(ws.form->closed());

    server.start();
    openVesk();
    notify();
    boxes->clear();
    dm->RefreshTimerTimer();
    EXPECT_EQ(waiting(), 0) << "the poll did not work again: "
                            << boxes->texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxes->boxes().isEmpty()) << boxes->texts().join(QLatin1Char('\n')).toStdString();

    server.stop();
    boxes->clear();
    dm->SPTimerTimer();
    ASSERT_FALSE(boxes->boxes().isEmpty());
    EXPECT_EQ(boxes->captions().value(0), QStringLiteral("Процедура SPTimer"));
    EXPECT_EQ(boxes->texts().value(0), QStringLiteral("Нет связи с трансивером!"));
    EXPECT_TRUE(ws::LinkFailed);
    EXPECT_TRUE(ws.form->closed());
    server.start();
}

// A start that cannot reach the station's tables on the server: the box and the program's reason
// name what is wrong, and nothing is written into the schema.
TEST_F(PgWorkstation, AStartThatCannotConnectNamesWhatIsWrongAndWritesNothing)
{
    insertServerRow();
    const QString pgpass = env.configDir() + QStringLiteral("/pgpass");
    QFile original(pgpass);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray password = original.readAll();
    original.close();
    const auto settings = db::pgconfig::readSettings(engineIni());
    ASSERT_TRUE(settings.has_value());
    const auto writePgpass = [&](const QByteArray &text) {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    };
    struct Case {
        const char *name;
        std::function<void(db::PgSettings &)> setting;
        std::function<void()> file;
        QString named; // a piece of the reason
    } cases[] = {
        {"server down",
         [&](db::PgSettings &s) { s.port = cluster->port() + 1; },
         {},
         QStringLiteral("не отвечает")},
        {"setting", [](db::PgSettings &s) { s.dbname.clear(); }, {}, QStringLiteral("(dbname)")},
        {"password file open to others",
         {},
         [&] {
             QFile::setPermissions(pgpass,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
         },
         QStringLiteral("файл паролей ") + pgpass},
        {"wrong password",
         {},
         [&] { writePgpass(QByteArray(password).replace("pw-", "wrong-")); },
         QStringLiteral("не принял роль ") + station.role},
        {"another station",
         [](db::PgSettings &s) { s.station = QUuid::createUuid().toString(QUuid::WithoutBraces); },
         {},
         QStringLiteral("другой станции")},
    };
    const QString before = written();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db::PgSettings s = *settings;
        if (c.setting)
            c.setting(s);
        db::pgconfig::writeSettings(engineIni(), s);
        writePgpass(password);
        if (c.file)
            c.file();
        ws::ResetGlobals();
        ws::ComputerName = QStringLiteral("DSP1");
        db::Session::instance().reinitialise();
        db::Session::instance().addAlias(QStringLiteral("WorkStDB"), kOnServer, false);
        boxes->clear();
        ws::TWorkStDataModule dm;
        try {
            dm.WorkStDataModuleCreate();
            ADD_FAILURE() << "the start went on";
        } catch (const ws::ProgramEnd &end) {
            EXPECT_EQ(end.code, 1);
            EXPECT_TRUE(
                end.reason.startsWith(QStringLiteral("Таблицы станции на сервере базы данных не открыты: ")))
                << end.reason.toStdString();
            EXPECT_TRUE(end.reason.contains(c.named)) << end.reason.toStdString();
            EXPECT_EQ(boxes->captions(), QStringList(QStringLiteral("Завершение работы")));
            EXPECT_EQ(boxes->texts(), QStringList(end.reason));
        }
    }
    db::pgconfig::writeSettings(engineIni(), *settings);
    writePgpass(password);
    EXPECT_EQ(written(), before);
}

// The journal selection from the archives and the live journal CE on the server gives the rows it
// gives from the same rows in a station's file, field for field.
TEST_F(PgWorkstation, TheSelectionReadsTheLiveJournalOnTheServerAsFromTheFile)
{
    testsupport::TempStation files;
    const QString logs = files.root() + QStringLiteral("/ws-logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    db::TableDef archiveDef = *schema::findTable(QStringLiteral("Ce"));
    archiveDef.passwordProtected = false;
    archiveDef.initialRows.clear();
    archiveDef.indexes.clear();
    {
        auto archive = db::Database::openFile(QDir(logs).filePath(QStringLiteral("C1.jq")), true);
        archive->createTable(archiveDef, false);
        archive->exec(
            QStringLiteral("insert into Ce (DateEvent, TypeEventRef, ObjRef, Event, Account, Name, "
                           "Users, Priority) values ('2026-12-01 08:00:00.000', 4, 3, 'R001', '0003', "
                           "'Снят', null, 1)"));
    }
    const QString insert = QStringLiteral(
        "insert into Ce (DateEvent, TypeEventRef, ObjRef, Event, Account, Name, Users, Priority) "
        "values (:T, :Y, :O, 'E130', :A, :N, :U, 1)");
    struct Row {
        const char *time;
        int type, obj;
        const char *name, *users;
    } rows[] = {
        {"2026-12-01 09:00:00.000", 1, 5, "Тревога ё", "Иванов"},
        {"2026-12-01 10:30:00.000", 4, 5, "Взят", nullptr},
        {"2026-12-01 23:59:59.999", 1, 7, "Пожар", "Ёлкин"},
        {"2026-12-02 00:00:00.000", 1, 5, "Завтра", "Иванов"}, // after the period
    };
    const auto fileVesk = files.vesk();
    for (db::Database *live : {vesk.get(), fileVesk.get()})
        for (const Row &r : rows)
            live->exec(insert,
                       {{QStringLiteral("T"), QString::fromLatin1(r.time)},
                        {QStringLiteral("Y"), r.type},
                        {QStringLiteral("O"), r.obj},
                        {QStringLiteral("A"), QStringLiteral("%1").arg(r.obj, 4, 10, QLatin1Char('0'))},
                        {QStringLiteral("N"), QString::fromUtf8(r.name)},
                        {QStringLiteral("U"), r.users ? QVariant(QString::fromUtf8(r.users)) : QVariant()}});
    const auto select = [&](std::shared_ptr<db::Database> live, int type) {
        ws::TSelection sel(files.veskFolder(), logs);
        sel.live = std::move(live);
        QStringList log;
        sel.log = [&](const QString &l) { log << l; };
        ws::SelectionParams p;
        p.selType = type;
        p.begin = p.end = QDate(2026, 12, 1);
        const ws::SelectionOutcome out = sel.Run(p);
        EXPECT_TRUE(out.made) << out.failure.toStdString();
        EXPECT_EQ(out.failedRows, 0) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
        db::Query q;
        sel.OpenResult(q, false);
        QStringList out2;
        for (q.first(); !q.eof(); q.next()) {
            QStringList fields;
            for (const char *f : {"DateEvent", "TypeEventRef", "ObjRef", "Event", "Account", "Name", "Users"})
                fields << (q.value(QString::fromLatin1(f)).isNull() ? QStringLiteral("<null>")
                                                                    : q.text(QString::fromLatin1(f)));
            out2 << fields.join(QLatin1Char('|'));
        }
        return out2;
    };
    const auto onServer = ws::OpenTablesOf(kOnServer);
    ASSERT_TRUE(onServer->isPostgres());
    for (int type : {3, 1}) {
        SCOPED_TRACE(type);
        const QStringList fromFile = select(fileVesk, type);
        EXPECT_EQ(fromFile.size(), type == 3 ? 4 : 2);
        EXPECT_EQ(select(onServer, type), fromFile);
    }
}

// The station on the database server with its real server, started by its start dialog (alarms
// wait for a dispatcher) with a receiver line on a pseudo-terminal, and two WorkStation processes of
// two computers: DSP1 in local mode on the server's computer, DSP2 in network mode, found through
// the server's discovery answer, each with the database server's settings and password file in its
// own configuration folder. An alarm from the line reaches both (each takes its notification and
// sounds the alarm); DSP1 takes it (F2), DSP2 pressing F2 after it is asked whether to take over
// and says no; DSP1 closes it (Ctrl+F9) and the server's request loop closes it once.
TEST_F(PgWorkstation, TwoWorkstationsBesideTheServerSeeTheAlarmOneTakesItAndItIsClosedOnce)
{
    auto localNet = db::Database::openPostgres(QString::fromUtf8(station.database.connection), "localnetdb");
    localNet->exec(
        QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, "
                       "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
    localNet.reset();
    vesk->exec(QStringLiteral("update Password set CheckFQ = 0"));
    vesk->exec(QStringLiteral("insert into ObjList (Name, Adres, Enabled, Mode, Prior, Armed, ArmState) "
                              "values ('Склад', 'ул. Садовая, 1', 1, 1, 5, 0, 0)"));
    const int obj = vesk->scalar(QStringLiteral("select ID from ObjList where Name = 'Склад'")).toInt();
    const QVariantMap o{{QStringLiteral("PO"), obj}};
    vesk->exec(
        QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, WaitOpen, "
                       "Armed) values (:PO, '1234', 1, 1, 1, 45, 0)"),
        o);
    vesk->exec(
        QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                       "Alarm, Name, Prior) values (:PO, '1234', '13', 1, 1, 1, 1, 'Тревога', 2)"),
        o);
    vesk->exec(
        QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', :PW, 2)"),
        {{QStringLiteral("PW"), station::hashPassword(QStringLiteral("верный-7"))}});

    // The second computer: the server's settings and password file, its discovery asking this one.
    WsEnv other;
    other.setComputerName(QStringLiteral("DSP2"));
    QString why;
    ASSERT_TRUE(copyConfiguration(env.configDir(), other.configDir(), &why)) << why.toStdString();
    {
        sys::Registry reg(other.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Network"), true);
        reg.writeInteger(QStringLiteral("ServicePort"), env.servicePort);
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Servers"), true);
        for (const char *name : {"TS00", "TS01", "TS02", "TS03", "TS04", "TS05", "TS06"})
            reg.writeString(QString::fromLatin1(name), QStringLiteral("127.0.0.1"));
    }
    env.apply();
    env.configureServer(false);

    receivertest::ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    QProcessEnvironment serverEnv = env.processEnvironment();
    serverEnv.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    const QString serverDir = env.configDir() + QStringLiteral("/server");
    ASSERT_TRUE(QDir().mkpath(serverDir));
    testsupport::ScriptedProgram server(QStringLiteral("Halvorne"), serverEnv,
                                        QStringLiteral("choose Локальный режим\nauto-ok\n"), serverDir);
    const auto waitFor = [&](const std::function<bool()> &cond) {
        return testsupport::pollUntil(cond, 60000);
    };
    ASSERT_TRUE(waitFor([&] {
        return count(QStringLiteral("select count(*) from HandlerList where Handler = 0")) == 1;
    })) << server.dialogLog().toStdString();
    ASSERT_TRUE(sg.waitUntilServed()) << server.dialogLog().toStdString();

    const QString sig = env.configDir() + QStringLiteral("/sig");
    ASSERT_TRUE(QDir().mkpath(sig));
    const auto uiScript = [&](const QString &name, const QStringList &steps) {
        QFile f(sig + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(steps.join(QLatin1Char('\n')).toUtf8());
        return f.fileName();
    };
    QProcessEnvironment first = env.processEnvironment();
    first.insert(QStringLiteral("STATION_UI_SCRIPT"),
                 uiScript(QStringLiteral("first.ui"),
                          {QStringLiteral("await ObjGrid"), QStringLiteral("await %1/first").arg(sig),
                           QStringLiteral("key F2"), QStringLiteral("await %1/close").arg(sig),
                           QStringLiteral("await ObjGrid"), QStringLiteral("key Ctrl+F9"),
                           QStringLiteral("await %1/end").arg(sig)}));
    QProcessEnvironment second = other.processEnvironment();
    second.insert(QStringLiteral("STATION_UI_SCRIPT"),
                  uiScript(QStringLiteral("second.ui"),
                           {QStringLiteral("await ObjGrid"), QStringLiteral("await %1/second").arg(sig),
                            QStringLiteral("key F2"), QStringLiteral("await %1/end").arg(sig)}));
    testsupport::ScriptedProgram dsp1(
        QStringLiteral("WorkStation"), first,
        QStringLiteral("choose Локальный режим\nauto-ok\nlogin Иванов верный-7\n"), env.configDir());
    testsupport::ScriptedProgram dsp2(
        QStringLiteral("WorkStation"), second,
        QStringLiteral("choose Сетевой режим\nauto-ok\nlogin Иванов верный-7\npress no\n"),
        other.configDir());
    const auto logs = [&] {
        return (QStringLiteral("server: ") + server.dialogLog() + QStringLiteral("\nDSP1: ") +
                dsp1.dialogLog() + QStringLiteral("\nDSP2: ") + dsp2.dialogLog())
            .toStdString();
    };
    ASSERT_TRUE(waitFor([&] {
        return count(QStringLiteral(
                   "select count(*) from HandlerList where Handler = 1 and EndAppl is null and "
                   "WorkStation in ('DSP1', 'DSP2')")) == 2;
    })) << logs();

    // The alarm from the line: acknowledged, pending, and both stations notified.
    ASSERT_EQ(sg.exchange(receivertest::withDC4(receivertest::pulseLine("1234", 'E', '1', "13")), 1),
              QByteArray(1, receivertest::kACK));
    EXPECT_TRUE(waitFor([&] {
        return dsp1.soundLog().contains(QStringLiteral("\tAlarm.wav\n")) &&
               dsp2.soundLog().contains(QStringLiteral("\tAlarm.wav\n"));
    })) << "the alarm did not sound on both: "
        << dsp1.soundLog().toStdString() << " / " << dsp2.soundLog().toStdString() << "\n"
        << logs();
    EXPECT_EQ(count(QStringLiteral("select count(*) from HandlerList where Handler = 1 and Event = 1")), 0);

    // DSP1 takes it; the server executes the taking's request.
    QFile(sig + QStringLiteral("/first")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] {
        return count(QStringLiteral("select count(*) from ObjCombo where WSA = 'DSP1'")) == 1;
    })) << logs();
    // DSP2 presses F2 on the same row and declines to take it over: nothing of it is written.
    QFile(sig + QStringLiteral("/second")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitFor([&] {
        return dsp2.dialogLog().contains(QStringLiteral("Сообщение уже обрабатывается"));
    })) << logs();
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo where WSA = 'DSP1'")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList where WS = 'DSP2'")), 0);

    // DSP1 closes it; the server's loop closes it once.
    QFile(sig + QStringLiteral("/close")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitFor([&] {
        return count(QStringLiteral("select count(*) from ObjCombo where ObjRef = %1").arg(obj)) == 0 &&
               count(QStringLiteral("select count(*) from QueryList")) == 0;
    })) << logs();
    EXPECT_EQ(
        count(QStringLiteral("select count(*) from Ce where ObjRef = %1 and TypeEventRef = 1").arg(obj)), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Re where ObjRef = %1").arg(obj)), 0);
    QFile(sig + QStringLiteral("/end")).open(QIODevice::WriteOnly);
    EXPECT_EQ(dsp1.proc.state(), QProcess::Running) << logs();
    EXPECT_EQ(dsp2.proc.state(), QProcess::Running) << logs();
    EXPECT_EQ(server.proc.state(), QProcess::Running) << logs();
}
