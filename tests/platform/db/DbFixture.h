#pragma once
// A temporary folder database with a few tables shaped like the station's.
#include "platform/db/Database.h"
#include "platform/db/Table.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Readable failures for Qt strings.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dbtest
{

// An event journal: auto-increment number inside the primary key, secondary indexes.
inline db::TableDef eventsDef()
{
    using db::FieldType;
    db::TableDef d;
    d.name = QStringLiteral("Re");
    d.fields = {{QStringLiteral("ObjRef"), FieldType::Integer, 0},
                {QStringLiteral("TypeEventRef"), FieldType::Small, 0},
                {QStringLiteral("DateEvent"), FieldType::DateTime, 0},
                {QStringLiteral("Priority"), FieldType::Small, 0},
                {QStringLiteral("Id"), FieldType::AutoInc, 0},
                {QStringLiteral("Name"), FieldType::Text, 6},
                {QStringLiteral("Note"), FieldType::Memo, 240},
                {QStringLiteral("Handled"), FieldType::Boolean, 0},
                {QStringLiteral("Day"), FieldType::Date, 0},
                {QStringLiteral("At"), FieldType::Time, 0},
                {QStringLiteral("Sum"), FieldType::Money, 0},
                {QStringLiteral("Level"), FieldType::Float, 0}};
    d.primaryKey = {QStringLiteral("ObjRef"), QStringLiteral("TypeEventRef"), QStringLiteral("DateEvent"),
                    QStringLiteral("Priority"), QStringLiteral("Id")};
    d.indexes = {{QStringLiteral("byName"), {QStringLiteral("Name")}, false, false, true},
                 {QStringLiteral("byDateDesc"), {QStringLiteral("DateEvent")}, false, true, false},
                 {QStringLiteral("byObjName"),
                  {QStringLiteral("ObjRef"), QStringLiteral("Name")},
                  false,
                  false,
                  false}};
    d.passwordProtected = false;
    return d;
}

// A keyed reference table without auto-increment.
inline db::TableDef handlersDef()
{
    using db::FieldType;
    db::TableDef d;
    d.name = QStringLiteral("HandlerList");
    d.fields = {{QStringLiteral("Code"), FieldType::Integer, 0},
                {QStringLiteral("Name"), FieldType::Text, 20},
                {QStringLiteral("Phone"), FieldType::Text, 12}};
    d.primaryKey = {QStringLiteral("Code")};
    d.indexes = {{QStringLiteral("byName"), {QStringLiteral("Name")}, true, false, true}};
    d.passwordProtected = false;
    return d;
}

// Appends one row with `values` through a data set; returns its row id.
inline qint64 appendValues(db::Table &t, const QVariantMap &values)
{
    t.append();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        t.setValue(it.key(), it.value());
    t.post();
    return t.rowId();
}

class DbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("VeskDB"));
        db = db::Database::openFolder(folder, true);
    }

    // Appends one row through a data set; returns its row id.
    static qint64 add(db::Table &t, const QVariantMap &values) { return appendValues(t, values); }

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<db::Database> db;
};

} // namespace dbtest
