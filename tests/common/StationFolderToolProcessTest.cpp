// The station-folder tool run as a process: a folder built from the command line, an operator added
// with the password on standard input, and the master password replaced the same way.
#include "common/Password.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "support/Paths.h"
#include "support/TempStation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using testsupport::TempStation;

// The tool runs twice on one folder, then once without arguments, and at last a table of the new
// folder is opened in this process with the password the tool was given.
TEST(StationFolderTool, BuildsAFolderFromTheCommandLine)
{
    const QString program = testsupport::program("station-folder");
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "station-folder is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath("station");
    // The second pass meets the folder the first one built, so exit code 0 there means that a
    // repeated run on an existing station folder is accepted.
    for (int run = 0; run < 2; ++run) {
        QProcess p;
        // setProcessEnvironment replaces the whole environment, so the copy starts from the
        // system's; the child would otherwise lose its search paths.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("STATION_TABLE_PASSWORD", "Пароль-7");
        p.setProcessEnvironment(env);
        p.start(program, {root});
        // False means the tool did not start or ran past 60 seconds; the exit status and code
        // below would then say nothing.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // A missing folder argument gives exit code 2, kept apart from the 1 that the other tests
    // expect for refused data.
    QProcess bad;
    bad.start(program, {});
    ASSERT_TRUE(bad.waitForFinished(60000));
    EXPECT_EQ(bad.exitCode(), 2);

    // The variable above reached only the child process. This process needs the password in its
    // own session before the table is opened, and clears it at the end so that later tests do not
    // inherit it.
    db::Session::instance().setTablePassword("Пароль-7");
    auto vesk = db::Database::openFolder(QDir(root).filePath("VeskDB"));
    db::Table t(vesk, "Events");
    EXPECT_NO_THROW(t.open());
    db::Session::instance().clearTablePassword();
}

// exitCode is the tool's own code after a normal exit, -2 after a crash and -1 when the run did
// not start or finish in time. No case expects a negative value, so both failures show up in the
// comparison.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

// Two passwords travel separately: the table password in the environment, the operator's on
// standard input. args follow the folder on the command line, so a case can leave one out.
ToolRun runAddOperator(const QString &root, const QStringList &args, const QByteArray &input)
{
    ToolRun r;
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QString::fromUtf8(TempStation::DefaultPassword));
    p.setProcessEnvironment(env);
    p.start(testsupport::program(QStringLiteral("station-folder")),
            QStringList{QStringLiteral("--add-operator"), root} + args);
    p.write(input);
    // The channel closes once the buffered input is written, which gives the tool an end of input.
    // With empty input it meets that end at once instead of waiting for a line.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(AddOperator, FromTheCommandLineWithThePasswordOnStandardInput)
{
    if (!QFileInfo::exists(testsupport::program(QStringLiteral("station-folder"))))
        GTEST_SKIP() << "station-folder is not built";
    TempStation station;
    // The password holds spaces and ends in a newline. The check below passes only if the spaces
    // were kept and the newline was not taken as part of it.
    const ToolRun ok = runAddOperator(station.root(), {QStringLiteral("Иванов"), QStringLiteral("4")},
                                      QByteArray("пароль с пробелом\n"));
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    auto vesk = station.vesk();
    const QString stored = vesk->scalar(QStringLiteral("select Password from VeskUsers")).toString();
    EXPECT_TRUE(station::checkPassword(stored, QStringLiteral("пароль с пробелом")));

    // Except for the first case the name is a new one, so the refusal must come from the level or
    // the password and not from a name already taken. Code 1 is refused data, 2 an incomplete
    // command line.
    struct Case {
        const char *why;
        QStringList args;
        QByteArray input;
        int exitCode;
    } cases[] = {
        {"existing name", {QStringLiteral("Иванов"), QStringLiteral("2")}, "x\n", 1},
        {"level outside 1-4", {QStringLiteral("Петров"), QStringLiteral("7")}, "x\n", 1},
        {"level not a number", {QStringLiteral("Петров"), QStringLiteral("два")}, "x\n", 1},
        {"empty password", {QStringLiteral("Петров"), QStringLiteral("2")}, "\n", 1},
        {"no password at all", {QStringLiteral("Петров"), QStringLiteral("2")}, "", 1},
        {"missing level", {QStringLiteral("Петров")}, "x\n", 2},
    };
    for (const auto &c : cases) {
        const ToolRun r = runAddOperator(station.root(), c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.why << ": " << r.err.toStdString();
        if (c.exitCode == 1) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("Ничего не записано")))
                << c.why << ": " << r.err.toStdString();
        }
        // The one row is the operator added above; a refused run that still wrote its row would
        // make it 2.
        EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from VeskUsers")).toInt(), 1) << c.why;
    }
    // The arguments and the password are good here, so only the empty folder can cause the
    // refusal.
    QTemporaryDir notAStation;
    const ToolRun missing =
        runAddOperator(notAStation.path(), {QStringLiteral("Петров"), QStringLiteral("2")}, "x\n");
    EXPECT_EQ(missing.exitCode, 1);
}

TEST(SetMasterPassword, ReplacesTheConfigurationsHashFromStandardInput)
{
    if (!QFileInfo::exists(testsupport::program(QStringLiteral("station-folder"))))
        GTEST_SKIP() << "station-folder is not built";
    TempStation station;
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString file = config.filePath(QStringLiteral("master-password"));
    // STATION_CONFIG_DIR points at the temporary folder, so the runs write there and leave the
    // user's real configuration alone. Standard error is read even after a timeout, when exitCode
    // stays -1.
    auto run = [&](const QString &root, const QByteArray &input) {
        ToolRun r;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QString::fromUtf8(TempStation::DefaultPassword));
        env.insert(QStringLiteral("STATION_CONFIG_DIR"), config.path());
        p.setProcessEnvironment(env);
        p.start(testsupport::program(QStringLiteral("station-folder")),
                {QStringLiteral("--set-master-password"), root});
        p.write(input);
        p.closeWriteChannel();
        if (p.waitForFinished(60000))
            r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    };
    // Reads the file anew on each call. A missing file gives an empty array, so a removed or
    // emptied file also differs from the first content.
    auto stored = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    const ToolRun set = run(station.root(), QByteArray("новый мастер\n"));
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    const QByteArray first = stored();
    EXPECT_TRUE(station::checkPassword(QString::fromLatin1(first.trimmed()), QStringLiteral("новый мастер")));
    // A second password must fail, or a check that accepts everything would pass the line before.
    EXPECT_FALSE(station::checkPassword(QString::fromLatin1(first.trimmed()), QStringLiteral("Лимбор")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QTemporaryDir notAStation;
    struct Case {
        const char *why;
        QString root;
        QByteArray input;
        int exitCode;
    } const cases[] = {
        {"empty line", station.root(), "\n", 1},
        {"nothing on standard input", station.root(), "", 1},
        {"not a station folder", notAStation.path(), "другой\n", 1},
    };
    for (const Case &c : cases) {
        const ToolRun r = run(c.root, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.why << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << c.why;
        EXPECT_EQ(stored(), first) << c.why << ": nothing is written";
    }
    // Another station's configuration (a table password that does not open this station) writes
    // nothing either.
    QProcess p;
    // Built by hand because run() passes the station's own table password each time.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QStringLiteral("чужой"));
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), config.path());
    p.setProcessEnvironment(env);
    p.start(testsupport::program(QStringLiteral("station-folder")),
            {QStringLiteral("--set-master-password"), station.root()});
    p.write("другой\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(stored(), first);
}

} // namespace
