#pragma once
// A SQL statement on a database: ":PName" parameters are bound, "%Name" macros are substituted only
// from the allow-list given to the query. A select keeps its result rows for reading.
#include "platform/db/Database.h"

#include <QDateTime>
#include <QSet>
#include <QVariant>
#include <memory>
#include <vector>

namespace db
{

class Query
{
public:
    Query() = default;
    explicit Query(std::shared_ptr<Database> db, const QString &sql = QString());

    void setDatabase(std::shared_ptr<Database> db) { db_ = std::move(db); }
    std::shared_ptr<Database> database() const { return db_; }
    void setSql(const QString &sql);
    QString sql() const { return sql_; }

    void setParam(const QString &name, const QVariant &value); // name with or without ':'
    void clearParams() { params_.clear(); }
    // A macro may take only one of `allowed` (compared exactly); anything else throws.
    void setMacroAllowList(const QString &macro, const QStringList &allowed);
    void setMacro(const QString &macro, const QString &value);

    // Changing statement: commits before it returns; the number of rows changed.
    int exec();
    // Select: reads every result row.
    void open();
    void close();
    bool isOpen() const { return open_; }

    void first() { pos_ = 0; }
    void next() { ++pos_; }
    bool eof() const { return pos_ >= int(rows_.size()); }
    int recordCount() const { return int(rows_.size()); }
    QStringList fieldNames() const { return columns_; }
    QVariant value(const QString &field) const;
    QVariant value(int column) const;
    QString text(const QString &field) const { return value(field).toString(); }
    int integer(const QString &field) const { return value(field).toInt(); }
    bool boolean(const QString &field) const { return value(field).toBool(); }
    QDateTime dateTime(const QString &field) const { return value(field).toDateTime(); }

    // The SQL after macro substitution (for error rows).
    QString expandedSql() const;

private:
    std::shared_ptr<Database> db_;
    QString sql_;
    QVariantMap params_;
    QMap<QString, QStringList> allow_;
    QMap<QString, QString> macros_;
    QStringList columns_;
    std::vector<QVariantList> rows_;
    int pos_ = 0;
    bool open_ = false;
};

// Value conversion between SQLite storage and the engine's types (ISO text for times).
QVariant toStorage(const FieldDef &f, const QVariant &v); // truncates text, blank -> NULL
QVariant fromStorage(FieldType t, const QVariant &stored);
QString isoDateTime(const QDateTime &dt);
// The engine's type of a column declaration ("CHAR(6)" -> Text), remembered per declaration.
FieldType typeOfDeclaration(const QString &declaration);

} // namespace db
