// The installation: cmake --install into a temporary prefix, then the installed server started as
// its systemd unit starts it (the unit's environment and command lines, not systemd itself), an
// alarm raised on a receiver line, and the stop by SIGTERM.
#include "server/ReceiverPty.h"
#include "support/Poll.h"

#include "platform/db/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace receivertest;

namespace
{

// The [Service] section of a unit file: its environment and its command lines.
struct Unit {
    // A list, because the Environment key may occur on several lines, each giving one variable.
    // The order of the file is kept.
    QList<QPair<QString, QString>> environment;
    QStringList startPre;
    QString start;
    QMap<QString, QString> values; // every other key: its last value
};

// Reads the plain form of a unit file: one assignment on each line, with no line continuations and
// no quotes removed. If the file cannot be opened the result is an empty Unit, so callers notice
// it by the empty start command.
Unit readUnit(const QString &path)
{
    Unit unit;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return unit;
    bool service = false;
    for (const QString &raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Every section header sets the flag anew, so keys of [Unit] or [Install] are skipped
            // wherever those sections stand.
            service = line == QLatin1String("[Service]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!service || eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("Environment")) {
            // The value holds a second assignment, split at its first equals sign.
            // Environment=STATION_AUTOMATIC=1 becomes the pair STATION_AUTOMATIC and 1, and
            // further equals signs stay in the value.
            const qsizetype inner = value.indexOf(QLatin1Char('='));
            unit.environment.append({value.left(inner), value.mid(inner + 1)});
        } else if (key == QLatin1String("ExecStartPre")) {
            unit.startPre << value;
        } else if (key == QLatin1String("ExecStart")) {
            unit.start = value;
        } else {
            unit.values.insert(key, value);
        }
    }
    return unit;
}

// Runs a program to its end and returns its standard output and error in one text. The code is the
// exit code, or -1 if the program did not start, crashed or took longer than 120 seconds. With an
// empty env it inherits the environment of the test.
QString runCommand(const QString &program, const QStringList &args, int *code,
                   const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
        // still runs.
        p.waitForFinished(5000);
        *code = -1;
    } else {
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return QString::fromUtf8(p.readAll());
}

// Installs once for the whole suite into a temporary prefix that all tests share, so a test must
// not change what lies there.
class Installed : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prefix_ = new QTemporaryDir;
        int code = 0;
        const QString log = runCommand(QStringLiteral(STATION_CMAKE),
                                       {QStringLiteral("--install"), QStringLiteral(STATION_BUILD_DIR),
                                        QStringLiteral("--prefix"), prefix_->path()},
                                       &code);
        installed_ = code == 0;
        // The log goes to standard error here because SetUp() only knows the flag. It then fails
        // each test with a short message and the test body does not run.
        if (!installed_)
            std::fprintf(stderr, "%s\n", log.toUtf8().constData());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the installed tree from the disk.
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

    static QString path(const QString &relative) { return prefix_->path() + QLatin1Char('/') + relative; }

    static QTemporaryDir *prefix_;
    static bool installed_;
};

QTemporaryDir *Installed::prefix_ = nullptr;
bool Installed::installed_ = false;

} // namespace

TEST_F(Installed, LaysOutProgramsDataUnitAndMenuEntries)
{
    for (const char *program :
         {"bin/Halvorne", "bin/WorkStation", "bin/Sorvane", "bin/Quillon", "bin/Quillon600",
          "bin/station-folder", "libexec/vesk-station/rar", "libexec/vesk-station/SMS"}) {
        const QFileInfo fi(path(QString::fromLatin1(program)));
        EXPECT_TRUE(fi.isFile() && fi.isExecutable()) << program;
    }
    for (const char *file :
         {"share/vesk-station/Alarm.wav", "share/vesk-station/Fire.wav", "share/vesk-station/Trouble.wav",
          "share/vesk-station/Warn.wav", "share/vesk-station/CentralType.db",
          "lib/systemd/system/halvorne.service", "lib/sysusers.d/vesk-station.conf"}) {
        QFile f(path(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        EXPECT_GT(f.size(), 0) << file;
    }
    QFile wave(path(QStringLiteral("share/vesk-station/Alarm.wav")));
    ASSERT_TRUE(wave.open(QIODevice::ReadOnly));
    // A WAV file begins with RIFF, four bytes of length and WAVE, so the first 12 bytes are enough
    // to recognise one.
    const QByteArray head = wave.read(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WAVE"));

    // Each menu entry starts an installed program.
    for (const char *entry : {"WorkStation", "Sorvane", "Quillon", "Quillon600"}) {
        QFile f(path(QStringLiteral("share/applications/%1.desktop").arg(QString::fromLatin1(entry))));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << entry;
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry;
        EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n"))) << entry;
        // The leading line break ties the match to the start of a line, so a TryExec key would not
        // be taken. The capture ends at the first blank, which leaves arguments of the command out
        // of the comparison.
        const auto exec = QRegularExpression(QStringLiteral("\nExec=(\\S+)")).match(text);
        ASSERT_TRUE(exec.hasMatch()) << entry;
        // The full path is compared, so an entry that names the program without the install prefix
        // fails.
        EXPECT_EQ(exec.captured(1), path(QStringLiteral("bin/%1").arg(QString::fromLatin1(entry)))) << entry;
    }

    // The unit: automatic mode without a display, restarted on failure, stopped by SIGTERM,
    // standard error to the journal.
    const Unit unit = readUnit(path(QStringLiteral("lib/systemd/system/halvorne.service")));
    // The whole ExecStart value has to equal the path, so the test also fails if the unit starts
    // to pass arguments.
    EXPECT_EQ(unit.start, path(QStringLiteral("bin/Halvorne")));
    EXPECT_TRUE(unit.environment.contains({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}));
    EXPECT_TRUE(unit.environment.contains({QStringLiteral("STATION_AUTOMATIC"), QStringLiteral("1")}));
    EXPECT_EQ(unit.values.value(QStringLiteral("Restart")), QStringLiteral("on-failure"));
    EXPECT_EQ(unit.values.value(QStringLiteral("KillSignal")), QStringLiteral("SIGTERM"));
    EXPECT_EQ(unit.values.value(QStringLiteral("StandardError")), QStringLiteral("journal"));
    EXPECT_EQ(unit.values.value(QStringLiteral("UMask")), QStringLiteral("0077"));
}

TEST_F(Installed, ServerRunsAsTheUnitStartsItAndStopsInOrderOnSigterm)
{
    const Unit unit = readUnit(path(QStringLiteral("lib/systemd/system/halvorne.service")));
    ASSERT_FALSE(unit.start.isEmpty());

    // The folders systemd would make (StateDirectory and the others), here in a temporary place:
    // each of the unit's folders is mapped to one of ours.
    QTemporaryDir system;
    QMap<QString, QString> mapped;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In a build with the address sanitizer, leaks found at exit would turn the exit code nonzero,
    // while the commands and the server below are expected to return 0. Other builds ignore the
    // variable.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const auto &[key, value] : unit.environment) {
        QString v = value;
        if (key == QLatin1String("STATION_HOME") || key == QLatin1String("STATION_CONFIG_DIR") ||
            key == QLatin1String("STATION_RUNTIME_DIR")) {
            // The unit's absolute path is hung under the temporary folder: /var/lib/x with a
            // folder /tmp/t becomes /tmp/t/var/lib/x. This relies on the leading slash of the
            // value.
            v = system.path() + value;
            mapped.insert(value, v);
            ASSERT_TRUE(QDir().mkpath(v));
            // The mode is set explicitly, because what mkpath() gives depends on the umask of the
            // test run.
            ASSERT_EQ(::chmod(QFile::encodeName(v).constData(), 0700), 0);
        }
        env.insert(key, v);
    }
    // The map is keyed by the folder, so the count also drops below 3 if two of the variables name
    // the same one.
    ASSERT_EQ(mapped.size(), 3) << "the unit names the station, configuration and runtime folders";
    // Splits a command line at blanks and swaps in the temporary folders. Only a word that equals
    // one of the unit's folders is replaced: a folder inside a longer word, as in --home=/folder,
    // would stay as it is.
    auto commandLine = [&mapped](const QString &line) {
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString &w : words)
            if (mapped.contains(w))
                w = mapped.value(w);
        return words;
    };
    const QString home = env.value(QStringLiteral("STATION_HOME"));

    // The unit's preparation (the station folder on the first start), run twice: the second run
    // keeps what is there.
    for (int round = 0; round < 2; ++round)
        for (const QString &pre : unit.startPre) {
            const QStringList words = commandLine(pre);
            int code = 0;
            const QString out = runCommand(words.first(), words.mid(1), &code, env);
            ASSERT_EQ(code, 0) << pre.toStdString() << "\n" << out.toStdString();
        }
    {
        int code = 0;
        // Adds the object whose panel number the alarm below uses. This and the change of ComDB
        // are done before the server starts.
        const QString out = runCommand(path(QStringLiteral("bin/station-folder")),
                                       {QStringLiteral("--demo-object"), home}, &code, env);
        ASSERT_EQ(code, 0) << out.toStdString();
    }
    // The receiver line SG on COM1, a pseudo-terminal.
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    // COM1 is led to the pseudo-terminal by this variable, and the update below gives line SG the
    // number 1. Both have to agree, or the server would not open the test's end of the line.
    env.insert(QStringLiteral("STATION_COM1"), sg.slavePath());
    db::Database::openFolder(home + QStringLiteral("/LocalNetDB"))
        ->exec(QStringLiteral("update ComDB set ComNumber = 1, Enabled = 1, Baud = 9600, DataBits = 8, "
                              "StopBits = 1, Parity = 0 where NetName = 'SG'"));

    const QStringList start = commandLine(unit.start);
    QProcess server;
    QTemporaryDir errDir;
    // Standard error goes to a file, so its text can be read at any moment, also while the server
    // runs, and added to a failure message.
    const QString errFile = errDir.filePath(QStringLiteral("stderr"));
    auto errors = [&errFile] {
        QFile f(errFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // A failed ASSERT returns from the middle of the test. This guard is declared after the server
    // and the folders, so it is destroyed before them and ends the process while its files still
    // exist.
    struct Stopper {
        QProcess &p;
        ~Stopper()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stopper{server};
    server.setProcessEnvironment(env);
    server.setStandardErrorFile(errFile);
    server.start(start.first(), start.mid(1));
    ASSERT_TRUE(server.waitForStarted(10000));
    auto vesk = db::Database::openFolder(home + QStringLiteral("/VeskDB"));
    // A started process is not yet a working server. The test waits until the database shows one
    // station switched on, up to 90 seconds, and then until the receiver line is served.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return vesk->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1;
        },
        90000))
        << errors().toStdString();
    ASSERT_TRUE(sg.waitUntilServed()) << errors().toStdString();

    // The demo alarm: panel 1234, event 13. Acknowledged once stored, recorded at once in the
    // automatic mode.
    EXPECT_EQ(sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1), QByteArray(1, kACK));
    // The acknowledgement only tells that the alarm was stored. The journal entry may come a
    // little later, so the table is polled.
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return vesk->scalar(
                       QStringLiteral("select count(*) from Events where Account = '1234' and Event = '13'"))
                   .toInt() >= 1;
    })) << "the alarm is not in the journal";
    // Gives up the test's own database handle before the server shuts down and makes its backup.
    vesk.reset();

    // The service manager's stop: the ordered shut-down, exit code 0, and its backup made by the
    // installed console archiver although the station folder holds none.
    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(120000));
    // A process that is simply killed by the signal counts as a crash in QProcess. A normal exit
    // therefore shows that the server caught SIGTERM and ended by itself.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << errors().toStdString();
    // The station folder holds no archiver of its own, so the backup checked next cannot have been
    // made by one found there.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/rar")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/db_bckup/resdb1.rar"))) << errors().toStdString();
    EXPECT_FALSE(errors().contains(QStringLiteral("архиватор не найден"))) << errors().toStdString();
}
