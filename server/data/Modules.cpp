#include "server/data/Modules.h"

#include "common/Operators.h"
#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/SharedFolders.h"
#include "server/data/VeskDataModule.h"

#include <QFile>

namespace halvorne
{

void SetLocalAliases(const QString &program)
{
    auto &session = db::Session::instance();
    // Where the folders are, read before their aliases go: a folder moved to the database server
    // keeps its schema (LocalNetDB is both the folder's alias and one of the server's).
    const QString vesk = SharedFolderAliasValue(program, QString::fromLatin1(schema::VeskFolder));
    const QString localNet = SharedFolderAliasValue(program, QString::fromLatin1(schema::LocalNetFolder));
    for (const char *alias : {"TraficDB", "TraficDB_A", "EditDB", "WorkStDB", "LocalNetDB", "LocalNetDB_A",
                              "SrcDB", "SrcDB_LN"}) {
        try {
            session.reinitialise();
            session.deleteAlias(QString::fromLatin1(alias));
        } catch (...) {
            // An alias that is not set has nothing to delete.
        }
    }
    session.reinitialise();
    session.addAlias(QStringLiteral("LocalNetDB"), localNet, true);
    session.addAlias(QStringLiteral("TraficDB"), vesk, true);
    session.addAlias(QStringLiteral("EditDB"), vesk, true);
    ModeRC = 1;
    ServerPath = program;
}

void GiveTablePassword()
{
    QString why;
    if (auto pw = station::tablePassword(&why))
        db::Session::instance().setTablePassword(*pw);
}

void ConvertStoredPasswords(StoredPasswords which)
{
    // Clear-text passwords left by an old station become hashes once, before anything checks one.
    // A failure leaves them as they were (they then log nobody in) and goes to the error log; the
    // server goes on.
    // The work tables where the station keeps them; the reference copy is a file in either case.
    const QString vesk = ProgramFolder() + QString::fromLatin1(schema::VeskFolder);
    try {
        auto work = OpenSharedFolder(ProgramFolder(), QString::fromLatin1(schema::VeskFolder));
        std::shared_ptr<db::Database> reference;
        const QString src = vesk + QLatin1Char('/') + QString::fromLatin1(schema::ReferenceFolder);
        if (QFile::exists(db::Database::folderDatabaseFile(src)))
            reference = db::Database::openFolder(src);
        if (which == ConvertOperators)
            station::convertOperatorPasswords(*work, reference.get());
        else
            station::convertSettingsPasswords(*work, reference.get());
    } catch (...) {
        LogCurrentError();
    }
}

} // namespace halvorne
