// station-folder: creates or completes a station folder (maintenance tool, not a station program).
// Usage: station-folder <station root>. The table password comes from STATION_TABLE_PASSWORD, else
// from the installation's table-password file; without either the folder gets no table password.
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
    const QStringList args = app.arguments();
    if (args.size() != 2 || args.at(1).isEmpty()) {
        err << "Использование: station-folder <папка станции>\n"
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
