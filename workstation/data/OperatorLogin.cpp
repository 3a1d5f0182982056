#include "workstation/data/OperatorLogin.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "workstation/data/Globals.h"
#include "workstation/data/WorkStDataModule.h"

#include <QCryptographicHash>

namespace ws
{

bool CheckOperatorPassword(const QString &stored, const QString &typed)
{
    if (stored.isEmpty())
        return false; // an operator without a password can never log in
    // Compare digests byte by byte without an early exit.
    const QByteArray a = QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256);
    unsigned diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= unsigned(quint8(a[i]) ^ quint8(b[i]));
    return diff == 0;
}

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
        if (names.contains(r.userName) && CheckOperatorPassword(stored, r.password)) {
            CurrentOperator = r.userName;
            try {
                dbh->exec(QStringLiteral("insert into UserLogin (UserName, LoginDate, Make, AccLevel) "
                                         "values (:PName, :PDate, :PMake, :PLevel)"),
                          {{QStringLiteral("PName"), r.userName},
                           {QStringLiteral("PDate"), db::isoDateTime(sys::Clock::now())},
                           {QStringLiteral("PMake"), action},
                           {QStringLiteral("PLevel"), minLevel}});
            } catch (...) {
            }
            return true;
        }
        ui::Dialogs::messageBox(action, QStringLiteral("Ошибка ввода пароля"), ui::Button::Ok,
                                ui::Icon::Warning, true);
    }
}

} // namespace ws
