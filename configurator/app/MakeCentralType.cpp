// Writes the stand-alone panel-type table CentralType.db (the schema's structure and reference
// rows) that the configurator opens in stand-alone mode. Usage: quillon_centraltype <file>
#include "common/ProgramStart.h"
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    station::ProgramDoc doc;
    doc.name = QStringLiteral("quillon_centraltype");
    doc.summary =
        QStringLiteral("пишет таблицу типов ППК CentralType.db для автономного режима конфигуратора");
    doc.usage = {QStringLiteral("<файл>")};
    doc.exitCodes = {station::ExitOkDoc,
                     {1, "таблица не записана (причина - в стандартном потоке ошибок)"},
                     station::ExitUsageDoc};
    doc.arguments = station::ProgramDoc::Arguments::Own;
    // A value here is the exit code: the run ends before the application object is made and before
    // any file is touched.
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    QCoreApplication app(argc, argv);
    // A leading '-' marks an option, so a file whose name starts that way has to be given with a
    // folder, as in ./-name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(
            stderr,
            "quillon_centraltype: нужен один аргумент - файл (справка: quillon_centraltype --help)\n");
        return station::ExitUsage;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // Looked up before the old file is removed, so a schema without the table ends with 1 and
    // leaves that file in place.
    const db::TableDef *def = schema::findTable(QStringLiteral("CentralType"));
    if (!def) {
        std::fprintf(stderr, "quillon_centraltype: в схеме нет таблицы CentralType\n");
        return 1;
    }
    try {
        // The table has to be created in a new database, not in one that already holds it. On a
        // first run there is nothing to remove, and the false returned then is no failure.
        QFile::remove(path);
        auto file = db::Database::openFile(path, true);
        file->createTable(*def, true);
    } catch (const db::DbError &e) {
        std::fprintf(stderr, "quillon_centraltype: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
