/*
 * Makes the checks a program needs at the top of main() and builds its help and version texts.
 * startProgram() reads the raw argv first, so help and version are answered before any environment
 * variable is touched; then it refuses stray arguments, rewrites relative paths and tests the
 * named folders. The rewritten values go back into the process environment, which is the state
 * that configurationFolder() and later readers share. The call therefore belongs before the first
 * change of the current folder and before other threads use the environment.
 */
#include "common/ProgramStart.h"

#include "platform/sys/Clock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifndef STATION_VERSION
// Must be a quoted string literal when the build defines it, because versionText() hands it to
// QStringLiteral, which takes nothing else.
#define STATION_VERSION "0"
#endif

extern char **environ;

namespace station
{

// A const at namespace scope is local to its source file by default; the extern declarations in
// the included header are what make these constants visible to other files. They hold only
// literals, so they are ready before any dynamic initialization copies them.
const EnvironmentDoc EnvHome{"STATION_HOME",
                             "папка программы (в автоматическом режиме сервера - папка станции); "
                             "без неё - папка исполняемого файла"};
const EnvironmentDoc EnvConfigDir{"STATION_CONFIG_DIR",
                                  "папка конфигурации компьютера (registry.ini, engine.ini, "
                                  "table-password); без неё - ~/.config/vesk-station"};
const EnvironmentDoc EnvRuntimeDir{"STATION_RUNTIME_DIR",
                                   "папка блокировок одного экземпляра и каналов остановки; без неё - "
                                   "$XDG_RUNTIME_DIR/vesk-station-<uid>"};
const EnvironmentDoc EnvTablePassword{"STATION_TABLE_PASSWORD", "пароль таблиц; без неё (или пустой) - файл "
                                                                "table-password папки конфигурации"};
const EnvironmentDoc EnvDialogScript{"STATION_DIALOG_SCRIPT",
                                     "файл сценария ответов на окна сообщений и окно запуска (без "
                                     "дисплея, QT_QPA_PLATFORM=offscreen, без сценария окно, "
                                     "ждущее ответа, завершает программу с кодом 3)"};
const EnvironmentDoc EnvDialogLog{"STATION_DIALOG_LOG",
                                  "файл, в который дописывается каждое окно сообщения (заголовок<TAB>текст)"};
const EnvironmentDoc EnvUiScript{"STATION_UI_SCRIPT", "файл сценария действий в окнах программы (тесты)"};
const EnvironmentDoc EnvReportDir{"STATION_REPORT_DIR",
                                  "папка, куда отчёты пишутся файлами PDF и TXT вместо просмотра"};
const EnvironmentDoc EnvKeyboardLayouts{"STATION_KEYBOARD_LAYOUTS",
                                        "раскладки клавиатуры через запятую; без неё - ru,uk,en"};
// The name is a pattern for the help text, not a variable to look up;
// makeEnvironmentPathsAbsolute() finds the real ones by matching digits after STATION_COM.
const EnvironmentDoc EnvComPorts{"STATION_COM<n>",
                                 "устройство порта COM<n>; без неё - из registry.ini, иначе /dev/ttyS<n-1>"};
const EnvironmentDoc EnvQtPlatform{"QT_QPA_PLATFORM", "offscreen - без дисплея"};

const ExitCodeDoc ExitOkDoc{ExitOk, "нормальное завершение"};
const ExitCodeDoc ExitStartFailedDoc{ExitStartFailed,
                                     "запуск не удался (причина - строкой в стандартном потоке ошибок)"};
const ExitCodeDoc ExitUsageDoc{ExitUsage, "неизвестный аргумент командной строки"};
const ExitCodeDoc ExitUnansweredBoxDoc{ExitUnansweredBox,
                                       "окно ждало ответа, а ответить некому (offscreen без "
                                       "STATION_DIALOG_SCRIPT)"};

namespace
{

// Writes UTF-8 whatever the locale is, and flushes so that the text is out before the caller
// returns its exit code.
void writeOut(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

bool isHelp(const char *arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool isVersion(const char *arg)
{
    return std::strcmp(arg, "--version") == 0;
}

} // namespace

QString versionText(const QString &program)
{
    return program + QStringLiteral(" ") + QStringLiteral(STATION_VERSION) +
           QStringLiteral(" (программы станции Vesk)\n");
}

// For a program "tool" with usage {"", "-x"} the lines are "tool", "tool -x" and then the fixed
// "tool --help | --version". The notes and environment parts vanish when empty; the heading of the
// exit codes stays.
QString helpText(const ProgramDoc &doc)
{
    QString t = doc.name + QStringLiteral(" - ") + doc.summary + QStringLiteral("\n\nИспользование:\n");
    for (const QString &u : doc.usage)
        t += QStringLiteral("  ") + doc.name + (u.isEmpty() ? QString() : QStringLiteral(" ") + u) +
             QLatin1Char('\n');
    t += QStringLiteral("  ") + doc.name + QStringLiteral(" --help | --version\n");
    if (!doc.notes.isEmpty())
        t += QLatin1Char('\n');
    for (const QString &n : doc.notes)
        t += n + QLatin1Char('\n');
    if (!doc.environment.empty()) {
        t +=
            QStringLiteral("\nПеременные окружения (относительные пути берутся от текущей папки запуска):\n");
        // Both strings go into one arg() call, which fills %1 and %2 in a single pass. Chained
        // calls would also replace a "%1" that happens to stand inside a name or meaning.
        for (const EnvironmentDoc &e : doc.environment)
            t += QStringLiteral("  %1\n      %2\n")
                     .arg(QString::fromLatin1(e.name), QString::fromUtf8(e.meaning));
    }
    t += QStringLiteral("\nКоды завершения:\n");
    for (const ExitCodeDoc &c : doc.exitCodes)
        t += QStringLiteral("  %1  %2\n").arg(c.code).arg(QString::fromUtf8(c.meaning));
    return t;
}

// A new variable that holds a path must be added here, or its relative value will follow later
// changes of the current folder. Variables with other contents, such as STATION_TABLE_PASSWORD,
// must stay out: a folder would be put before their value.
QStringList pathVariables()
{
    return {QStringLiteral("STATION_HOME"),        QStringLiteral("STATION_CONFIG_DIR"),
            QStringLiteral("STATION_RUNTIME_DIR"), QStringLiteral("STATION_DIALOG_SCRIPT"),
            QStringLiteral("STATION_DIALOG_LOG"),  QStringLiteral("STATION_UI_SCRIPT"),
            QStringLiteral("STATION_SOUND_LOG"),   QStringLiteral("STATION_REPORT_DIR")};
}

void makeEnvironmentPathsAbsolute()
{
    QStringList names = pathVariables();
    // The serial devices given for the COM numbers (STATION_COM1=/tmp/vesk-sg).
    static const QRegularExpression com(QStringLiteral("^STATION_COM[0-9]+$"));
    // This loop only collects names. The values change in the next loop, because qputenv may move
    // the environ array being walked here.
    for (char **e = environ; e && *e; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (com.match(name).hasMatch())
            names << name;
    }
    const QDir here = QDir::current();
    for (const QString &name : names) {
        const QByteArray key = name.toLatin1();
        const QString value = qEnvironmentVariable(key.constData());
        // An empty value stays empty, since readers such as configurationFolder() take it as not
        // set; made absolute, it would turn into the start folder.
        if (value.isEmpty() || QDir::isAbsolutePath(value))
            continue;
        // Started in /opt/st, the value "../cfg" becomes "/opt/st/../cfg" and is cleaned to
        // "/opt/cfg". The cleaning works on the text alone and does not resolve symbolic links.
        const QString absolute = QDir::cleanPath(here.absoluteFilePath(value));
        qputenv(key.constData(), QFile::encodeName(absolute));
    }
}

QString configurationFolder()
{
    const QString dir = qEnvironmentVariable("STATION_CONFIG_DIR");
    if (!dir.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vesk-station");
}

std::optional<int> startProgram(int argc, char **argv, const ProgramDoc &doc)
{
    ::umask(077);
    // Help and version win wherever they stand, so "tool bad --help" prints the help and refuses
    // nothing. Whatever follows "--" is not searched.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (isHelp(argv[i])) {
            writeOut(stdout, helpText(doc));
            return ExitOk;
        }
        if (isVersion(argv[i])) {
            writeOut(stdout, versionText(doc.name));
            return ExitOk;
        }
    }
    // A lone "--" also counts here: it ended the search above, but argc is 2, so it is refused
    // like any other argument.
    if (doc.arguments == ProgramDoc::Arguments::None && argc > 1) {
        QStringList rest;
        for (int i = 1; i < argc; ++i)
            rest << QString::fromLocal8Bit(argv[i]);
        if (auto code = refuseArguments(rest, doc.name))
            return code;
    }
    makeEnvironmentPathsAbsolute();
    sys::Clock::readTimeZoneOnce();
    const auto missing = [&](const QString &what, const QString &folder) {
        writeOut(stderr, QStringLiteral("%1: %2 \"%3\" не найдена; запуск прекращён (справка: %1 --help)\n")
                             .arg(doc.name, what, folder));
        return std::optional<int>(ExitStartFailed);
    };
    // Read after the paths were rewritten, so the message shows the absolute folder. An unset
    // variable passes, and a plain file under that name fails as a missing folder does.
    const QString config = qEnvironmentVariable("STATION_CONFIG_DIR");
    if (doc.needsConfigFolder && !config.isEmpty() && !QFileInfo(config).isDir())
        return missing(QStringLiteral("папка конфигурации STATION_CONFIG_DIR"), config);
    const QString home = qEnvironmentVariable("STATION_HOME");
    if (doc.needsHomeFolder && !home.isEmpty() && !QFileInfo(home).isDir())
        return missing(QStringLiteral("папка программы STATION_HOME"), home);
    return std::nullopt;
}

std::optional<int> refuseArguments(const QStringList &arguments, const QString &program)
{
    if (arguments.isEmpty())
        return std::nullopt;
    writeOut(stderr, QStringLiteral("%1: неизвестный аргумент \"%2\" (справка: %1 --help)\n")
                         .arg(program, arguments.first()));
    return ExitUsage;
}

} // namespace station
