#include "support/TempStation.h"

#include "common/StationFolder.h"
#include "platform/db/Session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <memory>
#include <stdexcept>

namespace testsupport
{
namespace
{

// One station folder per password is built for the test program; every fixture gets a copy of it
// (building one from the schema and hashing the password takes seconds in a sanitizer build).
QString templateFor(const QString &password)
{
    static std::map<QString, std::unique_ptr<QTemporaryDir>> templates;
    auto &dir = templates[password];
    if (!dir) {
        auto made = std::make_unique<QTemporaryDir>();
        if (!made->isValid())
            throw std::runtime_error("TempStation: no temporary directory");
        station::createStationFolder(made->path(), password);
        // The delivered store has the workstation watchdog on: a server without a live workstation
        // stops a minute after its start. Tests switch it on where they need it.
        {
            if (!password.isEmpty())
                db::Session::instance().setTablePassword(password);
            auto vesk = db::Database::openFolder(QDir(made->path()).filePath(QStringLiteral("VeskDB")));
            vesk->exec(QStringLiteral("update Password set CheckFQ = 0"));
        }
        dir = std::move(made);
    }
    return dir->path();
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi = it.nextFileInfo();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(fi.filePath()));
        const bool ok = fi.isDir() ? QDir().mkpath(target)
                                   : QDir().mkpath(QFileInfo(target).absolutePath()) &&
                                         QFile::copy(fi.filePath(), target);
        if (!ok)
            throw std::runtime_error("TempStation: cannot copy " + fi.filePath().toStdString());
    }
}

} // namespace

TempStation::TempStation(const QString &tablePassword) : password_(tablePassword)
{
    if (!dir_.isValid())
        throw std::runtime_error("TempStation: no temporary directory");
    copyTree(templateFor(password_), dir_.path());
    if (!password_.isEmpty())
        db::Session::instance().setTablePassword(password_);
}

TempStation::~TempStation()
{
    db::Session::instance().clearTablePassword();
}

QString TempStation::veskFolder() const
{
    return QDir(root()).filePath(QStringLiteral("VeskDB"));
}

QString TempStation::localNetFolder() const
{
    return QDir(root()).filePath(QStringLiteral("LocalNetDB"));
}

std::shared_ptr<db::Database> TempStation::vesk()
{
    return db::Database::openFolder(veskFolder());
}

std::shared_ptr<db::Database> TempStation::localNet()
{
    return db::Database::openFolder(localNetFolder());
}

std::shared_ptr<db::Database> TempStation::veskReference()
{
    return db::Database::openFolder(QDir(veskFolder()).filePath(QStringLiteral("Src")));
}

std::shared_ptr<db::Database> TempStation::localNetReference()
{
    return db::Database::openFolder(QDir(localNetFolder()).filePath(QStringLiteral("Src")));
}

} // namespace testsupport
