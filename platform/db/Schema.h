#pragma once
// Table structures as the engine keeps them in the column declarations of a SQLite table.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace db
{

enum class FieldType {
    Text,     // CHAR(n)
    Integer,  // INTEGER (32-bit)
    Small,    // SMALLINT (16-bit)
    Boolean,  // BOOLEAN
    DateTime, // TIMESTAMP
    Date,     // DATE
    Time,     // TIME
    Memo,     // MEMO TEXT(n): any length, n is the part kept in the row in the original format
    Money,    // MONEY
    Float,    // NUMBER (a floating value)
    AutoInc,  // INTEGER PRIMARY KEY AUTOINCREMENT, read back after post
};

struct FieldDef {
    QString name;
    FieldType type = FieldType::Text;
    int size = 0; // characters for Text and Memo, 0 otherwise
    bool operator==(const FieldDef &o) const = default;
};

struct IndexDef {
    QString name;       // "byObj"; the primary key of a table is the index named "primary"
    QStringList fields; // in key order
    bool unique = false;
    bool descending = false;
    bool caseInsensitive = false; // text fields ordered and matched with the Russian-aware folding
    bool operator==(const IndexDef &o) const = default;
};

struct TableDef {
    QString name; // without extension: "Events", "HandlerList"
    std::vector<FieldDef> fields;
    QStringList primaryKey; // fields of the unique primary key, empty for a heap table
    std::vector<IndexDef> indexes;
    bool passwordProtected = true;
    std::vector<std::vector<QVariant>> initialRows; // rows of the reference copy, in field order

    const FieldDef *field(const QString &fieldName) const;
    int fieldIndex(const QString &fieldName) const;
};

// Structure comparison for the start-up check: table name (without case), fields in order, primary
// key and indexes (in any order); initial rows and the protection flag are left out.
bool sameStructure(const TableDef &a, const TableDef &b);

// The declared SQLite type of a field ("CHAR(6)", "SMALLINT", "MEMO TEXT(240)"), and back.
QString declaredType(const FieldDef &f);
FieldDef fieldFromDeclaration(const QString &name, const QString &declared);

// A table name as the programs write it ("Events.db", "HandlerList.DB", "Re") reduced to the
// stored name: the extension dropped. Matching of stored names is case-insensitive.
QString tableBaseName(const QString &nameOrFile);

} // namespace db
