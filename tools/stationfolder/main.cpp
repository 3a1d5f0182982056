// station-folder: creates or completes a station folder (maintenance tool, not a station program).
// Usage: station-folder <station root>; the table password comes from STATION_TABLE_PASSWORD.
#include "common/StationFolder.h"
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
            << "Пароль таблиц берётся из переменной окружения STATION_TABLE_PASSWORD.\n";
        return 2;
    }
    const QString root = QDir(args.at(1)).absolutePath();
    const QString password = qEnvironmentVariable("STATION_TABLE_PASSWORD");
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
