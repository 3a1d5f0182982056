/*
 * Looks up fields in table definitions, compares two definitions, and converts between engine
 * field types and the column declarations SQLite keeps. A declaration is the sole carrier of a
 * field's type and size, so the two conversion functions must change together: a spelling written
 * by one has to be recognised by the other. Field lookup ignores case as a fallback, while
 * structure comparison takes field names exactly. The functions keep no state between calls, apart
 * from one compiled pattern.
 */
#include "platform/db/Schema.h"

#include <QRegularExpression>
#include <algorithm>

namespace db
{

// The pointer refers into the fields vector, so it is valid only until that vector is changed or
// the table definition goes away; null when there is no such field.
const FieldDef *TableDef::field(const QString &fieldName) const
{
    const int i = fieldIndex(fieldName);
    return i < 0 ? nullptr : &fields[size_t(i)];
}

int TableDef::fieldIndex(const QString &fieldName) const
{
    // Callers mostly spell the name as stored: the exact comparison first, it is the cheap one.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == fieldName)
            return int(i);
    }
    // The second pass runs only when no name matched exactly, so with fields "ID" and "Id" a
    // request for "Id" gets the second one, and "id" gets the first.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name.compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool sameStructure(const TableDef &a, const TableDef &b)
{
    // Fields and primary key compare in order and with case, so a reordered or respelled field
    // counts as a different structure. The equal index counts checked here let the loop below look
    // in one direction only, provided index names are unique within a table.
    if (a.name.compare(b.name, Qt::CaseInsensitive) != 0 || a.fields != b.fields ||
        a.primaryKey != b.primaryKey || a.indexes.size() != b.indexes.size())
        return false;
    for (const IndexDef &ix : a.indexes) {
        const auto it = std::find_if(b.indexes.begin(), b.indexes.end(), [&](const IndexDef &o) {
            return o.name.compare(ix.name, Qt::CaseInsensitive) == 0;
        });
        if (it == b.indexes.end() || it->fields != ix.fields || it->unique != ix.unique ||
            it->descending != ix.descending || it->caseInsensitive != ix.caseInsensitive)
            return false;
    }
    return true;
}

QString declaredType(const FieldDef &f)
{
    switch (f.type) {
    case FieldType::Text:
        return QStringLiteral("CHAR(%1)").arg(f.size);
    case FieldType::Integer:
        return QStringLiteral("INTEGER");
    case FieldType::Small:
        return QStringLiteral("SMALLINT");
    case FieldType::Boolean:
        return QStringLiteral("BOOLEAN");
    case FieldType::DateTime:
        return QStringLiteral("TIMESTAMP");
    case FieldType::Date:
        return QStringLiteral("DATE");
    case FieldType::Time:
        return QStringLiteral("TIME");
    // The size is written for memos too, because it has to survive the trip through the
    // declaration: size 240 becomes "MEMO TEXT(240)" and is read back as 240.
    case FieldType::Memo:
        return QStringLiteral("MEMO TEXT(%1)").arg(f.size);
    case FieldType::Money:
        return QStringLiteral("MONEY");
    case FieldType::Float:
        return QStringLiteral("NUMBER");
    case FieldType::AutoInc:
        return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    }
    // Reached only for a value outside the enumeration, since each enumerator returns above.
    return QStringLiteral("TEXT");
}

FieldDef fieldFromDeclaration(const QString &name, const QString &declared)
{
    // Splits a sized declaration into its words and its number. "char( 6 )" is upper-cased first,
    // then gives "CHAR" and 6; a declaration with two numbers, such as "NUMERIC(10,2)", does not
    // match.
    static const QRegularExpression sized(QStringLiteral(R"(^([A-Z ]+?)\s*\(\s*(\d+)\s*\)$)"));
    const QString d = declared.simplified().toUpper();
    FieldDef f;
    f.name = name;
    const auto m = sized.match(d);
    if (m.hasMatch()) {
        const QString base = m.captured(1).trimmed();
        const int n = m.captured(2).toInt();
        if (base == QLatin1String("CHAR") || base == QLatin1String("VARCHAR")) {
            f.type = FieldType::Text;
            f.size = n;
            return f;
        }
        if (base == QLatin1String("MEMO TEXT") || base == QLatin1String("MEMO")) {
            f.type = FieldType::Memo;
            f.size = n;
            return f;
        }
    }
    // Unsized declarations are compared whole, and a sized one with an unknown base also arrives
    // here: "DECIMAL(10)" ends as Text with size 0. Several spellings lead to one type, so a
    // declaration read as "DATETIME" is written again as "TIMESTAMP".
    if (d == QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT") || d == QLatin1String("AUTOINC"))
        f.type = FieldType::AutoInc;
    else if (d == QLatin1String("INTEGER") || d == QLatin1String("INT"))
        f.type = FieldType::Integer;
    else if (d == QLatin1String("SMALLINT"))
        f.type = FieldType::Small;
    else if (d == QLatin1String("BOOLEAN"))
        f.type = FieldType::Boolean;
    else if (d == QLatin1String("TIMESTAMP") || d == QLatin1String("DATETIME"))
        f.type = FieldType::DateTime;
    else if (d == QLatin1String("DATE"))
        f.type = FieldType::Date;
    else if (d == QLatin1String("TIME"))
        f.type = FieldType::Time;
    else if (d == QLatin1String("MONEY"))
        f.type = FieldType::Money;
    else if (d == QLatin1String("NUMBER") || d == QLatin1String("REAL") || d == QLatin1String("DOUBLE") ||
             d == QLatin1String("FLOAT"))
        f.type = FieldType::Float;
    else if (d.startsWith(QLatin1String("MEMO")))
        f.type = FieldType::Memo;
    else
        f.type = FieldType::Text; // a column the engine did not declare: plain text, no size limit
    return f;
}

QString tableBaseName(const QString &nameOrFile)
{
    QString s = nameOrFile.trimmed();
    // Both separators count on any platform, and the later one wins; lastIndexOf gives -1 for a
    // missing one, so the maximum is still right when only one kind occurs.
    const int slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        s = s.mid(slash + 1);
    const int dot = s.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, and a dot in first place is kept: "data/Events.db" gives
    // "Events", "a.b.db" gives "a.b", ".db" stays ".db".
    if (dot > 0)
        s.truncate(dot);
    return s;
}

} // namespace db
