// station-folder: creates or completes a station folder, and makes operators (maintenance tool, not a
// station program).
//   station-folder <station root>
//   station-folder --add-operator <station root> <name> <level>   (the password from standard input)
//   station-folder --demo-object <station root>   (object 1, panel "1234", alarm event "13")
//   station-folder --workstation <program folder>   (a dispatcher workstation's program folder)
// The table password comes from STATION_TABLE_PASSWORD, else from the installation's table-password
// file; without either the folder gets no table password.
#include "DemoObject.h"
#include "WorkstationFolder.h"
#include "common/Operators.h"
#include "common/Schema.h"
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

void usage(QTextStream &err)
{
    err << "Использование:\n"
        << "  station-folder <папка станции>\n"
        << "  station-folder --add-operator <папка станции> <имя> <уровень 1-4>\n"
        << "    (пароль оператора читается из стандартного ввода, одна строка)\n"
        << "  station-folder --demo-object <папка станции>\n"
        << "    (демо-объект 1: ППК \"1234\", событие \"13\" - тревога)\n"
        << "  station-folder --workstation <папка программы рабочей станции>\n"
        << "Пароль таблиц берётся из переменной окружения STATION_TABLE_PASSWORD,\n"
        << "а без неё из файла пароля таблиц установки (" << station::tablePasswordFile() << ").\n";
}

// The table password of the installation; nullopt (and the reason on `err`) when the file is refused.
std::optional<QString> tablePassword(QTextStream &err)
{
    if (qEnvironmentVariableIsSet("STATION_TABLE_PASSWORD"))
        return qEnvironmentVariable("STATION_TABLE_PASSWORD");
    QString why;
    const auto stored = station::readTablePassword(&why);
    if (!why.isEmpty()) {
        err << "Ошибка: " << why << '\n';
        return std::nullopt;
    }
    return stored.value_or(QString());
}

// One line of standard input without its line end; typed without echo on a terminal.
QString readPasswordLine(QTextStream &err)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        err << "Пароль: " << Qt::flush;
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << '\n';
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

int addOperator(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(args.at(2)).absolutePath();
    const QString name = args.at(3);
    bool numeric = false;
    const int level = args.at(4).toInt(&numeric);
    const QString vesk = QDir(root).filePath(QString::fromLatin1(schema::VeskFolder));
    if (!QFile::exists(db::Database::folderDatabaseFile(vesk))) {
        err << "Ошибка: " << root << " не папка станции (нет " << schema::VeskFolder
            << "); сначала: station-folder " << root << '\n';
        return 1;
    }
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    const QString typed = readPasswordLine(err);
    try {
        if (!password->isEmpty())
            db::Session::instance().setTablePassword(*password);
        auto database = db::Database::openFolder(vesk);
        station::addOperator(*database, name, numeric ? level : 0, typed);
        out << "Оператор " << name << " с уровнем доступа " << level << " добавлен.\n";
        return 0;
    } catch (const station::OperatorError &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << " Ничего не записано.\n";
    } catch (const db::DbError &e) {
        err << "Ошибка базы данных (" << db::categoryName(e.category()) << "): " << e.message() << '\n';
    } catch (const std::exception &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

int addDemoObject(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    const QString vesk = QDir(root).filePath(QString::fromLatin1(schema::VeskFolder));
    if (!QFile::exists(db::Database::folderDatabaseFile(vesk))) {
        err << "Ошибка: " << root << " не папка станции (нет " << schema::VeskFolder << ")\n";
        return 1;
    }
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        if (!password->isEmpty())
            db::Session::instance().setTablePassword(*password);
        auto database = db::Database::openFolder(vesk);
        if (stationfolder::addDemoObject(*database))
            out << "Добавлен демо-объект 1: ППК " << stationfolder::DemoPanel << ", событие "
                << stationfolder::DemoAlarmEvent << " - тревога.\n";
        else
            out << "Объект 1 уже есть, ничего не изменено.\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "Ошибка базы данных (" << db::categoryName(e.category()) << "): " << e.message() << '\n';
    } catch (const std::exception &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

int makeWorkstationFolder(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        const QStringList made = createWorkstationFolder(root, *password);
        for (const QString &m : made)
            out << "создано " << m << '\n';
        out << "Папка рабочей станции " << root << ": создано " << made.size() << ".\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "Ошибка базы данных (" << db::categoryName(e.category()) << "): " << e.message() << '\n';
    } catch (const std::exception &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything this program creates is for the station's account alone (folders 0700, files 0600).
    ::umask(077);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("--add-operator")) {
        if (args.size() != 5 || args.at(2).isEmpty()) {
            usage(err);
            return 2;
        }
        return addOperator(args, out, err);
    }
    if (args.size() >= 2 && args.at(1) == QLatin1String("--demo-object")) {
        if (args.size() != 3 || args.at(2).isEmpty()) {
            usage(err);
            return 2;
        }
        return addDemoObject(args.at(2), out, err);
    }
    if (args.size() >= 2 && args.at(1) == QLatin1String("--workstation")) {
        if (args.size() != 3 || args.at(2).isEmpty()) {
            usage(err);
            return 2;
        }
        return makeWorkstationFolder(args.at(2), out, err);
    }
    if (args.size() != 2 || args.at(1).isEmpty() || args.at(1).startsWith(QLatin1Char('-'))) {
        usage(err);
        return 2;
    }
    const QString root = QDir(args.at(1)).absolutePath();
    const auto password = tablePassword(err);
    if (!password)
        return 1;
    try {
        const station::FolderReport r = station::createStationFolder(root, *password);
        for (const QString &t : r.referenceTablesCreated)
            out << "создана эталонная таблица " << t << '\n';
        for (const QString &t : r.workTablesCopied)
            out << "скопирована рабочая таблица " << t << '\n';
        out << "Папка станции " << root << ": эталонных таблиц создано " << r.referenceTablesCreated.size()
            << ", рабочих скопировано " << r.workTablesCopied.size() << ", оставлено без изменений "
            << r.workTablesKept.size() << (password->isEmpty() ? ", без пароля таблиц" : ", с паролем таблиц")
            << ".\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "Ошибка базы данных (" << db::categoryName(e.category()) << "): " << e.message() << '\n';
    } catch (const std::exception &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}
