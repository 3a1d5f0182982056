/*
 * Holds the type tables, the character filters and the checks that decide what may enter the
 * object list. Manual entry and import share one protocol table but treat an unlisted type
 * differently: the first falls back to a default class, the second refuses the panel. importPanel
 * ties the import rules together: it converts and checks the panel, asks about a duplicate, and
 * changes the list only once nothing can stop the row from being added.
 */
#include "configurator/core/ObjectRules.h"

#include <algorithm>

namespace quillon
{

namespace
{

bool in(int v, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The rows the two tables share; the manual table adds 560, 562 and 561.
std::optional<int> commonProt(int t)
{
    // No type stands in two of these sets, so the order of the tests does not matter; keep it so
    // when adding one.
    if (in(t, {24, 27, 31, 40, 50, 100, 102, 200, 520, 522, 540, 550}))
        return 4;
    if (in(t, {26, 35, 36}))
        return 3;
    if (in(t, {29, 30, 33, 45, 46, 53}))
        return 10;
    if (in(t, {41, 42, 48}))
        return 13;
    if (t >= 70 && t <= 79)
        return 1;
    if (in(t, {80, 523, 524}))
        return 2;
    if (in(t, {101, 103, 201, 250}) || (t >= 500 && t <= 509))
        return 0;
    if ((t >= 251 && t <= 255) || t == 400)
        return 128;
    if (t == 530)
        return 5;
    return std::nullopt;
}

} // namespace

int manualProt(int typeId)
{
    if (typeId == 560 || typeId == 562)
        return 4;
    if (typeId == 561)
        return 0;
    // Class 10 is the default for a type in neither table.
    return commonProt(typeId).value_or(10);
}

std::optional<int> importProt(int typeRef)
{
    // The optional is passed on as it is because class 0 is a valid result: 101 gives 0, while 560
    // gives none.
    return commonProt(typeRef);
}

int translateTypeCode(int c)
{
    // 24 is still an old code and becomes 201; 25 is returned as it is. Each replacement lies
    // above 24, so translating a second time changes nothing.
    if (c > 24 || c < 0)
        return c;
    if (in(c, {1, 5, 15}))
        return 30;
    if (c == 2)
        return 41;
    if (in(c, {3, 7, 17}))
        return 72;
    if (in(c, {4, 8, 12, 14, 18, 24}))
        return 201;
    if (in(c, {6, 16}))
        return 48;
    if (in(c, {9, 19, 23}))
        return 200;
    if (c == 10)
        return 80;
    if (in(c, {11, 13}))
        return 100;
    if (in(c, {20, 22}))
        return 400;
    return c; // 0 and 21
}

bool codeKeyAllowed(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isCodeText(const QString &text)
{
    // Empty text passes, so callers test the length themselves.
    return std::all_of(text.begin(), text.end(), codeKeyAllowed);
}

bool phoneKeyAllowed(QChar c)
{
    return c == QLatin1Char('+') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool digitKeyAllowed(QChar c)
{
    // A plain range test, since QChar::isDigit would also accept digits of other scripts.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool addressKeyAllowed(QChar c)
{
    return c == QLatin1Char('.') || digitKeyAllowed(c);
}

bool apnKeyAllowed(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x7E;
}

QString filtered(const QString &text, const std::function<bool(QChar)> &allowed)
{
    QString out;
    for (const QChar c : text)
        if (allowed(c))
            out += c;
    return out;
}

std::optional<CheckFailure> checkManualEntry(const QString &obj, const QString &account, int waitTest)
{
    // Only the first failure is reported, in the order object, account, test period.
    if (obj.size() != 4 || !isCodeText(obj))
        return CheckFailure{QStringLiteral("Не опрелен номер объекта!"), QStringLiteral("ObjId")};
    if (account.size() != 4 || !isCodeText(account))
        return CheckFailure{QStringLiteral("Не опрелен номер ППК!"), QStringLiteral("Accnt")};
    return checkWaitTest(waitTest);
}

void sortByObj(QList<ObjectRow> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const ObjectRow &a, const ObjectRow &b) {
        return a.obj.compare(b.obj, Qt::CaseInsensitive) < 0;
    });
}

std::optional<QString> importObj(int objRef)
{
    if (objRef < 1 || objRef > 9999)
        return std::nullopt;
    // 42 becomes "0042"; the upper limit keeps the result at four characters.
    return QString::number(objRef).rightJustified(4, QLatin1Char('0'));
}

std::optional<QString> importAccount(const QString &account, int mode)
{
    QString a = account.trimmed();
    // "12345" is cut to "1234" in these two modes and refused in the others. Trimming comes first
    // so that leading spaces do not use up the four places. A shorter account such as "12" is
    // accepted here, unlike in manual entry.
    if (mode == mode::Gprs || mode == mode::Ethernet)
        a = a.left(4);
    if (a.isEmpty() || a.size() > 4 || !isCodeText(a))
        return std::nullopt;
    return a;
}

ImportStep importPanel(QList<ObjectRow> &list, const PanelRow &panel, int position, int mode, int capacity,
                       const std::function<bool(const QString &account, int objRef)> &askOverwrite)
{
    const std::optional<int> prot = importProt(panel.typeRef);
    if (!prot)
        return ImportStep::UnknownType;
    const std::optional<QString> obj = importObj(panel.objRef);
    const std::optional<QString> account = importAccount(panel.account, mode);
    if (!obj || !account)
        return ImportStep::Refused;
    // A returned failure means the period is out of range; its text is not used here.
    if (checkWaitTest(panel.wtGsm))
        return ImportStep::BadWaitTest;
    if (list.size() >= capacity)
        return ImportStep::Full;
    // The comparison uses the converted account, so in the modes that cut it, two panels sharing
    // their first four characters count as duplicates.
    const auto old =
        std::find_if(list.begin(), list.end(), [&](const ObjectRow &r) { return r.account == *account; });
    if (old != list.end()) {
        if (!askOverwrite(*account, panel.objRef))
            return ImportStep::Declined;
        // Reached only after a yes, so declining leaves the list untouched. The new row goes to
        // the end, not to the old row's place.
        list.erase(old);
    }
    ObjectRow row;
    row.recNmb = position;
    row.obj = *obj;
    row.account = *account;
    row.typeId = panel.typeRef;
    // The prefix is added only to a number that exists, so an empty phone stays empty. It takes
    // two of the 13 characters a record holds, leaving 11 for the number.
    if (!panel.phoneM.isEmpty())
        row.p1 = QStringLiteral("+3") + panel.phoneM;
    if (!panel.phoneM1.isEmpty())
        row.p2 = QStringLiteral("+3") + panel.phoneM1;
    row.nPpk = panel.nameCentral;
    row.waitTest = panel.wtGsm;
    row.prot = *prot;
    row.aF = panel.typeRef < 501 ? 0 : 1;
    list.push_back(row);
    return ImportStep::Added;
}

} // namespace quillon
