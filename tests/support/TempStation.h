#pragma once
// A station folder in a temporary directory: VeskDB, LocalNetDB, their Src folders and logs, built
// from the shared schema with all reference rows. The session gets the table password for the life
// of the fixture (and loses it afterwards). Each fixture is a copy of one folder built per password
// by createStationFolder, with the workstation watchdog (CheckFQ) switched off in its settings store.
#include "platform/db/Database.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport
{

class TempStation
{
public:
    static constexpr const char *DefaultPassword = "Тест-1234";

    explicit TempStation(const QString &tablePassword = QString::fromUtf8(DefaultPassword));
    ~TempStation();
    TempStation(const TempStation &) = delete;
    TempStation &operator=(const TempStation &) = delete;

    QString root() const { return dir_.path(); }
    QString veskFolder() const;     // <root>/VeskDB
    QString localNetFolder() const; // <root>/LocalNetDB
    QString tablePassword() const { return password_; }

    std::shared_ptr<db::Database> vesk();     // the shared folder's work database
    std::shared_ptr<db::Database> localNet(); // the server's LocalNetDB work database
    std::shared_ptr<db::Database> veskReference();
    std::shared_ptr<db::Database> localNetReference();

private:
    QTemporaryDir dir_;
    QString password_;
};

} // namespace testsupport
