// The start-up check against other programs: a table held open by another process of the station
// (server_child), and the real server over a station that lacks a fatal table.
#include "StartupCheckSupport.h"
#include "support/Paths.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/StartupCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

using testsupport::ServerEnv;
using namespace startupcheck;

namespace
{

// A process of the station that keeps one table open, as a workstation would.
class TableHolder
{
public:
    TableHolder(const ServerEnv &env, const QString &table)
    {
        proc.setProcessEnvironment(env.processEnvironment());
        proc.start(QStringLiteral(SERVER_CHILD_PATH),
                   {QStringLiteral("open"), env.station.veskFolder(), table});
    }
    ~TableHolder() { stop(); }
    bool open() { return proc.waitForReadyRead(20000) && proc.readLine().trimmed() == QByteArray("OPEN"); }
    void stop()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QProcess proc;
};
} // namespace

// Another program holds a table open: it is asked about, never replaced; Cancel ends without a
// change, Retry goes on once the program let go.
TEST(StartupCheck, TableHeldByAnotherProgramIsRetriedNotReplaced)
{
    ServerEnv env;
    addRows(env);
    const QByteArray before = fingerprint(*env.station.vesk(), {});
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retry" : "cancel");
        TableHolder holder(env, QStringLiteral("Groups"));
        ASSERT_TRUE(holder.open());
        ui::ScopedScriptedAnswerer answers;
        answers->press(retry ? ui::Button::Retry : ui::Button::Cancel);
        answers->setOnBox([&](const ui::BoxRecord &) {
            if (retry)
                holder.stop();
        });
        halvorne::StartupCheck check(env.station.root());
        EXPECT_EQ(check.run(), retry);
        ASSERT_EQ(answers->boxes().size(), 1);
        EXPECT_TRUE(
            answers->boxes()[0].text.startsWith(QStringLiteral("Таблица Groups открыта другой программой")));
        EXPECT_EQ(answers->boxes()[0].buttons, ui::Button::Retry | ui::Button::Cancel);
        EXPECT_TRUE(check.replaced().isEmpty());
        EXPECT_FALSE(
            QFileInfo::exists(env.station.veskFolder() + QStringLiteral("/VeskDB.db.before-repair")));
        EXPECT_EQ(fingerprint(*env.station.vesk(), {}), before);
    }
}

// The real server over a station whose registration journal is gone: the fatal box, and the
// program ends before it changes anything.
TEST(StartupCheck, ServerEndsOnAMissingFatalTable)
{
    ServerEnv env;
    env.station.vesk()->dropTable(QStringLiteral("Events"));
    const QByteArray before = fingerprint(*env.station.vesk(), {});
    const QString script = env.configDir() + QStringLiteral("/script.txt"),
                  log = env.configDir() + QStringLiteral("/dialogs.log");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("auto-ok\n");
    }
    QProcess server;
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), log);
    server.setProcessEnvironment(e);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForFinished(60000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(server.exitCode(), 0);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString boxes = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(
        boxes.startsWith(QStringLiteral("Ошибка открытия таблицы\tНе открывается таблица Events. Необходимо "
                                        "перезагрузить компьютеры")))
        << boxes.toStdString();
    EXPECT_EQ(fingerprint(*env.station.vesk(), {}), before);
}
