/*
 * Seeds a station database with one demonstration object, stored as linked rows in three tables:
 * the object, its panel and one alarm event, tied together by the object's number and the panel's
 * account.
 */
#include "DemoObject.h"

#include "platform/db/Database.h"

namespace stationfolder
{

bool addDemoObject(db::Database &vesk)
{
    const QVariantMap ids{{QStringLiteral("PId"), DemoObjectId},
                          {QStringLiteral("PAccount"), QString::fromLatin1(DemoPanel)},
                          {QStringLiteral("PEvent"), QString::fromLatin1(DemoAlarmEvent)}};
    if (vesk.scalar(QStringLiteral("select count(*) from \"ObjList\" where \"ID\" = :PId"), ids).toInt() > 0)
        return false;
    // The check above looks only at ObjList, so the three inserts share one transaction: an object
    // row committed alone would make later calls return false and leave the panel and event
    // missing.
    db::Transaction tx(vesk);
    vesk.exec(QStringLiteral("insert into \"ObjList\" (\"ID\", \"Name\", \"Adres\", \"Enabled\", \"Mode\", "
                             "\"Prior\", \"Armed\", \"ArmState\") "
                             "values (:PId, 'Демо-объект', 'ул. Примерная, 1', 1, 1, 5, 0, 0)"),
              {{QStringLiteral("PId"), DemoObjectId}});
    vesk.exec(
        QStringLiteral(
            "insert into \"CentralList\" (\"ObjRef\", \"Account\", \"Enabled\", \"Mode\", \"IncludeArmed\", "
            "\"WaitOpen\", \"Armed\") values (:PId, :PAccount, 1, 1, 1, 45, 0)"),
        {{QStringLiteral("PId"), DemoObjectId},
         {QStringLiteral("PAccount"), QString::fromLatin1(DemoPanel)}});
    // ObjRef 1 and Account "1234" repeat the CentralList row's values, so event "13" belongs to
    // that panel.
    vesk.exec(
        QStringLiteral(
            "insert into \"EventList\" (\"ObjRef\", \"Account\", \"Event\", \"TypeEventRef\", \"Enabled\", "
            "\"Visibled\", "
            "\"Alarm\", \"Name\", \"Prior\") values (:PId, :PAccount, :PEvent, 1, 1, 1, 1, 'Тревога', 2)"),
        ids);
    tx.commit();
    return true;
}

} // namespace stationfolder
