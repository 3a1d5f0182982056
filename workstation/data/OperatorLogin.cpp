#include "workstation/data/OperatorLogin.h"

#include "common/Password.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "workstation/data/Globals.h"
#include "workstation/data/WorkStDataModule.h"

namespace ws
{

bool OperatorLogin(const QString &caption, int minLevel, const QString &action)
{
    if (!WorkStDataModule || !WorkStDataModule->WorkStDB)
        return false;
    auto dbh = WorkStDataModule->WorkStDB;
    QStringList names;
    try {
        db::Query users(dbh, QStringLiteral("select UserName from VeskUsers where AccLevel >= :PLevel "
                                            "order by UserName collate RU"));
        users.setParam(QStringLiteral("PLevel"), minLevel);
        users.open();
        for (users.first(); !users.eof(); users.next())
            names << users.text(QStringLiteral("UserName"));
    } catch (...) {
        return false;
    }
    for (;;) {
        const ui::LoginResult r = ui::Dialogs::loginBox(caption, action, names);
        if (!r.ok)
            return false;
        QString stored;
        try {
            stored =
                dbh->scalar(QStringLiteral("select Password from VeskUsers where UserName = :PName and "
                                           "AccLevel >= :PLevel"),
                            {{QStringLiteral("PName"), r.userName}, {QStringLiteral("PLevel"), minLevel}})
                    .toString();
        } catch (...) {
            return false;
        }
        if (names.contains(r.userName) && station::checkPassword(stored, r.password)) {
            CurrentOperator = r.userName;
            try {
                dbh->exec(QStringLiteral("insert into UserLogin (UserName, LoginDate, Make, AccLevel) "
                                         "values (:PName, :PDate, :PMake, :PLevel)"),
                          {{QStringLiteral("PName"), r.userName},
                           {QStringLiteral("PDate"), db::isoDateTime(sys::Clock::now())},
                           {QStringLiteral("PMake"), action},
                           {QStringLiteral("PLevel"), minLevel}});
            } catch (const std::exception &e) {
                // The operator is logged in all the same; the missing journal row goes to the error log.
                WorkStDataModule->LogError(QStringLiteral("UserLogin: ") + QString::fromLocal8Bit(e.what()));
            }
            return true;
        }
        ui::Dialogs::messageBox(action, QStringLiteral("Ошибка ввода пароля"), ui::Button::Ok,
                                ui::Icon::Warning, true);
    }
}

} // namespace ws
