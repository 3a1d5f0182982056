#pragma once
// The object register as the workstation shows it, read-only: the tree of enabled objects with
// their panels (texts in fixed columns, state icons), the searches over it, the object card with
// today's guarding times, the persons and their phones, the panel's zone list, the file names of
// the plans, and the one write: the mark of the person who armed an object. No widget is read
// here; the register view (workstation/ui/RegisterView) shows what these functions return.
#include "platform/db/Database.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace ws
{

// The record of a tree node: the object (or the panel's object), the panel's account (empty for an
// object), and whether the object or panel is in observation (Mode 0).
struct ObjNodeData {
    int ObjRef = 0;
    QString Account;
    bool InObservation = false;
};

// One node of the tree in display order: level 0 the root, 1 an object, 2 a panel of the object
// above it. `icon` is the state icon (0 none, 1 observation, 2 armed today, 3 armed another day,
// 4 not armed itself but with an armed panel). The root has no data.
struct TreeNode {
    int level = 0;
    QString text;
    ObjNodeData data;
    int icon = 0;
};

// Today's guarding times on the card.
struct GuardTimes {
    bool shown = false; // false: no schedule row (the six texts and their captions are hidden)
    QString ArmedText, DisArmedText, AlarmText, DisAlarmText;
};

struct ObjectCard {
    bool found = false;
    int id = 0;
    QString name, district, service, inspector, comment;
    QString panelName; // the selected panel's name (empty for an object node and for object 1)
    GuardTimes times;
};

struct Person {
    int customerId = 0;
    QString Name1, Name2, Name3, Post, Right, Adres;
    bool armed = false;
};

struct ZoneRow {
    QString event, name;
};

// What the persons list shows of an object.
struct ArmerInfo {
    bool found = false;
    QString name;
    bool armed = false;
    QDateTime timeArmed;
};

class TRegister
{
public:
    explicit TRegister(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

    // The indexes of the object list the tree may follow ("" the primary key, by number).
    static QStringList IndexNames()
    {
        return {QString(), QStringLiteral("byId"), QStringLiteral("byName"), QStringLiteral("byAdres")};
    }

    // The tree: the root "Список объектов ( n )", then every enabled object in the order of the
    // object list's index `indexName` (an unknown name: by number), each followed by its panels in
    // table order. `today` decides the armed icons. A failure ends the build with the nodes made so
    // far and names what failed in `failure`.
    enum class BuildFailure { None, ObjectMemory, PanelMemory, PanelList, ObjectList };
    std::vector<TreeNode> BuildObjectTree(const QString &indexName, const QDate &today,
                                          BuildFailure *failure = nullptr) const;

    // The object line: 255 blanks, the name inserted at column 7, the number at column 1, the
    // address at column 54 (columns from 1; each insertion shifts the rest right), cut at 255.
    static QString ObjectLine(int id, const QString &name, const QString &adres);
    static QString PanelLine(const QString &account, const QString &name);
    static QString RootLine(int objects);
    // The state icon of a node of `mode`, armed flag and arming time; 0 none.
    static int StateIcon(int mode, bool armed, const QDateTime &timeArmed, const QDate &today);

    // Searches over the nodes; each answers the node index found, or -1.
    // The number typed in the number search: 0 when it is not a whole number.
    static int SearchNumber(const QString &answer);
    static int FindByNumber(const std::vector<TreeNode> &nodes, int number);
    // The first object node after `after` whose line holds `text` (letter case ignored) with its
    // first occurrence starting at a column from 7 to 54.
    static int FindByName(const std::vector<TreeNode> &nodes, const QString &text, int after);
    // The first object node after `after` whose line without its columns 7 to 53 holds `text`.
    static int FindByAddress(const std::vector<TreeNode> &nodes, const QString &text, int after);

    // The card of object `objRef`; for a panel node `account` names the panel.
    ObjectCard Card(int objRef, const QString &account, const QDate &today) const;
    // Today's guarding times of object `objRef` (weekday 1 Sunday .. 7 Saturday).
    GuardTimes Times(int objRef, bool armedAlways, const QDate &today) const;
    std::vector<Person> Persons(int objRef) const;
    // Work (type 1), mobile (3) and home (2) phones of a person, one per line, in table order.
    QStringList FillPhones(int customerId) const;
    // The zone descriptions of a panel.
    std::vector<ZoneRow> Zones(int objRef, const QString &account) const;
    // The object of the first zone row of `account`; 0 when there is none.
    int ObjectOfAccount(const QString &account) const;
    QString ObjectName(int objRef) const;
    QString ObjectComment(int objRef) const;
    ArmerInfo Armer(int objRef) const;
    // Marks `customerId` as the person who armed object `objRef` (every other person of the object
    // unmarked) in one transaction; false when the person is not one of the object's.
    bool MarkArmer(int objRef, int customerId);

    // File names of the plans in `folder`: the access-road plan "<object>.bmp" and the lock-out
    // scheme "<object><account><letter>.bmp" (letter a..f). Empty when the account is not made of
    // letters and digits only, or the object number is not positive: no other name is ever built.
    static QString PlanFile(const QString &folder, int objRef);
    static QString SchemeFile(const QString &folder, int objRef, const QString &account, QChar letter);
    static bool SafeAccount(const QString &account);

private:
    std::shared_ptr<db::Database> db_;
};

} // namespace ws
