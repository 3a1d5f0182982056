#pragma once
// The print protocol of the settings page: the handled events of one object (or of every object) over
// a period, gathered from the journal archives of the logs folder and the live journal Ce.
//
// Each run gathers its rows into a scratch table of its own: a SQLite file in a temporary folder,
// made for the run and removed after it, whichever backend holds the shared tables (a folder's file
// or a database server's schema). Protocols printed at the same time on several workstations (or on
// the server, whose protocols use RepCE) never see each other's rows. The archives are read on
// connections of their own and the live journal through the workstation's connection; the rows are
// copied by field name in one transaction that writes only the scratch table, so the shared tables
// stay free for every other writer meanwhile.
#include "platform/report/Report.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace db
{
class Database;
}

namespace ws
{

// The items of `LogoGroup`, in order (kind numbers 0 to 4).
QStringList SpyKindItems();
// The report title of a kind.
QString SpyTitle(int kind);
// Whether the kind prints the group columns ("ВГ №", the call, "ПГ", the arrival).
bool SpyShowsGroupColumns(int kind);
// The event types a kind selects; empty: every type.
QList<int> SpyTypes(int kind);

struct SpyQuery {
    int kind = 0;
    QDateTime start, end;
    std::optional<int> object; // none: every object
};

// The confirmation: "Протокол с <time> <date>\r\n               по <time> <date>".
QString SpyConfirmText(const QDateTime &start, const QDateTime &end);
QString SpyConfirmCaption(); // "Печать протокола"

// The answer of the object box ("Номер объекта" / "Введите номер объекта:", default "1000"): a
// cancelled box keeps the default (object 1000), an empty answer means every object, a number is
// that object; anything else is refused with `error`.
struct SpyObjectAnswer {
    bool ok = true;
    std::optional<int> object;
    QString error;
};
SpyObjectAnswer ParseSpyObjectAnswer(const QString &text, bool confirmed);

// The budget box: "Превышено максимально-допустимое число записей в выборке." / "Создание выборки".
QString SpyBudgetText();
QString SpyBudgetCaption();
// The box of a period whose end lies before its start.
QString SpyBadPeriodText();

// One archive of the logs folder as the protocol indexes it.
struct SpyArchive {
    QString name;
    QDateTime first, last; // the times of the first and last row (invalid: empty)
};
// The handled-events archives of `folder` that open and have the journal's layout, by their first
// time (registration archives and broken files are left out, and named in `skipped` when given).
QList<SpyArchive> SpyArchiveIndex(const QString &folder, QStringList *skipped = nullptr);
// Whether an archive holds rows of the period: not when its first and last rows are both at or
// before the start, nor when its first row is after the end.
bool SpyArchiveInPeriod(const SpyArchive &a, const QDateTime &start, const QDateTime &end);

class SpyCollection
{
public:
    static constexpr int DefaultBudget = 900000;

    // Makes the run's scratch table; `database` is the workstation's connection to the shared tables.
    // Throws db::DbError when the scratch file cannot be made.
    explicit SpyCollection(std::shared_ptr<db::Database> database);
    // Removes the scratch table and its file.
    ~SpyCollection();
    SpyCollection(const SpyCollection &) = delete;
    SpyCollection &operator=(const SpyCollection &) = delete;

    QString tableName() const { return table_; } // in the scratch file

    struct Result {
        int rows = 0;
        bool budgetExceeded = false;
        QStringList sources; // the archives read, then "CE.db"
        bool badPeriod = false;
    };
    // Copies the rows of the query from the archives of `logsFolder` (by their first time) and then
    // from Ce, at most `budget` rows in all. A period whose end precedes its start selects nothing.
    Result collect(const SpyQuery &query, const QString &logsFolder, int budget = DefaultBudget);

    // The collected rows by time, each with the `ObjName` and `Adres` of its object (empty for an
    // object no longer in the register).
    QList<QVariantMap> rows() const;
    int rowCount() const;

private:
    std::shared_ptr<db::Database> db_;
    std::unique_ptr<QTemporaryDir> folder_; // the scratch file's folder, removed last
    std::shared_ptr<db::Database> scratch_;
    QString table_;
    QStringList fields_;
};

// The report `TSpyReport` of the rows (A4 portrait).
report::Report SpyReport(const SpyQuery &query, const QList<QVariantMap> &rows, const QDateTime &printedAt);

} // namespace ws
