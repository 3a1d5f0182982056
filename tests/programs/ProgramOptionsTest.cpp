// Every built program as a process: --help and --version without starting anything, and bad input
// (an unknown argument, a missing folder, a missing script, a box nobody can answer) ending with
// one line on standard error, a non-zero exit code and nothing written.
#include "ProgramRun.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using programs::Outcome;

namespace
{

const char *const AllPrograms[] = {"Halvorne", "WorkStation", "Sorvane",
                                   "Quillon",  "Quillon600",  "station-folder",
                                   "rar",      "SMS",         "quillon_centraltype"};

// A folder in which a run may do nothing but what it is asked: the places a program could write
// to are under it and named, but not there.
struct Sandbox {
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = programs::sandboxEnvironment(dir.path());
        e.insert(QStringLiteral("STATION_HOME"), path(QStringLiteral("home")));
        e.insert(QStringLiteral("STATION_CONFIG_DIR"), path(QStringLiteral("config")));
        e.insert(QStringLiteral("STATION_RUNTIME_DIR"), path(QStringLiteral("run")));
        return e;
    }
    Sandbox()
    {
        // The folder the program starts in, and the session's runtime folder that the window
        // library looks at.
        QDir().mkpath(path(QStringLiteral("cwd")));
        QDir().mkpath(path(QStringLiteral("xdg-runtime")));
        QFile::setPermissions(path(QStringLiteral("xdg-runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString cwd() const { return path(QStringLiteral("cwd")); }
};

} // namespace

TEST(ProgramOptions, HelpAndVersionAnswerWithoutADisplayAndCreateNothing)
{
    for (const char *name : AllPrograms) {
        const QString program = QString::fromLatin1(name);
        for (const char *option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(name) + " " + option);
            Sandbox box;
            const QStringList before = programs::treeOf(box.dir.path());
            const Outcome r = programs::runProgram(testsupport::program(program),
                                                   {QString::fromLatin1(option)}, box.env(), box.cwd());
            ASSERT_TRUE(r.finished) << r.err.toStdString();
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(programs::treeOf(box.dir.path()), before) << "the run created files";
            if (QLatin1String(option) == QLatin1String("--version")) {
                EXPECT_TRUE(r.out.startsWith(program + QLatin1Char(' '))) << r.out.toStdString();
                continue;
            }
            EXPECT_TRUE(r.out.startsWith(program + QStringLiteral(" - "))) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(QStringLiteral("Использование:")));
            EXPECT_TRUE(r.out.contains(QStringLiteral("Коды завершения:")));
            EXPECT_TRUE(r.out.contains(QStringLiteral("  0  ")));
            if (program != QLatin1String("rar") && program != QLatin1String("quillon_centraltype")) {
                EXPECT_TRUE(r.out.contains(QStringLiteral("STATION_CONFIG_DIR"))) << r.out.toStdString();
            }
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        }
    }
}

TEST(ProgramOptions, BadInputEndsWithOneLineAndWritesNothing)
{
    struct Case {
        const char *program;
        QStringList args;
        const char *variable; // set to a path under the sandbox that does not exist ("" none)
        int exitCode;
        const char *says; // in the program's one line on standard error
    } const cases[] = {
        {"Halvorne", {"--bogus"}, "", 2, "неизвестный аргумент \"--bogus\""},
        {"WorkStation", {"--bogus"}, "", 2, "неизвестный аргумент"},
        {"Sorvane", {"extra"}, "", 2, "неизвестный аргумент \"extra\""},
        {"Quillon", {"--bogus"}, "", 2, "неизвестный аргумент"},
        {"Quillon600", {"--bogus"}, "", 2, "неизвестный аргумент"},
        {"SMS", {"--bogus"}, "", 2, "неизвестный аргумент"},
        {"station-folder", {"--bogus"}, "", 2, "неизвестный параметр \"--bogus\""},
        {"station-folder", {}, "", 2, "нужен один аргумент"},
        {"station-folder", {"--add-operator", "x"}, "", 2, "нужно аргументов - 3"},
        {"station-folder", {"--set-master-password"}, "", 2, "нужно аргументов - 1"},
        {"quillon_centraltype", {}, "", 2, "нужен один аргумент"},
        // Wrong paths.
        {"station-folder", {"no/such/place/station"}, "", 1, "ничего не создано"},
        {"station-folder", {"--workstation", "no/such/place/ws"}, "", 1, "ничего не создано"},
        {"station-folder", {"--add-operator", ".", "Иванов", "4"}, "", 1, "не папка станции"},
        {"station-folder", {"--demo-object", "."}, "", 1, "не папка станции"},
        {"station-folder", {"--set-master-password", "."}, "", 1, "не папка станции"},
        {"Halvorne", {}, "STATION_HOME", 1, "папка программы STATION_HOME"},
        {"SMS", {}, "STATION_HOME", 1, "папка программы STATION_HOME"},
        {"WorkStation", {}, "STATION_HOME", 1, "папка программы STATION_HOME"},
        // A missing configuration.
        {"WorkStation", {}, "STATION_CONFIG_DIR", 1, "папка конфигурации STATION_CONFIG_DIR"},
        {"Sorvane", {}, "STATION_CONFIG_DIR", 1, "папка конфигурации STATION_CONFIG_DIR"},
        // A dialog script that is not there.
        {"WorkStation", {}, "STATION_DIALOG_SCRIPT", 1, "файл сценария STATION_DIALOG_SCRIPT"},
        {"Halvorne", {}, "STATION_DIALOG_SCRIPT", 1, "файл сценария STATION_DIALOG_SCRIPT"},
    };
    for (const Case &c : cases) {
        const QString program = QString::fromLatin1(c.program);
        SCOPED_TRACE(std::string(c.program) + " " + c.args.join(' ').toStdString() + " " + c.variable);
        Sandbox box;
        // The folders the program may read exist, except the one the case names.
        QDir().mkpath(box.path(QStringLiteral("home")));
        QDir().mkpath(box.path(QStringLiteral("config")));
        QDir().mkpath(box.path(QStringLiteral("run")));
        QFile::setPermissions(box.path(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (*c.variable)
            env.insert(QString::fromLatin1(c.variable), box.path(QStringLiteral("missing/thing")));
        const QStringList before = programs::treeOf(box.dir.path());
        const Outcome r = programs::runProgram(testsupport::program(program), c.args, env, box.cwd());
        ASSERT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        const QStringList lines = r.ownErrorLines(program);
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines.first().contains(QString::fromUtf8(c.says))) << lines.first().toStdString();
        EXPECT_EQ(programs::treeOf(box.dir.path()), before) << "the run created files";
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST(ProgramOptions, OffscreenWithoutAScriptTheStartDialogEndsTheProgram)
{
    // The workstation's and the server's start dialogs need an answer; without a display and a
    // script nobody can give one: the program names the window and ends instead of waiting.
    Sandbox box;
    for (const char *folder : {"home", "config", "run", "station"})
        QDir().mkpath(box.path(QString::fromLatin1(folder)));
    QFile::setPermissions(box.path(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = box.env();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A station without a table password for the server.
    const Outcome made = programs::runProgram(testsupport::program(QStringLiteral("station-folder")),
                                              {box.path(QStringLiteral("station"))}, env, box.cwd());
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    struct Case {
        const char *program;
        const char *home;
        const char *window; // named in the last line
    } const cases[] = {
        {"WorkStation", "home", "окно \"Запуск \"АРМ диспетчера Orvel\"\""},
        {"Sorvane", "home", "окно \"Запуск \"АРМ диспетчера Orvel\"\""},
        {"Halvorne", "station", "Сервер извещений (Вер."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const QString program = QString::fromLatin1(c.program);
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("STATION_HOME"), box.path(QString::fromLatin1(c.home)));
        const Outcome r = programs::runProgram(testsupport::program(program), {}, e, box.cwd(), {}, 90000);
        ASSERT_TRUE(r.finished) << "still waiting for an answer: " << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
        const QStringList lines = r.ownErrorLines(program);
        ASSERT_FALSE(lines.isEmpty()) << r.err.toStdString();
        EXPECT_TRUE(lines.last().contains(QString::fromUtf8(c.window))) << lines.last().toStdString();
        EXPECT_TRUE(lines.last().contains(QStringLiteral("ждёт ответа"))) << lines.last().toStdString();
    }
}

TEST(ProgramOptions, AWorkstationThatFindsNoServerFailsWithTheReason)
{
    // A configuration without the server's folders (no network folder, no server alias): the start
    // dialog's local mode finds no shared tables. That is a failed start, not a cancel.
    Sandbox box;
    for (const char *folder : {"home", "config", "run"})
        QDir().mkpath(box.path(QString::fromLatin1(folder)));
    QFile::setPermissions(box.path(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile script(box.path(QStringLiteral("start.script")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("choose Локальный режим\nauto-ok\n");
    script.close();
    QProcessEnvironment env = box.env();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Relative paths, taken from the folder the program starts in.
    env.insert(QStringLiteral("STATION_HOME"), QStringLiteral("../home"));
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), QStringLiteral("../config"));
    env.insert(QStringLiteral("STATION_RUNTIME_DIR"), QStringLiteral("../run"));
    env.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), QStringLiteral("../start.script"));
    env.insert(QStringLiteral("STATION_DIALOG_LOG"), QStringLiteral("../dialogs.log"));
    for (const char *name : {"WorkStation", "Sorvane"}) {
        SCOPED_TRACE(name);
        const QString program = QString::fromLatin1(name);
        const Outcome r = programs::runProgram(testsupport::program(program), {}, env, box.cwd());
        ASSERT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QStringList lines = r.ownErrorLines(program);
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_EQ(lines.first(),
                  program + QStringLiteral(": запуск не удался: Приложение \"Сервер извещений\" "
                                           "не выполняется."));
    }
    // The box went to the log named relative to the start folder.
    QFile log(box.path(QStringLiteral("dialogs.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(log.readAll())
            .contains(QStringLiteral("Завершение работы\tПриложение \"Сервер извещений\" не выполняется.")));
    EXPECT_FALSE(QFileInfo::exists(box.cwd() + QStringLiteral("/dialogs.log")));
}
