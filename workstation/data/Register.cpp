/*
 * Reads the object register from the database and shapes it for display. BuildObjectTree produces
 * a flat list of nodes in display order, and the Find functions search that list without going
 * back to the database, so their results are indexes into the list they were given. The text
 * searches rely on the fixed columns that ObjectLine lays out. The card, persons, phones and zones
 * are read afresh at each call, and MarkArmer is the one function here that writes.
 */
#include "workstation/data/Register.h"

#include "platform/db/Dialect.h"
#include "platform/db/Query.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

namespace ws
{

namespace
{

constexpr int kLineLength = 255;
// ObjectLine writes by these columns and both text searches read by them, so a change here moves
// both sides together.
constexpr int kNameColumn = 7, kAddressColumn = 54;

// Inserts `what` before column `column` (from 1) of `line`.
void insertAt(QString &line, const QString &what, int column)
{
    // Columns count from 1 and string indexes from 0, so column 7 is index 6. The minimum keeps
    // the position within the line.
    line.insert(std::min<qsizetype>(column - 1, line.size()), what);
}

// The order of an index of the object list (the register keeps the order the dispatcher chose).
QString orderOf(const db::Database &database, const QString &indexName)
{
    // The result is spliced into the SQL text, so the index name is only compared and never copied
    // into it. The rowid at the end gives rows with equal names or addresses a fixed order.
    if (indexName == QLatin1String("byName"))
        return db::ruOrder(database, QStringLiteral("\"Name\"")) + QStringLiteral(", rowid");
    if (indexName == QLatin1String("byAdres"))
        return db::ruOrder(database, QStringLiteral("\"Adres\"")) + QStringLiteral(", rowid");
    return QStringLiteral("\"ID\", rowid");
}

QString timeText(const db::Query &q, const QString &field)
{
    return q.value(field).toString();
}

} // namespace

QString TRegister::ObjectLine(int id, const QString &name, const QString &adres)
{
    // The order of the insertions matters. The number goes in after the name and pushes it right
    // by its own length: with number 12 the name starts at column 9. The address goes in last and
    // so starts exactly at column 54. A name then has 45 columns, 9 to 53, and the rest of a
    // longer one lands behind the address.
    QString line(kLineLength, QLatin1Char(' '));
    insertAt(line, name, kNameColumn);
    insertAt(line, QString::number(id), 1);
    insertAt(line, adres, kAddressColumn);
    line.truncate(kLineLength);
    return line;
}

QString TRegister::PanelLine(const QString &account, const QString &name)
{
    return account + QStringLiteral(" /") + name + QLatin1Char('/');
}

QString TRegister::RootLine(int objects)
{
    return QStringLiteral("Список объектов ( ") + QString::number(objects) + QStringLiteral(" )");
}

int TRegister::StateIcon(int mode, bool armed, const QDateTime &timeArmed, const QDate &today)
{
    // Observation outranks arming, so Mode 0 gives 1 even for an armed item.
    if (mode == 0)
        return 1;
    if (!armed)
        return 0;
    // An armed item without a valid arming time counts as armed on another day and gets 3.
    return timeArmed.isValid() && timeArmed.date() == today ? 2 : 3;
}

std::vector<TreeNode> TRegister::BuildObjectTree(const QString &indexName, const QDate &today,
                                                 BuildFailure *failure) const
{
    BuildFailure dummy;
    BuildFailure &failed = failure ? *failure : dummy;
    failed = BuildFailure::None;
    // The panels of every object in one pass, in table order.
    struct Panel {
        QString account, name;
        int mode;
        bool armed;
        QDateTime timeArmed;
    };
    // Panels are grouped by object number beforehand, so the object loop needs no query per
    // object. Panels of objects that are not enabled are read too, but no node picks them up.
    QHash<int, std::vector<Panel>> panels;
    std::vector<TreeNode> nodes;
    try {
        db::Query q(db_, QStringLiteral("select \"ObjRef\", \"Account\", \"Name\", \"Mode\", \"Armed\", "
                                        "\"TimeArmed\" from \"CentralList\" "
                                        "order by rowid"));
        q.open();
        for (; !q.eof(); q.next())
            panels[q.integer(QStringLiteral("ObjRef"))].push_back(
                {q.text(QStringLiteral("Account")), q.text(QStringLiteral("Name")),
                 q.integer(QStringLiteral("Mode")), q.boolean(QStringLiteral("Armed")),
                 q.dateTime(QStringLiteral("TimeArmed"))});
    } catch (const std::bad_alloc &) {
        // std::bad_alloc is also a std::exception, so this handler has to stand before the general
        // one, or a memory failure would be reported as PanelList. The root is not in the list
        // yet, so the caller gets an empty tree.
        failed = BuildFailure::PanelMemory;
        return nodes;
    } catch (const std::exception &) {
        failed = BuildFailure::PanelList;
        return nodes;
    }
    db::Query q(db_, QStringLiteral("select \"ID\", \"Name\", \"Adres\", \"Mode\", \"Armed\", \"TimeArmed\" "
                                    "from \"ObjList\" where \"Enabled\" = 1 "
                                    "order by ") +
                         orderOf(*db_, indexName));
    try {
        q.open();
    } catch (const std::bad_alloc &) {
        failed = BuildFailure::ObjectMemory;
        return nodes;
    } catch (const std::exception &) {
        failed = BuildFailure::ObjectList;
        return nodes;
    }
    // Room for the root and the objects only; the panels can still make the vector grow and move.
    nodes.reserve(size_t(q.recordCount()) + 1);
    nodes.push_back({0, RootLine(q.recordCount()), {}, 0});
    for (; !q.eof(); q.next()) {
        const int id = q.integer(QStringLiteral("ID"));
        const int mode = q.integer(QStringLiteral("Mode"));
        TreeNode obj;
        obj.level = 1;
        obj.text = ObjectLine(id, q.text(QStringLiteral("Name")), q.text(QStringLiteral("Adres")));
        obj.data = {id, QString(), mode == 0};
        obj.icon = StateIcon(mode, q.boolean(QStringLiteral("Armed")),
                             q.dateTime(QStringLiteral("TimeArmed")), today);
        // An index is kept rather than a reference, because adding the panels below may move the
        // nodes in memory.
        const size_t objIndex = nodes.size();
        nodes.push_back(std::move(obj));
        bool anyArmed = false;
        const auto it = panels.constFind(id);
        if (it != panels.constEnd()) {
            for (const Panel &p : *it) {
                nodes.push_back({2,
                                 PanelLine(p.account, p.name),
                                 {id, p.account, p.mode == 0},
                                 StateIcon(p.mode, p.armed, p.timeArmed, today)});
                anyArmed = anyArmed || p.armed;
            }
        }
        // Only icon 0 gives way to 4: an object in observation or armed itself keeps its own icon
        // whatever its panels do.
        if (nodes[objIndex].icon == 0 && anyArmed)
            nodes[objIndex].icon = 4;
    }
    return nodes;
}

int TRegister::SearchNumber(const QString &answer)
{
    bool ok = false;
    const int n = answer.trimmed().toInt(&ok);
    // 0 stands for "no number", and FindByNumber answers -1 to it. " 42 " gives 42, "42a" gives 0.
    return ok ? n : 0;
}

int TRegister::FindByNumber(const std::vector<TreeNode> &nodes, int number)
{
    if (number == 0)
        return -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].level == 1 && nodes[i].data.ObjRef == number)
            return int(i);
    return -1;
}

int TRegister::FindByName(const std::vector<TreeNode> &nodes, const QString &text, int after)
{
    if (text.isEmpty())
        return -1;
    // Passing -1 searches from the root on, and passing the last hit continues behind it. The
    // maximum keeps a smaller value from turning into a huge unsigned index. The search does not
    // wrap round to the start.
    for (size_t i = size_t(std::max(after + 1, 0)); i < nodes.size(); ++i) {
        if (nodes[i].level != 1)
            continue;
        // The first occurrence decides: it must start in a column from 7 to 54.
        const qsizetype column = nodes[i].text.indexOf(text, 0, Qt::CaseInsensitive) + 1;
        // A line without the text has indexOf -1 and so column 0, which fails this test as well. A
        // hit in columns 1 to 6, where the number begins, is passed over.
        if (column >= kNameColumn && column <= kAddressColumn)
            return int(i);
    }
    return -1;
}

int TRegister::FindByAddress(const std::vector<TreeNode> &nodes, const QString &text, int after)
{
    if (text.isEmpty())
        return -1;
    for (size_t i = size_t(std::max(after + 1, 0)); i < nodes.size(); ++i) {
        if (nodes[i].level != 1)
            continue;
        QString rest = nodes[i].text;
        // Removes the 47 characters of columns 7 to 53. Columns 1 to 6 stay, and the address that
        // began at column 54 now follows them directly at column 7.
        rest.remove(kNameColumn - 1, kAddressColumn - kNameColumn);
        if (rest.contains(text, Qt::CaseInsensitive))
            return int(i);
    }
    return -1;
}

GuardTimes TRegister::Times(int objRef, bool armedAlways, const QDate &today) const
{
    GuardTimes t;
    // An object that is always armed needs no schedule row; its two opening texts stay empty.
    if (armedAlways) {
        t.shown = true;
        t.ArmedText = t.AlarmText = QStringLiteral("Круглосуточно");
        return t;
    }
    db::Query q(db_,
                QStringLiteral("select * from \"Schedule\" where \"ObjRef\" = :PObj order by rowid limit 1"));
    q.setParam(QStringLiteral("PObj"), objRef);
    q.open();
    if (q.eof())
        return t;
    t.shown = true;
    // Weekday numbers run from 1 on Sunday to 7 on Saturday.
    const QString d = QString::number(today.dayOfWeek() % 7 + 1);
    // Qt counts Monday as 1 and Sunday as 7, so 7 % 7 + 1 makes Sunday 1 and Monday becomes 2. On
    // a Monday the fields read are LateClose2, LateOpen2, EarlyClose2 and EarlyOpen2.
    const auto fill = [&](const char *closeF, const char *openF, QString &closeText, QString &openText) {
        const QString c = timeText(q, QString::fromLatin1(closeF) + d);
        const QString o = timeText(q, QString::fromLatin1(openF) + d);
        if (c != o) {
            // Five characters keep hours and minutes: "18:30:00" is shown as "18:30".
            closeText = c.left(5);
            openText = o.left(5);
        } else {
            // Equal times mean guarding round the clock, but two empty fields are equal too and
            // must leave the text blank.
            closeText = c.isEmpty() ? QString() : QStringLiteral("Круглосуточно");
            openText.clear();
        }
    };
    fill("LateClose", "LateOpen", t.ArmedText, t.DisArmedText);
    fill("EarlyClose", "EarlyOpen", t.AlarmText, t.DisAlarmText);
    return t;
}

ObjectCard TRegister::Card(int objRef, const QString &account, const QDate &today) const
{
    ObjectCard c;
    // The left joins keep the object when its district, service or inspector has no matching row;
    // an inner join would make such an object look as if it were not found.
    db::Query q(
        db_,
        QStringLiteral(
            "select o.\"ID\", o.\"Name\", o.\"Comment\", o.\"ArmedAlways\", d.\"District\", s.\"Name\" as "
            "ServiceName, m.\"Name\" as MenName from \"ObjList\" o "
            "left join \"District\" d on d.\"DistrictID\" = o.\"DistrictRef\" "
            "left join \"Service\" s on s.\"ServiceID\" = o.\"ServiceRef\" "
            "left join \"Men\" m on m.\"MenId\" = o.\"MenRef\" where o.\"ID\" = :PObj"));
    q.setParam(QStringLiteral("PObj"), objRef);
    q.open();
    if (q.eof())
        return c;
    c.found = true;
    c.id = q.integer(QStringLiteral("ID"));
    c.name = q.text(QStringLiteral("Name"));
    c.comment = q.text(QStringLiteral("Comment"));
    c.district = q.text(QStringLiteral("District"));
    c.service = q.text(QStringLiteral("ServiceName"));
    c.inspector = q.text(QStringLiteral("MenName"));
    // Object 1 holds the station's own panels: their names are not shown.
    if (!account.isEmpty() && objRef != 1) {
        // The comparison yields 1 for a panel of this object and 0 otherwise, so descending order
        // puts this object's panel first. If it has none with that account, the first panel of
        // another object supplies the name.
        db::Query p(db_, QStringLiteral("select \"Name\" from \"CentralList\" where \"Account\" = :PA "
                                        "order by (\"ObjRef\" = :PObj) desc, rowid limit 1"));
        p.setParam(QStringLiteral("PA"), account);
        p.setParam(QStringLiteral("PObj"), objRef);
        p.open();
        if (!p.eof())
            c.panelName = p.text(QStringLiteral("Name"));
    }
    c.times = Times(objRef, q.boolean(QStringLiteral("ArmedAlways")), today);
    return c;
}

std::vector<Person> TRegister::Persons(int objRef) const
{
    db::Query q(db_, QStringLiteral("select \"CustomerID\", \"Name1\", \"Name2\", \"Name3\", \"Post\", "
                                    "\"Right\", \"Adres\", \"Armed\" "
                                    "from \"Customer\" where (\"ObjRef\" = :POR) order by \"CustomerID\""));
    q.setParam(QStringLiteral("POR"), objRef);
    q.open();
    std::vector<Person> out;
    // The braces fill Person by position, and most of its fields are strings, so a changed order
    // here or in the struct would still compile and show values in the wrong places.
    for (; !q.eof(); q.next())
        out.push_back({q.integer(QStringLiteral("CustomerID")), q.text(QStringLiteral("Name1")),
                       q.text(QStringLiteral("Name2")), q.text(QStringLiteral("Name3")),
                       q.text(QStringLiteral("Post")), q.text(QStringLiteral("Right")),
                       q.text(QStringLiteral("Adres")), q.boolean(QStringLiteral("Armed"))});
    return out;
}

QStringList TRegister::FillPhones(int customerId) const
{
    QStringList work, mobile, home;
    db::Query q(
        db_,
        QStringLiteral(
            "select \"Phone\", \"Type\" from \"PhoneList\" where (\"UserRef\" = :PUserRef) order by rowid"));
    q.setParam(QStringLiteral("PUserRef"), customerId);
    q.open();
    for (; !q.eof(); q.next()) {
        const int type = q.integer(QStringLiteral("Type"));
        // Any other type is left out of the lists.
        QStringList *to = type == 1 ? &work : type == 3 ? &mobile : type == 2 ? &home : nullptr;
        if (to)
            *to << q.text(QStringLiteral("Phone"));
    }
    // The caller gets three entries in the order work, mobile, home, and an entry is an empty
    // string when the person has no phone of that type.
    return {work.join(QLatin1Char('\n')), mobile.join(QLatin1Char('\n')), home.join(QLatin1Char('\n'))};
}

std::vector<ZoneRow> TRegister::Zones(int objRef, const QString &account) const
{
    db::Query q(
        db_,
        QStringLiteral(
            "select \"Event\", \"Name\" from \"EventList\" where (\"ObjRef\" = :POR) and (\"Account\" = :PA) "
            "order by rowid"));
    q.setParam(QStringLiteral("POR"), objRef);
    q.setParam(QStringLiteral("PA"), account);
    q.open();
    std::vector<ZoneRow> out;
    for (; !q.eof(); q.next())
        out.push_back({q.text(QStringLiteral("Event")), q.text(QStringLiteral("Name"))});
    return out;
}

int TRegister::ObjectOfAccount(const QString &account) const
{
    // An account may have many zone rows; the one with the lowest rowid decides.
    return db_
        ->scalar(QStringLiteral(
                     "select \"ObjRef\" from \"EventList\" where \"Account\" = :PA order by rowid limit 1"),
                 {{QStringLiteral("PA"), account}})
        .toInt();
}

QString TRegister::ObjectName(int objRef) const
{
    return db_
        ->scalar(QStringLiteral("select \"Name\" from \"ObjList\" where \"ID\" = :PObj"),
                 {{QStringLiteral("PObj"), objRef}})
        .toString();
}

QString TRegister::ObjectComment(int objRef) const
{
    return db_
        ->scalar(QStringLiteral("select \"Comment\" from \"ObjList\" where \"ID\" = :PObj"),
                 {{QStringLiteral("PObj"), objRef}})
        .toString();
}

ArmerInfo TRegister::Armer(int objRef) const
{
    db::Query q(db_, QStringLiteral(
                         "select \"Name\", \"Armed\", \"TimeArmed\" from \"ObjList\" where \"ID\" = :PObj"));
    q.setParam(QStringLiteral("PObj"), objRef);
    q.open();
    ArmerInfo a;
    // The cleared found flag tells a missing object from one that exists but is not armed.
    if (q.eof())
        return a;
    a.found = true;
    a.name = q.text(QStringLiteral("Name"));
    a.armed = q.boolean(QStringLiteral("Armed"));
    a.timeArmed = q.dateTime(QStringLiteral("TimeArmed"));
    return a;
}

bool TRegister::MarkArmer(int objRef, int customerId)
{
    const QVariantMap p{{QStringLiteral("POR"), objRef}, {QStringLiteral("PC"), customerId}};
    // The check and the update share one transaction, so the mark is based on the same state the
    // check saw. On the early return nothing has been written yet.
    db::Transaction tx(*db_);
    if (db_->scalar(QStringLiteral(
                        "select count(*) from \"Customer\" where \"ObjRef\" = :POR and \"CustomerID\" = :PC"),
                    p)
            .toInt() == 0)
        return false;
    // One statement sets the chosen person and clears the object's others, so there is no moment
    // with two marks or none. Without the check above, a foreign customerId would clear them all.
    db_->exec(QStringLiteral("update \"Customer\" set \"Armed\" = case when \"CustomerID\" = :PC then 1 else "
                             "0 end where \"ObjRef\" = :POR"),
              p);
    tx.commit();
    return true;
}

bool TRegister::SafeAccount(const QString &account)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]+$"));
    return re.match(account).hasMatch();
}

QString TRegister::PlanFile(const QString &folder, int objRef)
{
    // The 0 that ObjectOfAccount gives for an unknown account ends here with an empty name.
    if (objRef <= 0)
        return QString();
    return QDir(folder).filePath(QString::number(objRef) + QStringLiteral(".bmp"));
}

QString TRegister::SchemeFile(const QString &folder, int objRef, const QString &account, QChar letter)
{
    // The letter is compared by character code, so a capital "A" is refused as well.
    if (objRef <= 0 || !SafeAccount(account) || letter < QLatin1Char('a') || letter > QLatin1Char('f'))
        return QString();
    // Object 12 with account "4F01" and letter c gives "124F01c.bmp" in the folder.
    return QDir(folder).filePath(QString::number(objRef) + account + letter + QStringLiteral(".bmp"));
}

} // namespace ws
