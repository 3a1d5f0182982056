// Writes the stand-alone panel-type table CentralType.db (the schema's structure and reference
// rows) that the configurator opens in stand-alone mode. Usage: quillon_centraltype <file>
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon_centraltype <file>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const db::TableDef *def = schema::findTable(QStringLiteral("CentralType"));
    if (!def) {
        std::fprintf(stderr, "no CentralType in the schema\n");
        return 1;
    }
    try {
        QFile::remove(path);
        auto file = db::Database::openFile(path, true);
        file->createTable(*def, true);
    } catch (const db::DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
