// The real Quillon and Quillon600 programs started as processes, offscreen, with the dialog script.
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/QuitChannel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

class QuillonProcess
{
public:
    explicit QuillonProcess(const QString &program)
    {
        home_.setAutoRemove(true);
        QFile::copy(testsupport::program(QStringLiteral("CentralType.db")),
                    QDir(home_.path()).filePath(QStringLiteral("CentralType.db")));
        QFile script(QDir(config_.path()).filePath(QStringLiteral("script.txt")));
        script.open(QIODevice::WriteOnly);
        script.write("auto-ok\n");
        script.close();
        log_ = QDir(config_.path()).filePath(QStringLiteral("dialogs.log"));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("STATION_HOME"), home_.path());
        e.insert(QStringLiteral("STATION_CONFIG_DIR"), config_.path());
        e.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtime());
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script.fileName());
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), log_);
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(testsupport::program(program), {});
    }
    ~QuillonProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // The runtime folder this test shares with the program (quit sockets).
    static QString runtime()
    {
        static QTemporaryDir dir;
        return dir.path();
    }
    QString listenerPath() const
    {
        return QDir(runtime()).filePath(QStringLiteral("TA_Form.%1").arg(proc.processId()));
    }
    QString dialogLog() const
    {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcess proc;

private:
    QTemporaryDir home_, config_;
    QString log_;
};

} // namespace

TEST(QuillonProcess, BothBuildsStartAndEndOnTheServersQuitRequest)
{
    qputenv("STATION_RUNTIME_DIR", QuillonProcess::runtime().toUtf8());
    for (const char *name : {"Quillon", "Quillon600"}) {
        SCOPED_TRACE(name);
        QuillonProcess q(QString::fromLatin1(name));
        ASSERT_TRUE(q.proc.waitForStarted(10000));
        // The main window listens once the windows are created.
        ASSERT_TRUE(testsupport::pollUntil([&] { return QFile::exists(q.listenerPath()); }, 30000));
        int left = -1;
        EXPECT_EQ(sys::postQuitToAll(QStringLiteral("TA_Form"), 20000, &left), 1);
        EXPECT_EQ(left, 0);
        ASSERT_TRUE(q.proc.state() == QProcess::NotRunning || q.proc.waitForFinished(20000));
        EXPECT_EQ(q.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(q.proc.exitCode(), 0);
        EXPECT_EQ(q.dialogLog(), QString()) << "no close question";
    }
    qunsetenv("STATION_RUNTIME_DIR");
}

TEST(QuillonProcess, TheBuildInstallsTheStandaloneTypeTable)
{
    const QString file = testsupport::program(QStringLiteral("CentralType.db"));
    ASSERT_TRUE(QFile::exists(file));
    auto database = db::Database::openFile(file, false);
    db::Query q(database, QStringLiteral("SELECT TypeID, NameCentral FROM CentralType ORDER BY TypeID"));
    q.open();
    QStringList rows;
    for (q.first(); !q.eof(); q.next())
        rows << QStringLiteral("%1 %2")
                    .arg(q.integer(QStringLiteral("TypeID")))
                    .arg(q.text(QStringLiteral("NameCentral")));
    EXPECT_EQ(rows, (QStringList{"1 ППК проводной", "100 ППК GSM", "200 ППК GSM/GPRS"}));
}
