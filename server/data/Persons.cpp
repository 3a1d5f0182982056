/*
 * Counts, deletes and copies rows of "Customer" together with the "PhoneList" rows that point at
 * them through "UserRef". Both writers run their statements inside one transaction object and call
 * commit() as the last step, so a throw on the way leaves without it and neither table keeps half
 * a change.
 */
#include "server/data/Persons.h"

#include "platform/db/Dialect.h"
#include "platform/db/Query.h"

#include <vector>

namespace halvorne
{

int PersonCount(db::Database &database, int objId)
{
    return database
        .scalar(QStringLiteral("select count(*) from \"Customer\" where \"ObjRef\"=:POR"),
                {{QStringLiteral("POR"), objId}})
        .toInt();
}

void DeletePersonWithPhones(db::Database &database, int customerId)
{
    const QVariantMap p{{QStringLiteral("PUR"), customerId}};
    db::Transaction tx(database);
    // The phones go first, so that no statement leaves a phone pointing at a missing person.
    database.exec(QStringLiteral("delete from \"PhoneList\" where \"UserRef\"=:PUR"), p);
    database.exec(QStringLiteral("delete from \"Customer\" where \"CustomerID\"=:PUR"), p);
    tx.commit();
}

int CopyPersons(const std::shared_ptr<db::Database> &database, int sourceObjId, int targetObjId)
{
    // The source persons are listed before anything is added, so a copy onto the same object does
    // not copy its own copies.
    std::vector<int> persons;
    {
        db::Query q(
            database,
            QStringLiteral(
                "select \"CustomerID\" from \"Customer\" where \"ObjRef\"=:POR order by \"CustomerID\""));
        q.setParam(QStringLiteral("POR"), sourceObjId);
        q.open();
        for (q.first(); !q.eof(); q.next())
            persons.push_back(q.integer(QStringLiteral("CustomerID")));
    }
    // With nothing to copy, no transaction is opened.
    if (persons.empty())
        return 0;
    int last = 0;
    db::Transaction tx(*database);
    for (const int person : persons) {
        database->exec(QStringLiteral("insert into \"Customer\" (\"ObjRef\", \"Post\", \"Right\", \"Name1\", "
                                      "\"Name2\", \"Name3\", \"Adres\", "
                                      "\"CodeU\", \"Host\") select :PObj, \"Post\", \"Right\", \"Name1\", "
                                      "\"Name2\", \"Name3\", \"Adres\", "
                                      "\"CodeU\", \"Host\" from \"Customer\" where \"CustomerID\"=:PUR"),
                       {{QStringLiteral("PObj"), targetObjId}, {QStringLiteral("PUR"), person}});
        // Must be read right after the person's insert: the phone insert below creates row ids of
        // its own.
        last = int(db::lastInsertedRowId(*database));
        // One statement copies all phones of the person. If person 7 was copied as 12, the rows
        // with UserRef 7 are added again with UserRef 12, in their old order.
        database->exec(
            QStringLiteral(
                "insert into \"PhoneList\" (\"ObjRef\", \"UserRef\", \"Type\", \"Phone\", \"SendSMS\", "
                "\"SendOpen\", "
                "\"SendClose\", \"SendAlarm\", \"SendTrouble\") select :PObj, :PNew, \"Type\", \"Phone\", "
                "\"SendSMS\", \"SendOpen\", \"SendClose\", \"SendAlarm\", \"SendTrouble\" from \"PhoneList\" "
                "where "
                "\"UserRef\"=:PUR order by rowid"),
            {{QStringLiteral("PObj"), targetObjId},
             {QStringLiteral("PNew"), last},
             {QStringLiteral("PUR"), person}});
    }
    tx.commit();
    return last;
}

} // namespace halvorne
