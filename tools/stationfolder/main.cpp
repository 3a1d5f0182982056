// station-folder: creates or completes a station folder (maintenance tool, not a station program).
// Usage: station-folder <station root>, or station-folder --workstation <program folder> for the
// program folder of a dispatcher workstation. The table password comes from STATION_TABLE_PASSWORD, else
// from the installation's table-password file; without either the folder gets no table password.
#include "WorkstationFolder.h"
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    const bool workstation = args.size() == 3 && args.at(1) == QLatin1String("--workstation");
    if (workstation)
        args.removeAt(1);
    if (args.size() != 2 || args.at(1).isEmpty()) {
        err << "Использование: station-folder <папка станции>\n"
            << "       station-folder --workstation <папка программы рабочей станции>\n"
            << "Пароль таблиц берётся из переменной окружения STATION_TABLE_PASSWORD,\n"
            << "а без неё из файла пароля таблиц установки (" << station::tablePasswordFile() << ").\n";
        return 2;
    }
    const QString root = QDir(args.at(1)).absolutePath();
    QString password;
    if (qEnvironmentVariableIsSet("STATION_TABLE_PASSWORD")) {
        password = qEnvironmentVariable("STATION_TABLE_PASSWORD");
    } else {
        QString why;
        const auto stored = station::readTablePassword(&why);
        if (!why.isEmpty()) {
            err << "Ошибка: " << why << '\n';
            return 1;
        }
        password = stored.value_or(QString());
    }
    try {
        if (workstation) {
            const QStringList made = createWorkstationFolder(root, password);
            for (const QString &m : made)
                out << "создано " << m << '\n';
            out << "Папка рабочей станции " << root << ": создано " << made.size() << ".\n";
            return 0;
        }
        const station::FolderReport r = station::createStationFolder(root, password);
        for (const QString &t : r.referenceTablesCreated)
            out << "создана эталонная таблица " << t << '\n';
        for (const QString &t : r.workTablesCopied)
            out << "скопирована рабочая таблица " << t << '\n';
        out << "Папка станции " << root << ": эталонных таблиц создано " << r.referenceTablesCreated.size()
            << ", рабочих скопировано " << r.workTablesCopied.size() << ", оставлено без изменений "
            << r.workTablesKept.size() << (password.isEmpty() ? ", без пароля таблиц" : ", с паролем таблиц")
            << ".\n";
        return 0;
    } catch (const db::DbError &e) {
        err << "Ошибка базы данных (" << db::categoryName(e.category()) << "): " << e.message() << '\n';
    } catch (const std::exception &e) {
        err << "Ошибка: " << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}
