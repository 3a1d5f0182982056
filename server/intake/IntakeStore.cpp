/*
 * Writes diagnostics rows to the receive table, copies the current settings into one structure,
 * builds the SQL condition for accounts with a given prefix, and holds back repeated error rows.
 * These parts do not call one another. Only the limiter keeps state between calls: the time of the
 * last row written for each key.
 */
#include "server/intake/IntakeStore.h"

#include "platform/db/Error.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

#include <stdexcept>

namespace halvorne
{

void WriteReceiveRow(TNetDataModule *net, const QString &text)
{
    if (!net || !net->RcvTbl.isOpen())
        return;
    try {
        db::appendRow(net->RcvTbl, [&](db::Table &row) {
            row.setValue(QStringLiteral("EventTime"), sys::Clock::now());
            row.setValue(QStringLiteral("EventString"), text);
        });
    } catch (...) {
        LogCurrentError(QStringLiteral("Receive.DB: строка диагностики не записана"));
    }
}

IntakeSettings CurrentIntakeSettings()
{
    // The result is a copy, so settings changed later show only after another call.
    IntakeSettings s;
    s.convertA0 = CurrentConvertA0();
    s.testLine = TestLCValue;
    const ServerSettings &all = Settings();
    s.diagnostics = all.diagnostics();
    s.badCalls = all.badCalls();
    s.netFind = all.netFind();
    s.netNo = all.netNo();
    s.netBad = all.netBad();
    s.levelRecord = all.levelRecord();
    return s;
}

AccountPrefix AccountPrefixCondition(const QString &prefix)
{
    AccountPrefix p;
    p.lo = prefix;
    const int n = int(prefix.size());
    // These prefixes get no range, only the substr comparison. The term `:PHi = :PHi` keeps both
    // parameters in the statement, so the caller binds the same two in either case.
    if (n == 0 || prefix.back().unicode() >= 0x7F) {
        p.where = QStringLiteral("substr(\"Account\", 1, %1) = :PLo and :PHi = :PHi").arg(n);
        p.hi = prefix;
        return p;
    }
    // Every text that begins with the prefix lies between it and the prefix with its last character
    // raised by one.
    p.hi = prefix.left(n - 1) + QChar(prefix.back().unicode() + 1);
    // For the prefix "12" the range runs from "12" up to, but not including, "13".
    p.where =
        QStringLiteral("\"Account\" >= :PLo and \"Account\" < :PHi and substr(\"Account\", 1, %1) = :PLo")
            .arg(n);
    return p;
}

bool ErrorRowLimiter::log(const QString &key, const QString &message)
{
    const QDateTime now = sys::Clock::now();
    const auto it = last_.constFind(key);
    // A clock set back makes the difference negative, and the row is then written. Held-back calls
    // leave the stored time alone, so a steady flood still yields a row per interval.
    if (it != last_.constEnd() && it->isValid() && it->msecsTo(now) >= 0 && it->msecsTo(now) < intervalMs_)
        return false;
    last_.insert(key, now);
    LogError(message);
    return true;
}

} // namespace halvorne
