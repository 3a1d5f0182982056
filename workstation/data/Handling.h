#pragma once
// Handling of problem objects: the dispatcher takes a kind (alarm, fire, trouble) of one object,
// sends a group or a person, records the arrival and the reason, and asks the server to close the
// kind. Every action works on the handling context (object and kind set when the kind was taken),
// never on whatever row the grid happens to show; the pending row is found by its object number.
// No widget is read here: the window asks the questions through the box service and passes the
// dispatcher's choices in.
#include "common/Requests.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace ws
{

namespace kind
{
inline constexpr int Alarm = 1, Fire = 2, Trouble = 64;
// The event types a kind stands for (trouble: the five fault and restore types).
QList<int> typesOf(int kind);
// The kind a pending type holds.
bool pendingHas(int pendingType, int kind);
} // namespace kind

// The panel's buttons for a kind and its phase; nullopt where the table names no change.
struct PanelButtons {
    bool call, pcn, ls, openAlm, arrival, reason, close;
    bool operator==(const PanelButtons &) const = default;
};
std::optional<PanelButtons> ButtonsFor(int kind, int phase);

// What the pending row of the context holds (read without a lock).
struct PendingRow {
    int objRef = 0, typeEvent = 0, phaseAlarm = 0, phaseFire = 0, phaseTrouble = 0;
    bool newAlarm = false, newFire = false, newTrouble = false;
    QString users, wsa, motive, numberMN, recMN;
    QDateTime dateOper, callMN, arrivalMN;
    int phaseOf(int kind) const;
};

class THandling
{
public:
    enum class Result {
        Done,
        Gone,    // the object's pending row (or its kind) is no more: nothing written
        Locked,  // the row stayed locked by another program beyond the bound: nothing written
        Refused, // the dispatcher said No, or a check refused the action
        Ignored, // a request is still pending
    };

    explicit THandling(std::shared_ptr<db::Database> db);

    // The handling context.
    int ObjRef = 0;
    int Kind = -1;
    bool active() const { return ObjRef > 0 && Kind > 0; }
    void clear();

    // How long LockEvent tries to get the row (messages are processed between tries).
    int lockBoundMs = 2000;
    int lockStepMs = 25;

    std::optional<PendingRow> readRow(int objRef) const;
    // The context's row, and only while it still holds the context's kind.
    std::optional<PendingRow> contextRow() const;

    // Takes `kind` of `objRef`: sets the context, marks the row on its first take (DateOper, Users,
    // WSA) with the "Принято оператором" request, clears the kind's new-event flag.
    Result AcceptEvent(int objRef, int kind);
    // Gets the pending row of `objRef` locked, settles who handles it (asking when another station
    // does), runs `change` on the locked row and posts it. Without a lock the row is never changed.
    // `alsoWrite` runs after the row's post in the same transaction (its request): both are
    // written or neither. A write kept out by another program's write lock throws and leaves nothing.
    Result LockEvent(int objRef, const std::function<void(db::Table &)> &change = {},
                     const std::function<void()> &alsoWrite = {});
    // The answers to "Сообщение уже обрабатывается" hold while an action is tried again; a new
    // action asks again.
    void forgetAnswers() { answers_.clear(); }

    Result Arrival();
    Result Reason(const QString &motive);
    // The closing request; Refused with an empty reason (the box is shown), Ignored while a request
    // is pending.
    Result Close();
    // A group or a person sent (`name` exactly as offered).
    Result ChooseGroup(const QString &name);
    // Names offered by the group dispatch: the object's persons for a fire, the recommended group
    // first and then the other groups for an alarm; " Нет представителя" when there are none.
    QStringList GroupNames() const;
    Result Reconcile();     // "Сверка с ПЦН" (question asked by the caller)
    Result OpenWithAlarm(); // "Открытие с тревогой"
    // A closing request of the context's kind with the given report, unless one is pending.
    Result closeWithReport(const QString &report);
    // The service menu: the object's own service, then every service by name.
    QStringList ServiceNames() const;
    // Puts the object under service for an hour: monitoring row, mode 0 and the request, in one
    // transaction.
    Result ServiceRecord();
    // Ctrl+F9 on `objRef`: a closing request without log entry when the object has unhandled alarms.
    Result FictitiousHandling(int objRef);
    // Ctrl+F11: requests closing every power fault of the pending rows this workstation sees;
    // returns the number of requests (0: no power faults, nothing asked).
    bool HasPowerFaults() const;
    int GroupClosePowerFaults();
    // A plain logged request (the UPS line); the grid does not wait for it.
    qint64 PostRequest(const QString &report, int kind);

    // The object's comment; the additional-information lines of today.
    QString ObjectComment(int objRef) const;
    QStringList AdditionalInfo(int objRef, const QDate &today) const;
    // The phones of the person `customerId` by type 1, 3 and 2, one text each.
    QStringList FillPhones(int customerId) const;
    // The latest unhandled event's panel account of the context's object and kind.
    QString CurrentAccount() const;
    // The arrival notification: the objects this station handles whose group was sent and whose
    // arrival the server has just recorded (ArrivalMN set, alarm or fire still in phase 1).
    QList<int> ArrivedObjects() const;
    // Answers one such arrival: the "Прибытие" request and phase 2 for the kind waiting for it.
    Result ArrivalNotified(int objRef);

    // Pending-row flags (the reaction watch).
    bool HasNewFlags() const;

    // Appends a request through the shared encoding, naming this station in `WS`, and keeps its
    // QueryID among those the poll waits for.
    qint64 appendRequest(requests::Request r);

private:
    std::shared_ptr<db::Database> db_;
    db::Table combo_;
    db::Table query_;
    QHash<QString, bool> answers_; // "<object>/<station>": take it over
};

} // namespace ws
