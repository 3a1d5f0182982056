// station-folder: creates or completes a station folder, and makes operators (maintenance tool, not a
// station program).
//   station-folder <station root>
//   station-folder --add-operator <station root> <name> <level>   (the password from standard input)
//   station-folder --set-master-password <station root>   (the new master password from standard input)
//   station-folder --demo-object <station root>   (object 1, panel "1234", alarm event "13")
//   station-folder --workstation <program folder>   (a dispatcher workstation's program folder)
//   station-folder --postgres <connection> <station root>   (shared folders on a PostgreSQL server)
//   station-folder --move-to-postgres <connection> <station root>, --move-to-sqlite <station root>
// The table password comes from STATION_TABLE_PASSWORD when it is set and not empty, else from the
// installation's table-password file; without either the folder gets no table password.
#include "DemoObject.h"
#include "Postgres.h"
#include "WorkstationFolder.h"
#include "common/MasterPassword.h"
#include "common/Operators.h"
#include "common/ProgramStart.h"
#include "common/Schema.h"
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{

// The help text is kept by hand: an option added to the table in main needs its usage line here
// too, and a note if it reads standard input or a configuration file.
station::ProgramDoc programDoc()
{
    station::ProgramDoc doc;
    doc.name = QStringLiteral("station-folder");
    doc.summary = QStringLiteral("создаёт или дополняет папку станции, добавляет операторов");
    doc.usage = {QStringLiteral("<папка станции>"),
                 QStringLiteral("--add-operator <папка станции> <имя> <уровень 1-4>"),
                 QStringLiteral("--set-master-password <папка станции>"),
                 QStringLiteral("--demo-object <папка станции>"),
                 QStringLiteral("--workstation <папка программы рабочей станции>"),
                 QStringLiteral("--postgres <подключение> <папка станции>"),
                 QStringLiteral("--move-to-postgres <подключение> <папка станции>"),
                 QStringLiteral("--move-to-sqlite <папка станции>")};
    doc.notes = {
        QStringLiteral("  --add-operator: пароль оператора читается из стандартного ввода (одна строка)."),
        QStringLiteral("  --set-master-password: новый мастер-пароль окна администратора читается из "
                       "стандартного ввода (одна строка) и заменяет файл master-password папки "
                       "конфигурации; пустая строка ничего не меняет."),
        QStringLiteral("  --demo-object: демо-объект 1, ППК \"1234\", событие \"13\" - тревога."),
        QStringLiteral(
            "Пароль таблиц берётся из STATION_TABLE_PASSWORD, а без неё (или пустой) - из файла "
            "table-password папки конфигурации, как его берут сервер и рабочие станции: у станции, чья "
            "конфигурация не в ~/.config/vesk-station, укажите её папку, например "
            "STATION_CONFIG_DIR=demo-station/config."),
        QStringLiteral("  --postgres, --move-to-postgres, --move-to-sqlite: общие папки станции на сервере "
                       "PostgreSQL; <подключение> - строка libpq \"host=... port=... dbname=... user=...\", "
                       "пароль - только в файле pgpass (права 0600) папки конфигурации или в файле из "
                       "PGPASSFILE.")};
    doc.environment = {station::EnvConfigDir, station::EnvTablePassword};
    // Code 1 is what the functions below return when an operation is refused or fails; a malformed
    // command line ends with the usage code from usageError instead.
    doc.exitCodes = {station::ExitOkDoc,
                     {1, "не сделано: причина - строкой в стандартном потоке ошибок, ничего не записано"},
                     station::ExitUsageDoc};
    doc.arguments = station::ProgramDoc::Arguments::Own;
    return doc;
}

// Returns the exit code as well as printing the reason, so main can refuse a command line in a
// single return statement.
int usageError(QTextStream &err, const QString &why)
{
    err << "station-folder: " << why << " (справка: station-folder --help)\n";
    return station::ExitUsage;
}

// The table engine's failure in the system's language.
QString dbFailure(const db::DbError &e)
{
    // There is no default label, so a compiler that checks enum switches can point at a category
    // added later; until it gets a case, it falls through to the general sentence at the end.
    switch (e.category()) {
    case db::ErrorCategory::Password:
        // The configuration folder in use is named because the usual cause is that the tool looked
        // in another installation's folder.
        return QStringLiteral(
                   "таблицы станции защищены паролем, а пароль таблиц не задан или неверен: "
                   "нет STATION_TABLE_PASSWORD, и в папке конфигурации %1 нет подходящего файла "
                   "table-password. Укажите папку конфигурации станции (STATION_CONFIG_DIR=<папка>; "
                   "у демо-станции STATION_CONFIG_DIR=demo-station/config).")
            .arg(station::configurationFolder());
    case db::ErrorCategory::KeyViolation:
        return QStringLiteral("такая запись уже есть.");
    case db::ErrorCategory::RecordLocked:
    case db::ErrorCategory::TableBusy:
        return QStringLiteral("таблица занята другой программой (работает сервер извещений?).");
    case db::ErrorCategory::NotFound:
        return QStringLiteral("таблица или файл базы данных не найдены.");
    case db::ErrorCategory::Io:
        return QStringLiteral("ошибка чтения или записи файла базы данных.");
    // These two carry nothing the user could act on, so they share the general sentence.
    case db::ErrorCategory::Aborted:
    case db::ErrorCategory::General:
        break;
    }
    return QStringLiteral("ошибка базы данных.");
}

// The table password (station::tablePassword); empty when the station has none. nullopt (and the
// reason on `err`) when the installation's file is refused.
std::optional<QString> tablePassword(QTextStream &err)
{
    // The text in why, not the absence of a password, marks a refusal. Having no password at all
    // is a valid state and comes back as an empty string, so callers must test the optional first
    // and then isEmpty().
    QString why;
    const auto password = station::tablePassword(&why);
    if (!why.isEmpty()) {
        err << "station-folder: " << why << '\n';
        return std::nullopt;
    }
    return password.value_or(QString());
}

// One line of standard input without its line end; typed without echo on a terminal.
QString readPasswordLine(QTextStream &err)
{
    // The prompt and the echo handling apply to a terminal only; with a pipe or a redirected file
    // the line is read as it comes, so scripts can supply the password.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        // The prompt goes to the error stream, which keeps standard output for results, and is
        // flushed because no line end follows it.
        err << "Пароль: " << Qt::flush;
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Only the ECHO bit is cleared, in a copy, so the other terminal settings stay in
            // force and saved can restore the original state. TCSAFLUSH also drops input typed
            // before the switch.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    // At end of input the line stays empty, and the caller sees an empty password.
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is moved to a new line here.
        err << '\n';
    }
    // getline removes the line feed only; a line ending in CR LF, such as "abc\r\n", would
    // otherwise leave "abc\r" as the password. Spaces are kept, as they may belong to it.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

// The station's shared folder opened with the installation's table password, the operators' table
// checked open to it (so the configuration folder is the station's); nullptr and the reason on `err`
// otherwise.
std::shared_ptr<db::Database> openStation(const QString &root, QTextStream &err)
{
    const QString vesk = QDir(root).filePath(QString::fromLatin1(schema::VeskFolder));
    // Tested before opening, so a wrong path gets a message with the command that creates a
    // station folder rather than a database error.
    if (!QFile::exists(db::Database::folderDatabaseFile(vesk))) {
        err << "station-folder: " << root << " - не папка станции (нет " << schema::VeskFolder
            << "); сначала: station-folder " << root << '\n';
        return nullptr;
    }
    const auto password = tablePassword(err);
    if (!password)
        return nullptr;
    try {
        // The session must hold the password before openFolder. With no password set the session
        // is left alone, and a protected table is then reported through dbFailure.
        if (!password->isEmpty())
            db::Session::instance().setTablePassword(*password);
        auto database = db::Database::openFolder(vesk);
        // A successful open is not taken as proof that the password fits; this asks for access to
        // the operators' table, and a failure lands in the handlers below.
        database->checkAccess(QString::fromLatin1(station::OperatorTable));
        return database;
    } catch (const db::DbError &e) {
        err << "station-folder: " << dbFailure(e) << '\n';
    } catch (const std::exception &e) {
        err << "station-folder: " << QString::fromUtf8(e.what()) << '\n';
    }
    return nullptr;
}

// Takes the whole argument list of the program: 2 is the station folder, 3 the name, 4 the level.
// The indexes hold because main has already checked that exactly three arguments follow the
// option.
int addOperator(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(args.at(2)).absolutePath();
    const QString name = args.at(3);
    bool numeric = false;
    const int level = args.at(4).toInt(&numeric);
    // The operators' table must be open to the table password before anyone types a password.
    const auto database = openStation(root, err);
    if (!database)
        return 1;
    try {
        const QString typed = readPasswordLine(err);
        // A level that is not a number is passed as 0, which lies outside the documented range
        // 1-4. The password goes on exactly as it was read.
        station::addOperator(*database, name, numeric ? level : 0, typed);
        out << "Оператор " << name << " с уровнем доступа " << level << " добавлен.\n";
        return 0;
    } catch (const station::OperatorError &e) {
        // OperatorError is caught apart from the rest because its own text is shown to the user,
        // with the addition that nothing was written.
        err << "station-folder: " << QString::fromUtf8(e.what()) << " Ничего не записано.\n";
    } catch (const db::DbError &e) {
        err << "station-folder: " << dbFailure(e) << '\n';
    } catch (const std::exception &e) {
        err << "station-folder: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

int setMasterPassword(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    // The database is opened purely as a check and released at once: the master password is stored
    // in the configuration folder, and access to the operators' table shows that this folder
    // belongs to the given station. It also comes before the prompt, so nobody types a password in
    // vain.
    if (!openStation(root, err))
        return 1;
    const QString typed = readPasswordLine(err);
    // End of input also arrives here as an empty line, so a script with nothing to send cannot
    // blank the master password.
    if (typed.isEmpty()) {
        err << "station-folder: пустой мастер-пароль не допускается. Ничего не записано.\n";
        return 1;
    }
    if (!station::setMasterPassword(typed)) {
        err << "station-folder: не удалось записать " << station::masterPasswordFile()
            << ". Мастер-пароль не изменён.\n";
        return 1;
    }
    out << "Мастер-пароль записан в " << station::masterPasswordFile() << ".\n";
    return 0;
}

// Opens the folder itself instead of through openStation, so the operators' table is not probed
// first; the table password is still handed to the session before the folder is opened.
int addDemoObject(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    const QString vesk = QDir(root).filePath(QString::fromLatin1(schema::VeskFolder));
    if (!QFile::exists(db::Database::folderDatabaseFile(vesk))) {
        err << "station-folder: " << root << " - не папка станции (нет " << schema::VeskFolder << ")\n";
        return 1;
    }
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        if (!password->isEmpty())
            db::Session::instance().setTablePassword(*password);
        auto database = db::Database::openFolder(vesk);
        // False means object 1 already exists. That counts as success, so running the command
        // again returns 0 and changes nothing.
        if (stationfolder::addDemoObject(*database))
            out << "Добавлен демо-объект 1: ППК " << stationfolder::DemoPanel << ", событие "
                << stationfolder::DemoAlarmEvent << " - тревога.\n";
        else
            out << "Объект 1 уже есть, ничего не изменено.\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "station-folder: " << dbFailure(e) << '\n';
    } catch (const std::exception &e) {
        err << "station-folder: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

// Joins the password lookup to createWorkstationFolder and turns its exceptions into one line and
// exit code 1. main calls parentExists beforehand; this function does not repeat that test.
int makeWorkstationFolder(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        const QStringList made = createWorkstationFolder(root, *password);
        // The list holds only what this run made; for a folder that was already complete it is
        // empty and the summary reports 0.
        for (const QString &m : made)
            out << "создано " << m << '\n';
        out << "Папка рабочей станции " << root << ": создано " << made.size() << ".\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "station-folder: " << dbFailure(e) << '\n';
    } catch (const std::exception &e) {
        err << "station-folder: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

// The folder to be made must lie in a folder that exists: a mistyped path makes nothing.
bool parentExists(const QString &folder, QTextStream &err)
{
    // For /srv/demo/station, info describes the folder itself and info.absolutePath() is
    // /srv/demo. The folder may already exist, since completing one is allowed, but a plain file
    // in its place is refused.
    const QFileInfo info(QDir(folder).absolutePath());
    if (info.exists() && !info.isDir()) {
        err << "station-folder: " << info.filePath() << " - не папка\n";
        return false;
    }
    // Only the last path component may be new. Without this test mkpath, which creates all the
    // parents it needs, would build a whole tree from a typing error.
    if (!QFileInfo(info.absolutePath()).isDir()) {
        err << "station-folder: папки " << info.absolutePath() << " нет; ничего не создано\n";
        return false;
    }
    return true;
}

} // namespace

// Checks the form of the command line before any work starts: first the known options, then
// unknown ones, and last the bare form with just a station folder. Each path ends in a return with
// the exit code.
int main(int argc, char *argv[])
{
    // A value here means the program is already finished, and it is the exit code; otherwise the
    // run goes on.
    if (const auto end = station::startProgram(argc, argv, programDoc()))
        return *end;
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // value() yields an empty string when there is no argument, where at() would be out of range.
    const QString command = args.value(1);
    // Each entry pairs an option with the exact number of arguments it takes. The branches inside
    // the loop index args on the strength of that number, so the two must change together.
    struct Command {
        const char *option;
        int arguments; // after the option
    } const commands[] = {
        {"--add-operator", 3}, {"--set-master-password", 1}, {"--demo-object", 1},   {"--workstation", 1},
        {"--postgres", 2},     {"--move-to-postgres", 2},    {"--move-to-sqlite", 1}};
    for (const Command &c : commands) {
        if (command != QLatin1String(c.option))
            continue;
        // The 2 stands for the program name and the option: --add-operator needs 5 entries in all,
        // --workstation 3. From here on args.at(2) exists, because no option takes fewer than one
        // argument.
        if (args.size() != 2 + c.arguments)
            return usageError(err, QStringLiteral("%1: нужно аргументов - %2").arg(command).arg(c.arguments));
        if (args.at(2).isEmpty())
            return usageError(err, QStringLiteral("%1: не указана папка").arg(command));
        if (command == QLatin1String("--postgres") || command == QLatin1String("--move-to-postgres") ||
            command == QLatin1String("--move-to-sqlite")) {
            using stationfolder::PgCommand;
            // The enclosing test admits just three options, so the last alternative can only be
            // --move-to-sqlite.
            const PgCommand pg = command == QLatin1String("--postgres")           ? PgCommand::Layout
                                 : command == QLatin1String("--move-to-postgres") ? PgCommand::MoveToPostgres
                                                                                  : PgCommand::MoveToSqlite;
            // mid(2) drops the program name and the option, leaving the arguments in the order
            // typed: connection and folder, or the folder alone for --move-to-sqlite.
            return stationfolder::runPgCommand(pg, args.mid(2), out, err);
        }
        if (command == QLatin1String("--add-operator"))
            return addOperator(args, out, err);
        if (command == QLatin1String("--set-master-password"))
            return setMasterPassword(args.at(2), out, err);
        if (command == QLatin1String("--demo-object"))
            return addDemoObject(args.at(2), out, err);
        // Only --workstation is left at this point. An option added to the table without a branch
        // of its own above would be carried out as --workstation.
        if (!parentExists(args.at(2), err))
            return 1;
        return makeWorkstationFolder(args.at(2), out, err);
    }
    // Anything with a leading dash that matched no option is refused, so a misspelled option does
    // not become the name of a new station folder.
    if (command.startsWith(QLatin1Char('-')))
        return usageError(err, QStringLiteral("неизвестный параметр \"%1\"").arg(command));
    // Covers a call with no arguments, an empty path and surplus arguments, such as an unquoted
    // path containing a space.
    if (args.size() != 2 || command.isEmpty())
        return usageError(err, QStringLiteral("нужен один аргумент - папка станции"));
    // Comes before the password lookup, so a mistyped path is reported first and nothing is
    // created.
    if (!parentExists(command, err))
        return 1;
    const QString root = QDir(command).absolutePath();
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        // An empty password is passed on as it is; the summary below then says that the folder has
        // no table password.
        const station::FolderReport r = station::createStationFolder(root, *password);
        for (const QString &t : r.referenceTablesCreated)
            out << "создана эталонная таблица " << t << '\n';
        for (const QString &t : r.workTablesCopied)
            out << "скопирована рабочая таблица " << t << '\n';
        // The tables kept are only counted, not listed, which lets a repeated run show that
        // existing work tables were left alone.
        out << "Папка станции " << root << ": эталонных таблиц создано " << r.referenceTablesCreated.size()
            << ", рабочих скопировано " << r.workTablesCopied.size() << ", оставлено без изменений "
            << r.workTablesKept.size() << (password->isEmpty() ? ", без пароля таблиц" : ", с паролем таблиц")
            << ".\n";
        return 0;
    } catch (const db::DbError &e) {
        // The database handler stands before the general one, so these failures get the wording of
        // dbFailure instead of the raw exception text.
        err << "station-folder: " << dbFailure(e) << '\n';
    } catch (const std::exception &e) {
        err << "station-folder: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}
