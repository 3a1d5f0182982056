/*
 * Converts field values between their Qt form and the form kept in the database, and runs SQL text
 * with named parameters and checked macros. Writing goes through toStorage, which throws on a
 * value its field cannot hold; reading goes through fromStorage, which returns null for a number
 * or date it cannot read. A Query is given its SQL, parameters, macro lists and macro values
 * first. Then exec runs it for its effect, or open reads the whole result into memory, where value
 * looks up fields of the current row. Both drop the previous result and expand the macros before
 * they ask the database for a connection.
 */
#include "platform/db/Query.h"

#include "platform/db/Backend.h"
#include "platform/db/Sql.h"

#include <QHash>
#include <QRegularExpression>
#include <limits>
#include <optional>

namespace db
{

// ---------------------------------------------------------------- values

QString isoDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return QString();
    // "yyyy-MM-dd HH:mm:ss.zzz" written by hand: the general formatter goes through the locale
    // and the calendar for every value.
    const QDate d = dt.date();
    const QTime t = dt.time();
    // The buffer has room for a four-digit year, so a year outside 0 to 9999 takes the general
    // formatter.
    if (d.year() < 0 || d.year() > 9999)
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    char16_t out[23];
    // Fills a number from its last digit back to its first, so short values get leading zeros:
    // put(20, 7, 3) writes "007" at positions 20 to 22.
    auto put = [&out](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, d.year(), 4);
    out[4] = u'-';
    put(5, d.month(), 2);
    out[7] = u'-';
    put(8, d.day(), 2);
    out[10] = u' ';
    put(11, t.hour(), 2);
    out[13] = u':';
    put(14, t.minute(), 2);
    out[16] = u':';
    put(17, t.second(), 2);
    out[19] = u'.';
    put(20, t.msec(), 3);
    // The buffer has no terminating zero, so the length must be passed.
    return QString(reinterpret_cast<const QChar *>(out), 23);
}

namespace
{

// "yyyy-MM-dd HH:mm:ss.zzz" as the engine writes it, read without the general parser.
bool digitsAt(const QString &s, int from, int count, int &out)
{
    // The caller must have checked that the string reaches from + count. On a non-digit, out is
    // left with the digits read so far, so it counts only when the result is true.
    out = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        out = out * 10 + int(c - u'0');
    }
    return true;
}

// Accepts exactly the 23-character layout isoDateTime writes. Anything else gives an invalid
// QDateTime, which sends parseDateTime on to its slower formats.
QDateTime parseStoredDateTime(const QString &s)
{
    if (s.size() != 23 || s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-') ||
        s.at(10) != QLatin1Char(' ') || s.at(13) != QLatin1Char(':') || s.at(16) != QLatin1Char(':') ||
        s.at(19) != QLatin1Char('.'))
        return QDateTime();
    int y, mo, d, h, mi, sec, ms;
    if (!digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, mo) || !digitsAt(s, 8, 2, d) || !digitsAt(s, 11, 2, h) ||
        !digitsAt(s, 14, 2, mi) || !digitsAt(s, 17, 2, sec) || !digitsAt(s, 20, 3, ms))
        return QDateTime();
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    // Digits in the right places may still be no real date: "2024-02-30 10:00:00.000" passes
    // digitsAt and is turned down here.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

// Tries the engine's own layout first, as stored values normally have it, then the looser forms on
// the trimmed text. A date alone is read as midnight of that day; text that fits no format gives
// an invalid QDateTime.
QDateTime parseDateTime(const QString &s)
{
    const QDateTime fast = parseStoredDateTime(s);
    if (fast.isValid())
        return fast;
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                    "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss",
                                    "yyyy-MM-dd HH:mm",        "yyyy-MM-dd"};
    const QString t = s.trimmed();
    for (const char *f : formats) {
        QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid())
            return dt;
    }
    return QDateTime();
}

QDate parseDate(const QString &s)
{
    const QString t = s.trimmed();
    // Ten characters hold the date, so a full date-time such as "2024-05-01 13:45:00" yields
    // 2024-05-01 and the rest is ignored.
    QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    return d;
}

QTime parseTime(const QString &s)
{
    static const char *formats[] = {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"};
    QString t = s.trimmed();
    // "2024-05-01 13:45" has its space at position 10 and leaves "13:45". A plain "13:45:00.000"
    // is also longer than ten characters but has a digit there, so it stays whole.
    if (t.size() > 10 && t.at(10) == QLatin1Char(' ')) // a whole date-time: keep the time
        t = t.mid(11);
    for (const char *f : formats) {
        QTime tm = QTime::fromString(t, QString::fromLatin1(f));
        if (tm.isValid())
            return tm;
    }
    return QTime();
}

// Being noreturn, it lets the branches of toStorage end in a call to it without returning a value.
[[noreturn]] void badValue(const FieldDef &f, const QVariant &v)
{
    throw DbError(ErrorCategory::General,
                  QStringLiteral("Invalid value \"%1\" for field %2").arg(v.toString(), f.name));
}

// Text of spaces is not blank here: for an integer field "" becomes null, but "  " is trimmed,
// fails to parse and ends in badValue.
bool isBlankString(const QVariant &v)
{
    return (v.typeId() == QMetaType::QString && v.toString().isEmpty()) ||
           (v.typeId() == QMetaType::QByteArray && v.toByteArray().isEmpty());
}

} // namespace

// Text, dates and times leave as strings, whole numbers and booleans as qlonglong, Money and Float
// as double. Null goes in and out as null, whatever the field type.
QVariant toStorage(const FieldDef &f, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (f.type) {
    case FieldType::Text:
    case FieldType::Memo: {
        QString s = v.typeId() == QMetaType::QDateTime ? isoDateTime(v.toDateTime()) : v.toString();
        // The limit counts UTF-16 units and applies to Text alone; size 0 means no limit, and Memo
        // is not cut.
        if (f.type == FieldType::Text && f.size > 0 && s.size() > f.size) {
            s.truncate(f.size);
            // The cut may fall inside a surrogate pair. With size 4, "abc" plus a two-unit
            // character is cut to "abc" and half a character; that half is dropped, leaving "abc".
            if (s.at(s.size() - 1).isHighSurrogate())
                s.chop(1);
        }
        // Empty text is stored as null, so the two cannot be told apart when read back.
        if (s.isEmpty())
            return QVariant();
        return s;
    }
    case FieldType::Integer:
    case FieldType::Small:
    case FieldType::AutoInc: {
        if (isBlankString(v))
            return QVariant();
        qlonglong n = 0;
        bool ok = true;
        // A floating-point number is rounded, so 2.7 is stored as 3, while the text "2.7" is
        // refused because toLongLong takes no decimal point.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            ok = d >= double(std::numeric_limits<qint64>::min()) &&
                 d <= double(std::numeric_limits<qint64>::max());
            n = qRound64(d);
        } else if (v.typeId() == QMetaType::QString) {
            n = v.toString().trimmed().toLongLong(&ok);
        } else {
            n = v.toLongLong(&ok);
        }
        if (!ok)
            badValue(f, v);
        // The declared width is enforced here: 40000 is refused for a Small field and accepted for
        // an Integer one. AutoInc keeps the 64-bit range.
        if (f.type == FieldType::Small && (n < -32768 || n > 32767))
            badValue(f, v);
        if (f.type == FieldType::Integer &&
            (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()))
            badValue(f, v);
        return n;
    }
    case FieldType::Boolean: {
        if (isBlankString(v))
            return QVariant();
        // Text is matched word by word because QVariant's own conversion takes any text but "",
        // "0" and "false" as true, which would turn "f" into true.
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed().toLower();
            if (s == QLatin1String("t") || s == QLatin1String("true") || s == QLatin1String("1"))
                return qlonglong(1);
            if (s == QLatin1String("f") || s == QLatin1String("false") || s == QLatin1String("0"))
                return qlonglong(0);
            badValue(f, v);
        }
        return qlonglong(v.toBool() ? 1 : 0);
    }
    case FieldType::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (v.typeId() == QMetaType::QDate)
            dt = v.toDate().isValid() ? QDateTime(v.toDate(), QTime(0, 0)) : QDateTime();
        else if (isBlankString(v))
            return QVariant();
        else if (v.typeId() == QMetaType::QString) {
            dt = parseDateTime(v.toString());
            if (!dt.isValid())
                badValue(f, v);
        } else
            badValue(f, v);
        // A typed but invalid date-time is stored as null, whereas unreadable text has already
        // thrown above. Date and Time follow the same rule.
        if (!dt.isValid())
            return QVariant();
        return isoDateTime(dt);
    }
    case FieldType::Date: {
        QDate d;
        if (v.typeId() == QMetaType::QDate)
            d = v.toDate();
        else if (v.typeId() == QMetaType::QDateTime)
            d = v.toDateTime().isValid() ? v.toDateTime().date() : QDate();
        else if (isBlankString(v))
            return QVariant();
        else if (v.typeId() == QMetaType::QString) {
            d = parseDate(v.toString());
            if (!d.isValid())
                badValue(f, v);
        } else
            badValue(f, v);
        if (!d.isValid())
            return QVariant();
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    }
    case FieldType::Time: {
        QTime t;
        if (v.typeId() == QMetaType::QTime)
            t = v.toTime();
        else if (v.typeId() == QMetaType::QDateTime)
            t = v.toDateTime().isValid() ? v.toDateTime().time() : QTime();
        else if (isBlankString(v))
            return QVariant();
        else if (v.typeId() == QMetaType::QString) {
            t = parseTime(v.toString());
            if (!t.isValid())
                badValue(f, v);
        } else
            badValue(f, v);
        if (!t.isValid())
            return QVariant();
        return t.toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    case FieldType::Money:
    case FieldType::Float: {
        if (isBlankString(v))
            return QVariant();
        bool ok = true;
        const double d =
            v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        if (!ok)
            badValue(f, v);
        return d;
    }
    }
    return v;
}

// The reverse of toStorage, but lenient: one unreadable number or date in a table gives a null
// field instead of stopping the whole read.
QVariant fromStorage(FieldType t, const QVariant &stored)
{
    if (!stored.isValid() || stored.isNull())
        return QVariant();
    switch (t) {
    case FieldType::Text:
    case FieldType::Memo:
        return stored.toString();
    case FieldType::Integer:
    case FieldType::Small:
    case FieldType::AutoInc: {
        bool ok = false;
        const qlonglong n = stored.typeId() == QMetaType::QString
                                ? stored.toString().trimmed().toLongLong(&ok)
                                : stored.toLongLong(&ok);
        if (!ok)
            return QVariant();
        // Values that fit come back as int, larger ones as qlonglong: 3000000000 keeps the wide
        // type. Code that checks the variant's type must expect both.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return int(n);
        return n;
    }
    case FieldType::Boolean:
        if (stored.typeId() == QMetaType::QString) {
            const QString s = stored.toString().trimmed().toLower();
            // Text other than these three words reads as false, not as null.
            return s == QLatin1String("1") || s == QLatin1String("t") || s == QLatin1String("true");
        }
        return stored.toLongLong() != 0;
    case FieldType::DateTime: {
        const QDateTime dt = parseDateTime(stored.toString());
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    case FieldType::Date: {
        const QDate d = parseDate(stored.toString());
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case FieldType::Time: {
        const QTime tm = parseTime(stored.toString());
        return tm.isValid() ? QVariant(tm) : QVariant();
    }
    case FieldType::Money:
    case FieldType::Float: {
        bool ok = false;
        const double d = stored.toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    }
    return stored;
}

// ---------------------------------------------------------------- Query

FieldType typeOfDeclaration(const QString &declaration)
{
    // Few distinct declarations exist ("CHAR(6)", "TIMESTAMP", ...): each is read once per thread.
    thread_local QHash<QString, FieldType> known;
    const auto it = known.constFind(declaration);
    if (it != known.constEnd())
        return *it;
    const FieldType t = fieldFromDeclaration(QString(), declaration).type;
    // The cap bounds the memory of each thread's table; once it is full, a new declaration is
    // still answered but parsed again on every call.
    if (known.size() < 1024)
        known.insert(declaration, t);
    return t;
}

Query::Query(std::shared_ptr<Database> db, const QString &sql) : db_(std::move(db)), sql_(sql) {}

void Query::setSql(const QString &sql)
{
    // Rows of the old SQL must not remain readable under the new one. Parameters, macro lists and
    // macro values are kept.
    close();
    sql_ = sql;
}

void Query::setParam(const QString &name, const QVariant &value)
{
    // The leading colon is dropped, so ":id" and "id" name the same parameter and the later value
    // replaces the earlier.
    params_.insert(name.startsWith(QLatin1Char(':')) ? name.mid(1) : name, value);
}

void Query::setMacroAllowList(const QString &macro, const QStringList &allowed)
{
    allow_.insert(macro.toUpper(), allowed);
}

// The macro's list must be set first, since a macro without one is refused. The macro name ignores
// case; the value must match a list entry exactly.
void Query::setMacro(const QString &macro, const QString &value)
{
    const QString key = macro.toUpper();
    if (!allow_.contains(key) || !allow_.value(key).contains(value))
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Value \"%1\" is not allowed for macro %2").arg(value, macro));
    macros_.insert(key, value);
}

// Macro values enter the SQL as raw text, not as bound parameters, so the allow list is what
// limits what they can add to the statement. With Dir allowed as "ASC" or "DESC" and set to
// "DESC", "order by id %Dir" becomes "order by id DESC".
QString Query::expandedSql() const
{
    // "%Name" outside string literals and quoted names is a macro when the query declares it.
    if (allow_.isEmpty())
        return sql_;
    QString out;
    out.reserve(sql_.size());
    const int n = int(sql_.size());
    int i = 0;
    while (i < n) {
        const QChar c = sql_.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[') ||
            c == QLatin1Char('`')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            int j = i + 1;
            while (j < n) {
                if (sql_.at(j) == close) {
                    // A doubled quote is an escaped one and the literal goes on: 'it''s' is copied
                    // as one piece. Brackets have no such escape.
                    if (close != QLatin1Char(']') && j + 1 < n && sql_.at(j + 1) == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // For an unclosed quote j equals n, so the length is held to the end of the text and
            // the loop then ends.
            out += QStringView(sql_).mid(i, std::min(j + 1, n) - i);
            i = j + 1;
            continue;
        }
        // Comments are copied unread, otherwise the apostrophe in "-- don't" would open a literal
        // and hide the macros after it.
        if (c == QLatin1Char('-') && i + 1 < n && sql_.at(i + 1) == QLatin1Char('-')) {
            int j = int(sql_.indexOf(QLatin1Char('\n'), i));
            if (j < 0)
                j = n;
            out += QStringView(sql_).mid(i, j - i);
            i = j;
            continue;
        }
        // A percent sign with no letter or underscore right after it, as in "a % 2", is an
        // ordinary character.
        if (c == QLatin1Char('%') && i + 1 < n &&
            (sql_.at(i + 1).isLetter() || sql_.at(i + 1) == QLatin1Char('_'))) {
            int j = i + 1;
            while (j < n && (sql_.at(j).isLetterOrNumber() || sql_.at(j) == QLatin1Char('_')))
                ++j;
            const QString name = sql_.mid(i + 1, j - i - 1);
            const QString key = name.toUpper();
            if (allow_.contains(key)) {
                const auto it = macros_.constFind(key);
                if (it == macros_.constEnd())
                    throw DbError(ErrorCategory::General, QStringLiteral("Macro %1 has no value").arg(name));
                // Checked again because setMacroAllowList may have replaced the list after
                // setMacro stored the value.
                if (!allow_.value(key).contains(it.value()))
                    throw DbError(
                        ErrorCategory::General,
                        QStringLiteral("Value \"%1\" is not allowed for macro %2").arg(it.value(), name));
                out += it.value();
            } else {
                out += QStringView(sql_).mid(i, j - i);
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

int Query::exec()
{
    if (!db_)
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Query without a database"));
    close();
    const QString sql = expandedSql();
    QVariantMap params;
    for (auto it = params_.constBegin(); it != params_.constEnd(); ++it)
        params.insert(it.key(), it.value());
    return db_->connection().exec(sql, params);
}

// Reads the complete result before returning, so value works from memory without the statement. A
// large result therefore costs memory for all its rows at once.
void Query::open()
{
    if (!db_)
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Query without a database"));
    close();
    const QString sql = expandedSql();
    auto read = [this](Statement &st) {
        st.bindAll(params_);
        columns_.clear();
        rows_.clear();
        // The columns are read after the first step: a statement that the engine prepared again
        // after a change of the schema ("select *" of a table that gained a field) has its new ones.
        bool more = st.step();
        const int cols = st.columnCount();
        std::vector<std::optional<FieldType>> types(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            columns_ << st.columnName(c);
            const QString decl = st.declaredType(c);
            if (!decl.isEmpty()) {
                // Text columns already come as text; other engine types are converted back.
                const FieldType t = typeOfDeclaration(decl);
                // A column left without a type here, such as an expression with no declaration, is
                // handed on as the statement returned it.
                if (t != FieldType::Text && t != FieldType::Memo)
                    types[size_t(c)] = t;
            }
        }
        // The first step was taken above, so the loop stores that row before stepping on. With no
        // rows at all the column names are still filled.
        for (; more; more = st.step()) {
            QVariantList row;
            row.reserve(cols);
            for (int c = 0; c < cols; ++c) {
                const QVariant v = st.column(c);
                row << (types[size_t(c)] ? fromStorage(*types[size_t(c)], v) : v);
            }
            rows_.push_back(std::move(row));
        }
    };
    // One statement keeps its prepared form on the connection for the next open; of several, the
    // ones before the last run as they are and the last one gives the rows.
    db_->connection().forEachStatement(sql, read);
    pos_ = 0;
    open_ = true;
}

void Query::close()
{
    rows_.clear();
    columns_.clear();
    pos_ = 0;
    open_ = false;
}

// When two columns share a name, the first one wins. An unknown name throws, and so does any name
// after close, since the column list is then empty.
QVariant Query::value(const QString &field) const
{
    for (int c = 0; c < columns_.size(); ++c) {
        if (columns_.at(c).compare(field, Qt::CaseInsensitive) == 0)
            return value(c);
    }
    throw DbError(ErrorCategory::NotFound,
                  QStringLiteral("Field %1 not found in the query result").arg(field));
}

QVariant Query::value(int column) const
{
    // With no current row, as after an empty result, or a column out of range, the answer is null,
    // which looks the same as a stored null.
    if (pos_ < 0 || pos_ >= int(rows_.size()) || column < 0 || column >= int(rows_[size_t(pos_)].size()))
        return QVariant();
    return rows_[size_t(pos_)].at(column);
}

} // namespace db
