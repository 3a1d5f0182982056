/*
 * Keeps the data sets of the object editor and the rules that run when their rows are edited,
 * posted or deleted. Opening links them in a chain: zones follow the panel, and panels, customers
 * and schedules follow the object. A post runs through three handlers: the one before it checks,
 * asks and opens a transaction, then the one after it commits, or the error handler rolls back.
 * Dependent rows and the change log are written inside that transaction. Deletions run as SQL in a
 * transaction of their own and refresh the data sets afterwards.
 */
#include "server/data/EditDataModule.h"

#include "common/ComDbCheck.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "server/data/Boxes.h"
#include "server/data/ChangeLog.h"
#include "server/data/ContactIdMasks.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/Protocols.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdlib>

namespace halvorne
{

ObjectEditorView::~ObjectEditorView() = default;

namespace
{

const QString kObjList = QStringLiteral("ObjList");

} // namespace

// The pointer must hold an exception, because rethrowing is how its type is found. The handler for
// database errors stands first: it gives the engine's text without a conversion from local bytes.
QString ExceptionMessage(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const db::DbError &x) {
        return x.message();
    } catch (const std::exception &x) {
        return QString::fromLocal8Bit(x.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

namespace
{

// Tells a duplicate key from other failures, so that the post error handlers replace only that
// message. Anything that is not a database error counts as no.
bool isKeyViolation(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const db::DbError &x) {
        return x.category() == db::ErrorCategory::KeyViolation;
    } catch (...) {
        return false;
    }
}

// The number in a text, 0 when it is none.
int numberOf(const QString &text)
{
    // " 25 " gives 25. "12a" and an empty text give 0, because toInt accepts only a whole number.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

// The values come in the order of the field definitions. The same definition goes to the change
// log with them, so each position keeps its meaning.
QVariantList bufferValues(const db::Table &t)
{
    QVariantList out;
    for (const db::FieldDef &f : t.def().fields)
        out << t.value(f.name);
    return out;
}

// The tables whose rows follow the object's number in a renumbering, in the order they are moved.
const char *const kRenumbered[] = {"CentralList", "EventList",   "Customer",   "PhoneList",    "Schedule",
                                   "Teary",       "NotifiAlarm", "NotifiFire", "NotifiTrouble"};
// The tables emptied of an object's rows by its deletion, in the order they are deleted.
const char *const kObjectRows[] = {"CentralList", "EventList",   "Customer",   "PhoneList",    "Schedule",
                                   "Teary",       "NotifiAlarm", "NotifiFire", "NotifiTrouble"};

} // namespace

// Trims and upper-cases before checking: " 12ab " becomes "12AB", while "12G" and seven characters
// give an empty text. The caller treats the empty result as a refusal.
QString NormalisedAccount(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{1,6}$"));
    const QString a = text.trimmed().toUpper();
    return re.match(a).hasMatch() ? a : QString();
}

// An empty text is valid too, so a panel may be stored without a SIM number.
bool ValidSimNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{0,11}$"));
    return re.match(text.trimmed()).hasMatch();
}

TEditDataModule::TEditDataModule(QObject *parent, ui::WaitService *waits)
    : QObject(parent), waits_(waits ? waits : &noWaits_)
{
    // UsersTbl and PUTbl are two data sets on the same table, each with its own current row.
    const struct {
        db::Table *t;
        const char *name;
    } names[] = {{&ObjListTbl, "ObjList"},     {&CntrListTbl, "CentralList"},
                 {&EventListTbl, "EventList"}, {&NotifiATbl, "NotifiAlarm"},
                 {&NotifiFTbl, "NotifiFire"},  {&NotifiTTbl, "NotifiTrouble"},
                 {&ShedTbl, "Schedule"},       {&TearyTbl, "Teary"},
                 {&CustomerTbl, "Customer"},   {&TrnObjTbl, "TrnObj"},
                 {&UserPhoneTbl, "PhoneList"}, {&PersonalTbl, "Personal"},
                 {&WorkTbl, "WorkList"},       {&DistrictTbl, "District"},
                 {&ServiceTbl, "Service"},     {&ObjTypeTbl, "ObjType"},
                 {&EventTypeTbl, "EventType"}, {&CntrlTypeTbl, "CentralType"},
                 {&PhoneTypeTbl, "PhoneType"}, {&MenTbl, "Men"},
                 {&GRTbl, "Groups"},           {&MesTbl, "Messages"},
                 {&UsersTbl, "VeskUsers"},     {&PUTbl, "VeskUsers"},
                 {&CIdTbl, "SetupCId"},        {&TrnTbl, "Transivers"},
                 {&TrnTypeTbl, "TrnType"},     {&BaudTbl, "Baud"},
                 {&BitsDTbl, "DataBits"},      {&BitsSTbl, "StopBits"},
                 {&ParityTbl, "Parity"},       {&CommTbl, "ComDB"},
                 {&GprsTbl, "GPRS_MSP"}};
    for (const auto &n : names)
        n.t->setTableName(QString::fromLatin1(n.name));

    // The object number can be typed by the operator, and renumbering depends on it, so the field
    // must accept edits.
    ObjListTbl.setAutoIncEditable(true);
    ObjListTbl.onNewRecord = [this](db::Table &t) { ObjListTblNewRecord(t); };
    ObjListTbl.beforeEdit = [this](db::Table &t) { ObjListTblBeforeEdit(t); };
    ObjListTbl.beforePost = [this](db::Table &t) { ObjListTblBeforePost(t); };
    ObjListTbl.afterPost = [this](db::Table &t) { ObjListTblAfterPost(t); };
    ObjListTbl.onPostError = [this](db::Table &t) { ObjListTblPostError(t); };
    ObjListTbl.afterScroll = [this](db::Table &t) { ObjListTblAfterScroll(t); };
    CntrListTbl.onNewRecord = [this](db::Table &t) { CntrListTblNewRecord(t); };
    CntrListTbl.beforeEdit = [this](db::Table &t) { CntrListTblBeforeEdit(t); };
    CntrListTbl.beforePost = [this](db::Table &t) { CntrListTblBeforePost(t); };
    CntrListTbl.afterPost = [this](db::Table &t) { CntrListTblAfterPost(t); };
    CntrListTbl.onPostError = [this](db::Table &t) { CntrListTblPostError(t); };
    // Three tables share this scroll handler. It tells them apart by the address of the table it
    // is given.
    CntrListTbl.afterScroll = [this](db::Table &t) { ObjListTblAfterScroll(t); };
    EventListTbl.beforePost = [this](db::Table &t) { EventListTblBeforePost(t); };
    // Keeps the row as it was when editing began. The change log receives it beside the stored row
    // and the new values.
    ObjListTbl.afterEdit = [this](db::Table &t) { editedObj_ = bufferValues(t); };
    CntrListTbl.afterEdit = [this](db::Table &t) { editedCntr_ = bufferValues(t); };
    EventListTbl.afterEdit = [this](db::Table &t) { editedZone_ = bufferValues(t); };
    EventListTbl.afterPost = [this](db::Table &t) { EventListTblAfterPost(t); };
    EventListTbl.onPostError = [this](db::Table &t) { EventListTblPostError(t); };
    EventListTbl.afterScroll = [this](db::Table &t) { ObjListTblAfterScroll(t); };
    CustomerTbl.afterPost = [this](db::Table &t) { CustomerTblAfterPost(t); };
    PersonalTbl.onNewRecord = [this](db::Table &t) { PersonalTblNewRecord(t); };
    PersonalTbl.afterPost = [this](db::Table &t) { PersonalTblAfterPost(t); };
    DistrictTbl.onNewRecord = [this](db::Table &t) { DistrictTblNewRecord(t); };
    DistrictTbl.afterPost = [this](db::Table &t) { DistrictTblAfterPost(t); };
    // Cancelling uses the handler of the post on purpose: a new district row switches the scroll
    // handler off, and it must come back however the insertion ends.
    DistrictTbl.afterCancel = [this](db::Table &t) { DistrictTblAfterPost(t); };
    DistrictTbl.afterScroll = [this](db::Table &t) { DistrictTblAfterScroll(t); };
    TrnTbl.beforePost = [this](db::Table &t) { TrnTblBeforePost(t); };
    TrnTbl.beforeDelete = [this](db::Table &t) { TrnTblBeforeDelete(t); };
    TrnObjTbl.beforeInsert = [this](db::Table &t) { TrnObjTblBeforeInsert(t); };
    TrnObjTbl.beforePost = [this](db::Table &t) { TrnObjTblBeforePost(t); };
    TrnObjTbl.onPostError = [this](db::Table &t) { TrnObjTblPostError(t); };
    // The port row is checked by a shared function that needs nothing from this module.
    CommTbl.beforePost = [](db::Table &t) { station::checkComDbRow(t); };
}

TEditDataModule::~TEditDataModule()
{
    DataModuleDestroy();
}

// The full set of the module's data sets. A new one must be added here as well as in the
// constructor, or it gets no database on opening and is not closed at the end.
std::vector<db::Table *> TEditDataModule::tables()
{
    return {&NotifiATbl,   &NotifiFTbl,  &NotifiTTbl,   &WorkTbl,     &ObjListTbl, &ObjTypeTbl, &EventListTbl,
            &EventTypeTbl, &CntrListTbl, &CntrlTypeTbl, &CustomerTbl, &TearyTbl,   &ShedTbl,    &UserPhoneTbl,
            &UsersTbl,     &PUTbl,       &PhoneTypeTbl, &DistrictTbl, &ServiceTbl, &GRTbl,      &MesTbl,
            &PersonalTbl,  &MenTbl,      &TrnTbl,       &TrnTypeTbl,  &TrnObjTbl,  &BaudTbl,    &BitsDTbl,
            &BitsSTbl,     &ParityTbl,   &CommTbl,      &GprsTbl,     &CIdTbl};
}

void TEditDataModule::FatalDatabaseError(const QString &message)
{
    FailStart(message + QStringLiteral("\r\nВыполнение приложения прекращено."));
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction.

void TEditDataModule::EditDataModuleCreate()
{
    // 1. The splash window while the tables open.
    ui::WaitRequest request;
    // The splash is held by the pointer below and disappears when that pointer is reset.
    request.text = QStringLiteral("Загрузка приложения \"Сервер извещений\". Подождите, пожалуйста...");
    request.objectName = QStringLiteral("EditSplash");
    request.kind = ui::WaitRequest::Kind::Splash;
    auto splash = waits_->show(request);
    try {
        OpenTables();
    } catch (...) {
        // The splash goes first, so that it does not stay up while the failure is reported.
        splash.reset();
        FatalDatabaseError(ExceptionMessage(std::current_exception()));
    }
    splash.reset();
    // 9. The current zone's priority.
    if (view_)
        view_->ShowEventPrior(EventPriorText());
}

// The order counts: databases before tables, links before the detail tables open, and the clean-up
// of assignments before their final refresh. An exception from any step reaches
// EditDataModuleCreate, which ends the start.
void TEditDataModule::OpenTables()
{
    // 2. The table password.
    GiveTablePassword();
    EditDB = db::Database::openAlias(QStringLiteral("EditDB"));
    // A change of the register waits a little for the intake's short writes, never long.
    EditDB->setBusyTimeout(2000);
    LocalNetDB = db::Database::openAlias(QStringLiteral("LocalNetDB"));
    // These six tables live in the local database. They must be assigned before the next loop,
    // which gives EditDB to every table that does not already have LocalNetDB.
    for (db::Table *t : {&BaudTbl, &BitsDTbl, &BitsSTbl, &ParityTbl, &CommTbl, &GprsTbl})
        t->setDatabase(LocalNetDB);
    for (db::Table *t : tables()) {
        if (t->database() != LocalNetDB)
            t->setDatabase(EditDB);
    }
    EventTypeTbl.setIndex(QString());

    // 3. The first tables; the next object number.
    for (db::Table *t : {&NotifiATbl, &NotifiFTbl, &NotifiTTbl, &WorkTbl, &ObjListTbl})
        t->open();
    // The next number is taken from the last row in the table's order: a last ID of 57 gives 58,
    // and an empty table starts at 1. The cursor then returns to the first object.
    ObjListTbl.last();
    NextObjId = ObjListTbl.isEmpty() ? 1 : ObjListTbl.integer(QStringLiteral("ID")) + 1;
    ObjListTbl.first();

    // Master links.
    const QStringList id{QStringLiteral("ID")}, objRef{QStringLiteral("ObjRef")};
    CntrListTbl.setMasterLink(&ObjListTbl, id, objRef);
    // Zones are linked by object and account together, the same pair that the deletions and the
    // account change use.
    EventListTbl.setMasterLink(&CntrListTbl, {QStringLiteral("ObjRef"), QStringLiteral("Account")},
                               {QStringLiteral("ObjRef"), QStringLiteral("Account")});
    for (db::Table *t : {&NotifiATbl, &NotifiFTbl, &NotifiTTbl, &ShedTbl, &TearyTbl, &CustomerTbl})
        t->setMasterLink(&ObjListTbl, id, objRef);
    // Phones hang one level deeper: they follow the customer, who in turn follows the object.
    UserPhoneTbl.setMasterLink(&CustomerTbl, {QStringLiteral("ObjRef"), QStringLiteral("CustomerID")},
                               {QStringLiteral("ObjRef"), QStringLiteral("UserRef")});
    PersonalTbl.setMasterLink(&WorkTbl, {QStringLiteral("WorkID")}, {QStringLiteral("WorkRef")});

    // 4. The other tables.
    for (db::Table *t :
         {&ObjTypeTbl, &EventListTbl, &EventTypeTbl, &CntrListTbl, &CntrlTypeTbl, &CustomerTbl, &TearyTbl,
          &ShedTbl,    &UserPhoneTbl, &UsersTbl,     &PUTbl,       &PhoneTypeTbl, &DistrictTbl, &ServiceTbl,
          &GRTbl,      &MesTbl,       &PersonalTbl,  &MenTbl,      &BaudTbl,      &BitsDTbl,    &BitsSTbl,
          &ParityTbl,  &CIdTbl,       &TrnTbl,       &TrnTypeTbl,  &CommTbl,      &GprsTbl})
        t->open();

    // 5. Assignments to transceivers that no longer exist.
    TrnObjTbl.open();
    // The null test inside the subquery is needed, since one NULL name there would make "not in"
    // match no row. Assignments without a name are removed by the separate condition.
    EditDB->exec(QStringLiteral("delete from \"TrnObj\" where \"TrName\" is null or \"TrName\" not in "
                                "(select \"TrName\" from \"Transivers\" where \"TrName\" is not null)"));
    TrnObjTbl.setMasterLink(&ObjListTbl, id, objRef);
    // The table was opened before the deletion by SQL, so it must be read again to lose the
    // deleted rows.
    TrnObjTbl.refresh();

    // 6. The Contact ID digit table.
    ReadCIdMasks();
    // The selection now lives in CIdMasks, and the table is not held open. CloseCIdTbl reads it
    // again after an edit.
    CIdTbl.close();

    // 7. Zones of type 32 linked to their own account.
    db::Query q(
        EditDB,
        QStringLiteral("select \"ObjRef\", \"LinkAccount\", \"Account\", \"Event\" from \"EventList\" where "
                       "(\"TypeEventRef\"=32) and (\"LinkAccount\"=\"Account\")"));
    // The condition is the one EventListTblBeforePost refuses. Here it finds rows that are already
    // stored, and they are reported but not changed.
    q.open();
    QStringList warnings;
    for (q.first(); !q.eof(); q.next()) {
        warnings << QStringLiteral("Объект ") + q.text(QStringLiteral("ObjRef")) + QStringLiteral(". ППК ") +
                        q.text(QStringLiteral("Account")) + QStringLiteral(". Код ШС ") +
                        q.text(QStringLiteral("Event")) +
                        QStringLiteral(" ассоциируется на бозовый идентификатор!");
    }
    if (!warnings.isEmpty()) {
        for (const QString &w : warnings)
            WriteErrorRow(w);
        // One box for all the rows together, while the log gets a row for each of them.
        ShowBox(QStringLiteral("Описание ШС"), warnings.join(QStringLiteral("\r\n")), BoxOk,
                BoxIcon::Warning);
    }
}

void TEditDataModule::DataModuleDestroy()
{
    // An unfinished change is undone before the tables close, so nothing half written is left to
    // be committed.
    rollbackChange();
    for (db::Table *t : tables()) {
        try {
            // A row still in edit is dropped, not posted: closing must not start the checks and
            // questions of the post handlers.
            db::cancelRow(*t);
            t->close();
        } catch (...) {
            // The module ends: a table that does not close goes with its database connection.
        }
    }
}

// Row r of the table becomes row r of the selection by position, for at most six rows. The values
// go into a copy of the present selection, so rows the table lacks keep what they had, and a
// failed read leaves CIdMasks as it was.
void TEditDataModule::ReadCIdMasks()
{
    if (!CIdTbl.isOpen())
        CIdTbl.open();
    static const char *const fields[6] = {"C1", "C2", "C3", "E1", "E2", "E3"};
    CIdMaskTable masks = CIdMasks;
    int r = 0;
    for (CIdTbl.first(); !CIdTbl.eof() && r < 6; CIdTbl.next(), ++r) {
        for (int i = 0; i < 6; ++i)
            masks[size_t(r)][size_t(i)] = CIdTbl.boolean(QString::fromLatin1(fields[i]));
    }
    CIdMasks = masks;
}

// The unposted row is cancelled first, so only stored values reach CIdMasks. The reading has to
// come before the close, because ReadCIdMasks would otherwise open the table again.
void TEditDataModule::CloseCIdTbl()
{
    if (!CIdTbl.isOpen())
        return;
    db::cancelRow(CIdTbl);
    ReadCIdMasks();
    CIdTbl.close();
}

// ---------------------------------------------------------------------------------------------
// Transactions of one change.

void TEditDataModule::beginChange()
{
    // One change at a time: whatever was left open is rolled back first. Do not call this inside a
    // running change, because the earlier writes would be lost.
    rollbackChange();
    EditDB->begin();
    // Set only after begin() has succeeded, so a failed begin leaves nothing for the rollback to
    // undo.
    inChange_ = true;
}

void TEditDataModule::commitChange()
{
    // Without an open change this does nothing, so the handlers after a post may call it freely.
    if (!inChange_)
        return;
    // Cleared before the commit: if that fails, the rollback is done here, and a later
    // rollbackChange finds nothing open and does not try again.
    inChange_ = false;
    try {
        EditDB->commit();
    } catch (...) {
        try {
            EditDB->rollback();
        } catch (...) {
            // The commit's failure goes on to the caller; a failed rollback adds nothing to it.
        }
        throw;
    }
}

// Does nothing when no change is open. Failure handlers can therefore call it without knowing
// whether the transaction was started.
void TEditDataModule::rollbackChange() noexcept
{
    if (!inChange_)
        return;
    inChange_ = false;
    try {
        EditDB->rollback();
    } catch (...) {
        // Called on failure paths (noexcept): the error that led here is the one reported.
    }
}

void TEditDataModule::showRefusal(const QString &caption, const QString &text, bool warning)
{
    // The row first: the box waits for the operator, the log does not.
    LogError(text);
    // The second value says that the operator has already seen a box. The handlers that only log
    // set it to false.
    reported_ = {text, true};
    ShowBox(caption, text, BoxOk, warning ? BoxIcon::Warning : BoxIcon::Stop);
}

// Callers put no return after this call and count on the abort to leave the handler. It must stay
// the last step, after the log row and the box.
void TEditDataModule::refuse(const QString &caption, const QString &text, bool warning)
{
    showRefusal(caption, text, warning);
    db::Table::abort(text);
}

void TEditDataModule::logPostError(const QString &replaced)
{
    // Called inside the handler of the failure, after the change's transaction is rolled back.
    if (replaced.isEmpty()) {
        // The current exception exists only while a handler is running, so this function must not
        // be called from ordinary code.
        const std::exception_ptr error = std::current_exception();
        LogError(error);
        reported_ = {ExceptionMessage(error), false};
    } else {
        // The replacement text is logged in place of the engine's, so the log and the message
        // raised by the caller agree.
        LogError(replaced);
        reported_ = {replaced, false};
    }
}

TEditDataModule::ReportedFailure TEditDataModule::TakeReportedFailure()
{
    // Reading empties the record, so one failure is handed out once and cannot be mistaken for the
    // result of a later post.
    return std::exchange(reported_, ReportedFailure{});
}

// ---------------------------------------------------------------------------------------------
// Object rows.

void TEditDataModule::ObjListTblNewRecord(db::Table &)
{
    NewObjRecord = true;
    // The number is reserved at once and used at the post if the operator leaves the field blank.
    // OldObjId takes the same value, so it does not keep the number of the object visited before.
    ++NextObjId;
    OldObjId = NextObjId;
}

void TEditDataModule::ObjListTblBeforeEdit(db::Table &t)
{
    // Remembers the number before the operator can change it. The post compares against it to
    // recognise a renumbering.
    OldObjId = t.integer(QStringLiteral("ID"));
}

// Everything that can refuse or ask comes before the transaction, so no box waits while the
// database is held. The transaction is left open at the end on purpose: the row's own post happens
// inside it, and ObjListTblAfterPost commits or ObjListTblPostError rolls back.
void TEditDataModule::ObjListTblBeforePost(db::Table &t)
{
    const QString ID = QStringLiteral("ID");
    const bool isNew = t.state() == db::State::Insert;
    // The post of the object row moves its panel list to the first panel (the list follows the row);
    // the rows the operator was on are taken back after it.
    keptPanelRow_ = isNew || !CntrListTbl.isOpen() ? 0 : CntrListTbl.rowId();
    // 0 stands for no row to return to, as with a new object, whose lists start fresh.
    keptZoneRow_ = isNew || !EventListTbl.isOpen() ? 0 : EventListTbl.rowId();
    // 1. A blank number.
    if (t.isNull(ID))
        t.setValue(ID, NextObjId);
    // A number below 0 is no object's.
    if (t.integer(ID) < 0)
        refuse(QStringLiteral("Номер объекта"), QStringLiteral("Недопустимый номер объекта!"));
    // 2. Renumbering: the question comes before any write.
    renumberFrom_ = -1;
    // From here renumberFrom_ tells the later steps and handlers what to do: -1 means no
    // renumbering. Since numbers below 0 were refused above, -1 cannot be a real object.
    const int newId = t.integer(ID);
    if (!isNew && newId != OldObjId) {
        // The object's own row cannot be counted, because the new number differs from the one it
        // is stored under.
        const bool taken = EditDB
                               ->scalar(QStringLiteral("select count(*) from \"ObjList\" where \"ID\"=:POR"),
                                        {{QStringLiteral("POR"), newId}})
                               .toInt() > 0;
        if (taken)
            refuse(QStringLiteral("Номер объекта"), QStringLiteral("Дублирование номера объекта!"));
        const int answer = ShowBox(QStringLiteral("Номер объекта"), QStringLiteral("Изменить номер объекта?"),
                                   BoxYes | BoxNo, BoxIcon::Warning, BoxNo);
        // A No restores the old number and the post goes on, so the other edits of the row are
        // kept.
        if (answer == BoxYes)
            renumberFrom_ = OldObjId;
        else
            t.setValue(ID, OldObjId);
    }
    // 3. Checks.
    const struct {
        bool bad;
        const char *text;
    } checks[] = {
        {t.integer(QStringLiteral("DistrictRef")) < 1, "Не определен район!"},
        {t.integer(QStringLiteral("ServiceRef")) < 1, "Не определен обслуживающий персонал!"},
        {t.text(QStringLiteral("Name")).trimmed().isEmpty(), "Не определено название объекта !"},
        {t.text(QStringLiteral("Adres")).trimmed().isEmpty(), "Не определен адрес объекта !"},
    };
    // The first failing check is the only one shown, so the order of the list decides which
    // message the operator gets.
    for (const auto &c : checks) {
        if (c.bad) {
            // A renumbering agreed to above must not stay pending when the post is refused.
            renumberFrom_ = -1;
            refuse(QStringLiteral("Описание объекта"), QString::fromUtf8(c.text));
        }
    }
    // 5. The change time.
    t.setValue(QStringLiteral("ChangeTime"), sys::Clock::now());

    // 4 and 6 with the change log, in one transaction that the post of the row itself closes.
    const int id = t.integer(ID);
    beginChange();
    try {
        // Read before the post overwrites it. A new row has no stored form, and an empty list
        // stands for that.
        const QVariantList before = isNew ? QVariantList() : StoredRow(*EditDB, t.def(), t.rowId());
        // With 12 changed to 40, the rows of all the listed tables that name 12 are moved to 40
        // first, and the post then stores the object itself as 40. As both are in one transaction,
        // no detail row can be left with the wrong number.
        if (renumberFrom_ >= 0) {
            const QVariantMap p{{QStringLiteral("POR"), renumberFrom_}, {QStringLiteral("PNOR"), id}};
            for (const char *table : kRenumbered)
                EditDB->exec(QStringLiteral("update \"%1\" set \"ObjRef\"=:PNOR where \"ObjRef\"=:POR")
                                 .arg(QString::fromLatin1(table)),
                             p);
            AppendChangeLog(*EditDB, ChangeRenumber, kObjList, id, QString(),
                            QStringLiteral("ID=%1").arg(renumberFrom_), QStringLiteral("ID=%1").arg(id));
        }
        if (t.boolean(QStringLiteral("ArmedAlways"))) {
            // Builds fourteen assignments, LateOpen and LateClose for the days 1 to 7, all using
            // the single parameter with the time 00:00.
            QStringList sets;
            for (int d = 1; d <= 7; ++d)
                sets << QStringLiteral("\"LateOpen%1\"=:PZero").arg(d)
                     << QStringLiteral("\"LateClose%1\"=:PZero").arg(d);
            const QVariantMap p{{QStringLiteral("PObj"), id}, {QStringLiteral("PZero"), QTime(0, 0)}};
            // The count of updated rows shows whether the object has a schedule. With 0, a row is
            // inserted and the same update is run again, so both cases end with zeroed times.
            if (EditDB->exec(QStringLiteral("update \"Schedule\" set %1 where \"ObjRef\"=:PObj")
                                 .arg(sets.join(QLatin1Char(','))),
                             p) == 0) {
                EditDB->exec(QStringLiteral("insert into \"Schedule\" (\"ObjRef\") values (:PObj)"), p);
                EditDB->exec(QStringLiteral("update \"Schedule\" set %1 where \"ObjRef\"=:PObj")
                                 .arg(sets.join(QLatin1Char(','))),
                             p);
            }
        }
        // The log entry belongs to the same transaction, so it disappears together with a post
        // that fails.
        LogRowChange(*EditDB, t.def(), before, bufferValues(t), id, QString(),
                     isNew ? QVariantList() : editedObj_);
    } catch (...) {
        // The post will not take place after this exception, so its handlers cannot be relied on
        // to close the transaction.
        rollbackChange();
        renumberFrom_ = -1;
        throw;
    }
    NewObjRecord = false;
}

void TEditDataModule::ObjListTblPostError(db::Table &)
{
    // Undoes the moved detail rows and the log entry written before the post. This has to happen
    // before the new log row of the failure.
    rollbackChange();
    renumberFrom_ = -1;
    if (isKeyViolation(std::current_exception())) {
        logPostError(QStringLiteral("Дублирование номера объекта!"));
        // Raised in place of the engine's error, so the caller sees the same text as the log.
        // Other failures are logged with their own text.
        throw db::DbError(db::ErrorCategory::KeyViolation, QStringLiteral("Дублирование номера объекта!"));
    }
    logPostError();
}

void TEditDataModule::ObjListTblAfterPost(db::Table &t)
{
    // The commit comes first: the refreshes and the view below must show stored data, and a failed
    // commit must stop them.
    commitChange();
    // Noted before the field is reset, because the refreshes below run scroll handlers and the
    // field must be clean by then.
    const bool renumbered = renumberFrom_ >= 0;
    renumberFrom_ = -1;
    if (view_)
        view_->ObjectPosted();
    refreshAfterObjectChange();
    // The kept rows are taken and cleared in one step, so a later post cannot return to rows of an
    // earlier one.
    const qint64 panelRow = std::exchange(keptPanelRow_, 0), zoneRow = std::exchange(keptZoneRow_, 0);
    if (renumbered) {
        // A renumbered object's panel list starts again at its first panel.
        CntrListTbl.first();
        if (view_)
            view_->CntrTypeEditCloseUp();
    } else {
        returnToDetailRows(panelRow, zoneRow);
    }
    // The posted number becomes the base for the next edit, which matters after a renumbering.
    OldObjId = t.integer(QStringLiteral("ID"));
}

void TEditDataModule::returnToDetailRows(qint64 panelRow, qint64 zoneRow)
{
    // Only lists that are browsed move; a row gone meanwhile leaves the list where it is.
    if (panelRow != 0 && CntrListTbl.isOpen() && CntrListTbl.state() == db::State::Browse &&
        CntrListTbl.rowId() != panelRow)
        CntrListTbl.gotoRowId(panelRow);
    if (zoneRow != 0 && EventListTbl.isOpen() && EventListTbl.state() == db::State::Browse &&
        EventListTbl.rowId() != zoneRow)
        EventListTbl.gotoRowId(zoneRow);
}

void TEditDataModule::refreshAfterObjectChange()
{
    // Only tables being browsed are read again; a refresh of one in edit or insert would disturb
    // the row the operator is typing. The masters stand before their details.
    for (db::Table *d : {&ObjListTbl, &CntrListTbl, &EventListTbl, &CustomerTbl, &UserPhoneTbl, &ShedTbl,
                         &TearyTbl, &NotifiATbl, &NotifiFTbl, &NotifiTTbl, &TrnObjTbl}) {
        if (d->isOpen() && d->state() == db::State::Browse)
            d->refresh();
    }
}

void TEditDataModule::ObjListTblAfterScroll(db::Table &t)
{
    // The object list is recognised by address, and only its scrolling changes OldObjId. The zone
    // list ends in the last branch, where the shown priority is worked out anew.
    if (&t == &ObjListTbl) {
        OldObjId = t.integer(QStringLiteral("ID"));
        if (view_)
            view_->ObjListScrolled();
    } else if (&t == &CntrListTbl) {
        if (view_) {
            view_->CntrTypeEditCloseUp();
            view_->CntrListScrolled();
        }
    } else if (view_) {
        view_->ShowEventPrior(EventPriorText());
        view_->EventListScrolled();
    }
}

QString TEditDataModule::EventPriorText() const
{
    if (!EventListTbl.isOpen() || EventListTbl.isEmpty())
        return QString();
    // A zone's stored priority includes the object's: with object priority 3 and stored zone
    // priority 307 the text is "7". ImportZoneTemplate builds the stored value the other way
    // round.
    return QString::number(EventListTbl.integer(QStringLiteral("Prior")) -
                           100 * ObjListTbl.integer(QStringLiteral("Prior")));
}

// ---------------------------------------------------------------------------------------------
// Panel rows.

void TEditDataModule::CntrListTblNewRecord(db::Table &)
{
    NewCntrRecord = true;
}

void TEditDataModule::CntrListTblBeforeEdit(db::Table &t)
{
    // The account before the edit, cut to 8 characters. CntrListTblBeforePost uses it to find the
    // zones that must follow a changed account.
    OldAccount = t.text(QStringLiteral("Account")).left(8);
}

// Works in the order fill, check, compare with other panels, then write. A duplicate account
// refuses the post, while a duplicate SIM number is only removed. As with objects, the transaction
// stays open for the row's own post.
void TEditDataModule::CntrListTblBeforePost(db::Table &t)
{
    const bool isNew = t.state() == db::State::Insert;
    // 1. The day's allowance of received messages starts at its maximum.
    if (t.boolean(QStringLiteral("Manual")))
        t.setValue(QStringLiteral("SecondaryCard"), t.value(QStringLiteral("PrimaryCard")));
    // 2-3. The test period from the panel editor.
    const int n = numberOf(WaitEventText);
    // With "5" in the editor, P99Ten gives P99 = 0 and WaitEvent = 5; otherwise P99 = 1 and
    // WaitEvent = 10. A text that is no number gives 0.
    t.setValue(QStringLiteral("P99"), P99Ten ? 0 : 1);
    t.setValue(QStringLiteral("WaitEvent"), P99Ten ? n : 2 * n);
    // Both remainders start again from their full periods on every post, even when the period
    // itself was not changed.
    t.setValue(QStringLiteral("RemainderTime"), t.value(QStringLiteral("WaitEvent")));
    t.setValue(QStringLiteral("RT_GSM"), t.value(QStringLiteral("WT_GSM")));
    // 5. The account and the type; the account as the receivers send it.
    const QString rawAccount = t.text(QStringLiteral("Account"));
    if (rawAccount.trimmed().isEmpty())
        refuse(QStringLiteral("Описание ППК"), QStringLiteral("Не определен номер централи !"));
    const QString account = NormalisedAccount(rawAccount);
    if (account.isEmpty())
        refuse(QStringLiteral("Описание ППК"),
               QStringLiteral("Номер ППК: от 1 до 6 символов, цифры и буквы A-F"));
    // The normalised form is stored, so "12ab" and "12AB" cannot pass as two different accounts in
    // the comparison below.
    t.setValue(QStringLiteral("Account"), account);
    if (t.integer(QStringLiteral("TypeRef")) < 1)
        refuse(QStringLiteral("Описание ППК"), QStringLiteral("Не определен тип централи !"));
    for (const char *f : {"PhoneM", "PhoneM1"}) {
        if (!ValidSimNumber(t.text(QString::fromLatin1(f))))
            refuse(QStringLiteral("Ошибка номера Sim-карты"),
                   QStringLiteral("Номер Sim-карты: не более 11 цифр"));
    }
    // 4. The numeric forms of the SIM numbers.
    t.setValue(QStringLiteral("MI"), numberOf(t.text(QStringLiteral("PhoneM")).mid(2, 9)));
    t.setValue(QStringLiteral("M1I"), numberOf(t.text(QStringLiteral("PhoneM1")).mid(2, 9)));

    // The account and the SIM numbers are compared with the other panels before anything is stored.
    const qint64 own = isNew ? 0 : t.rowId();
    // The search covers the panels of all objects, not just this one. The row's own rowid is left
    // out, or every unchanged panel would be its own duplicate; a new row uses 0.
    const int dupAccount =
        EditDB
            ->scalar(
                QStringLiteral("select count(*) from \"CentralList\" where \"Account\"=:PA and rowid<>:PRow"),
                {{QStringLiteral("PA"), account}, {QStringLiteral("PRow"), own}})
            .toInt();
    if (dupAccount > 0) {
        // The field is emptied before the refusal, so the row stays in edit without the number
        // that cannot be used.
        t.clearValue(QStringLiteral("Account"));
        refuse(QStringLiteral("Ошибка номера ППК"), QStringLiteral("Дублирование номера ППК!"));
    }
    bool simDuplicate = false;
    for (const char *f : {"PhoneM", "PhoneM1"}) {
        const QString sim = t.text(QString::fromLatin1(f)).trimmed();
        if (sim.isEmpty())
            continue;
        // Each number is looked for in both columns, because another panel may hold it as its
        // first or its second SIM.
        const int used =
            EditDB
                ->scalar(
                    QStringLiteral(
                        "select count(*) from \"CentralList\" where ((\"PhoneM\"=:P1) or (\"PhoneM1\"=:P1)) "
                        "and rowid<>:PRow"),
                    {{QStringLiteral("P1"), sim}, {QStringLiteral("PRow"), own}})
                .toInt();
        if (used > 0) {
            t.clearValue(QString::fromLatin1(f));
            simDuplicate = true;
        }
    }
    if (simDuplicate) {
        // The panel is kept without the numbers that another panel uses.
        LogError(QStringLiteral("Дублирование мобильного номера!"));
        ShowBox(QStringLiteral("Ошибка номера Sim-карты"), QStringLiteral("Дублирование мобильного номера!"),
                BoxOk, BoxIcon::Stop);
        // The numeric forms were computed before the duplicates were removed. A cleared number
        // must now give 0, or the panel would keep the other panel's number in MI or M1I.
        t.setValue(QStringLiteral("MI"), numberOf(t.text(QStringLiteral("PhoneM")).mid(2, 9)));
        t.setValue(QStringLiteral("M1I"), numberOf(t.text(QStringLiteral("PhoneM1")).mid(2, 9)));
    }

    beginChange();
    try {
        const QVariantList before = isNew ? QVariantList() : StoredRow(*EditDB, t.def(), t.rowId());
        const int objRef = t.integer(QStringLiteral("ObjRef"));
        // Zones name their panel by account, so they must move with it or they would lose their
        // panel. A new panel and one without an earlier account have no zones to move.
        if (!isNew && !OldAccount.isEmpty() && account != OldAccount) {
            try {
                // Limited to the object and the old account, so zones of other objects stay
                // untouched.
                EditDB->exec(
                    QStringLiteral(
                        "update \"EventList\" set \"Account\"=:PAccount where \"ObjRef\"=:PObjRef and "
                        "\"Account\"=:PPrevAccount"),
                    {{QStringLiteral("PAccount"), account},
                     {QStringLiteral("PPrevAccount"), OldAccount},
                     {QStringLiteral("PObjRef"), objRef}});
            } catch (...) {
                // The engine's error is replaced by a text that names the failed step. The outer
                // handler still rolls back and passes it on.
                throw db::DbError(db::ErrorCategory::General,
                                  QStringLiteral("Ошибка при изменении номера централи"));
            }
        }
        LogRowChange(*EditDB, t.def(), before, bufferValues(t), objRef, account,
                     isNew ? QVariantList() : editedCntr_);
    } catch (...) {
        rollbackChange();
        throw;
    }
}

void TEditDataModule::CntrListTblPostError(db::Table &)
{
    rollbackChange();
    // The engine's own text is logged here, since duplicate accounts were already refused before
    // the post.
    logPostError();
}

void TEditDataModule::CntrListTblAfterPost(db::Table &t)
{
    // The row is committed before the question below, so no transaction stays open while the
    // operator thinks, and a failed template cannot undo the panel.
    commitChange();
    OldAccount = t.text(QStringLiteral("Account")).left(8);
    if (NewCntrRecord) {
        // Cleared before the box, so the offer is made once for each new panel.
        NewCntrRecord = false;
        const int answer =
            ShowBox(QStringLiteral("Описание шлейфов"), QStringLiteral("Добавить шаблон описания шлейфов ?"),
                    BoxYes | BoxNo, BoxIcon::Question);
        if (answer == BoxYes) {
            // An unknown type or a type without a template gives an empty text, which the import
            // refuses with an error row.
            const QString descr =
                EditDB
                    ->scalar(
                        QStringLiteral("select \"DescrFile\" from \"CentralType\" where \"TypeID\"=:PType"),
                        {{QStringLiteral("PType"), t.integer(QStringLiteral("TypeRef"))}})
                    .toString();
            const int objId = t.integer(QStringLiteral("ObjRef"));
            // Read from the database, because the zone priorities are built on the object's stored
            // value.
            const int objPrior =
                EditDB
                    ->scalar(QStringLiteral("select \"Prior\" from \"ObjList\" where \"ID\"=:PId"),
                             {{QStringLiteral("PId"), objId}})
                    .toInt();
            if (!ImportZoneTemplate(descr, objId, t.text(QStringLiteral("Account")), objPrior))
                ShowBox(QStringLiteral("Файл шаблона"), QStringLiteral("Ошибка файла шаблона"), BoxOk,
                        BoxIcon::Stop);
        }
    }
    // The zones were changed by SQL, through the account change or the template, so the list has
    // to be read again.
    if (EventListTbl.isOpen()) {
        EventListTbl.refresh();
        EventListTbl.first();
    }
}

QString TEditDataModule::TemplatePath(const QString &descrFile) const
{
    // Only a plain template name of the shared folder: no folder part, no other file.
    static const QRegularExpression re(QStringLiteral("^Tp[A-Za-z0-9_-]{0,40}\\.db$"),
                                       QRegularExpression::CaseInsensitiveOption);
    // "TpBase.db" is accepted in any letter case. "Base.db", "sub/TpBase.db" and a name with more
    // than forty characters after "Tp" give an empty path, which the import treats as a missing
    // file.
    const QString name = descrFile.trimmed();
    if (!re.match(name).hasMatch() || !EditDB)
        return QString();
    return SharedTablesFolder(*EditDB) + QLatin1Char('/') + name;
}

// Reads the whole template into memory first and only then opens the transaction, so a broken file
// changes nothing. The zones are added all together or not at all. Each false result has left an
// error row, and the caller adds the box.
bool TEditDataModule::ImportZoneTemplate(const QString &descrFile, int objId, const QString &account,
                                         int objPrior)
{
    const QString path = TemplatePath(descrFile);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        WriteErrorRow(QStringLiteral("Файл шаблона \"%1\" не найден").arg(descrFile));
        return false;
    }
    struct Zone {
        QVariant event, qualifier, name, type, prior;
    };
    std::vector<Zone> zones;
    try {
        auto file = db::Database::openFile(path, false);
        const QStringList names = file->tableNames();
        if (names.isEmpty())
            throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("в файле нет таблицы"));
        // The first table in the file is used whatever its name, so a template should hold just
        // one.
        db::Table tmpl(file, names.first());
        tmpl.open();
        for (tmpl.first(); !tmpl.eof(); tmpl.next())
            zones.push_back({tmpl.value(QStringLiteral("Event")), tmpl.value(QStringLiteral("Qualifier")),
                             tmpl.value(QStringLiteral("Name")), tmpl.value(QStringLiteral("TypeEventRef")),
                             tmpl.value(QStringLiteral("Prior"))});
        tmpl.close();
    } catch (...) {
        WriteErrorRow(QStringLiteral("Файл шаблона \"%1\": %2")
                          .arg(descrFile, ExceptionMessage(std::current_exception())));
        return false;
    }
    beginChange();
    try {
        const db::TableDef def = EditDB->tableDef(QStringLiteral("EventList"));
        // With object priority 2 and template priority 5 the zone is stored with 205. An empty
        // template priority counts as 0.
        for (const Zone &z : zones) {
            const QVariantMap p{{QStringLiteral("PObj"), objId},
                                {QStringLiteral("PAccount"), account},
                                {QStringLiteral("PEvent"), z.event},
                                {QStringLiteral("PQual"), z.qualifier},
                                {QStringLiteral("PName"), z.name},
                                {QStringLiteral("PType"), z.type},
                                {QStringLiteral("PPrior"), 100 * objPrior + z.prior.toInt()}};
            EditDB->exec(
                QStringLiteral(
                    "insert into \"EventList\" (\"ObjRef\", \"Account\", \"Event\", \"Qualifier\", \"Name\", "
                    "\"TypeEventRef\", \"Prior\", \"Enabled\", \"Visibled\", \"Alarm\") values (:PObj, "
                    ":PAccount, "
                    ":PEvent, :PQual, :PName, :PType, :PPrior, 1, 0, 1)"),
                p);
            // The stored row is read back for the log, so it also shows columns that the insert
            // did not name. If no row is found, value(0) gives an empty list instead of failing.
            const QVariantList row =
                StoredRows(*EditDB, def,
                           QStringLiteral("\"ObjRef\"=:PObj and \"Account\"=:PAccount and \"Event\"=:PEvent"),
                           {{QStringLiteral("PObj"), objId},
                            {QStringLiteral("PAccount"), account},
                            {QStringLiteral("PEvent"), z.event}})
                    .value(0);
            LogRowChange(*EditDB, def, {}, row, objId, account);
        }
        commitChange();
    } catch (...) {
        // One zone that cannot be inserted, for example a repeated code, discards the zones added
        // before it.
        rollbackChange();
        WriteErrorRow(QStringLiteral("Файл шаблона \"%1\": %2")
                          .arg(descrFile, ExceptionMessage(std::current_exception())));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Zone rows.

void TEditDataModule::EventListTblBeforePost(db::Table &t)
{
    // The same rule that OpenTables checks for stored rows. Here the row is cancelled, so the
    // whole edit is lost, and the abort then stops the post.
    if (t.integer(QStringLiteral("TypeEventRef")) == 32 &&
        t.text(QStringLiteral("LinkAccount")) == t.text(QStringLiteral("Account"))) {
        const QString text = QStringLiteral("Нельзя ассоциировать на базовый идентификатор!");
        showRefusal(QStringLiteral("Описание ШС"), text);
        t.cancel();
        db::Table::abort(text);
    }
    const bool isNew = t.state() == db::State::Insert;
    // From here it is the usual pattern: the log entry is written first, and the post of the row
    // completes the transaction.
    beginChange();
    try {
        const QVariantList before = isNew ? QVariantList() : StoredRow(*EditDB, t.def(), t.rowId());
        LogRowChange(*EditDB, t.def(), before, bufferValues(t), t.integer(QStringLiteral("ObjRef")),
                     t.text(QStringLiteral("Account")), isNew ? QVariantList() : editedZone_);
    } catch (...) {
        rollbackChange();
        throw;
    }
}

void TEditDataModule::EventListTblAfterPost(db::Table &)
{
    commitChange();
}

void TEditDataModule::EventListTblPostError(db::Table &)
{
    // The log entry written before the post goes away with this rollback; the error rows below
    // come after it.
    rollbackChange();
    // Only a second zone with the same code is reported as such; other failures keep their own text.
    if (isKeyViolation(std::current_exception())) {
        logPostError(QStringLiteral("Такой код отчета уже применен !"));
        throw db::DbError(db::ErrorCategory::KeyViolation, QStringLiteral("Такой код отчета уже применен !"));
    }
    logPostError();
}

// ---------------------------------------------------------------------------------------------
// Deletions.

void TEditDataModule::DeleteObjectCascade()
{
    // The number is copied before anything is deleted, because every statement below depends on
    // it.
    const int id = ObjListTbl.integer(QStringLiteral("ID"));
    const QVariantMap p{{QStringLiteral("PObj"), id}};
    beginChange();
    try {
        const db::TableDef objDef = EditDB->tableDef(kObjList);
        // The log entries come before the deletions, as the texts are read from rows that are
        // about to vanish.
        for (const QVariantList &row : StoredRows(*EditDB, objDef, QStringLiteral("\"ID\"=:PObj"), p))
            AppendChangeLog(*EditDB, ChangeDelete, kObjList, id, QString(), RecordText(objDef, row),
                            QString());
        // Panels and zones are logged row by row with their accounts. The rows of the other tables
        // are deleted without an entry of their own.
        for (const char *name : {"CentralList", "EventList"}) {
            const db::TableDef def = EditDB->tableDef(QString::fromLatin1(name));
            const int accountField = def.fieldIndex(QStringLiteral("Account"));
            for (const QVariantList &row : StoredRows(*EditDB, def, QStringLiteral("\"ObjRef\"=:PObj"), p))
                AppendChangeLog(*EditDB, ChangeDelete, def.name, id, row.value(accountField).toString(),
                                RecordText(def, row), QString());
        }
        EditDB->exec(QStringLiteral("delete from \"ObjList\" where \"ID\"=:PObj"), p);
        for (const char *table : kObjectRows)
            EditDB->exec(
                QStringLiteral("delete from \"%1\" where \"ObjRef\"=:PObj").arg(QString::fromLatin1(table)),
                p);
        commitChange();
    } catch (...) {
        rollbackChange();
        throw;
    }
    // The deletion bypassed the data sets, so they are read again, and only after the commit has
    // succeeded.
    refreshAfterObjectChange();
}

void TEditDataModule::DeleteCentralZones()
{
    // The object, account and rowid are taken from the current row first, so the statements below
    // do not depend on the cursor.
    const int objRef = CntrListTbl.integer(QStringLiteral("ObjRef"));
    const QString account = CntrListTbl.text(QStringLiteral("Account"));
    const qint64 row = CntrListTbl.rowId();
    const QVariantMap p{{QStringLiteral("PObj"), objRef}, {QStringLiteral("PAccount"), account}};
    beginChange();
    try {
        const db::TableDef cDef = CntrListTbl.def();
        // The text comes from the stored row and not from the data set's buffer, so the log shows
        // what was really deleted.
        AppendChangeLog(*EditDB, ChangeDelete, cDef.name, objRef, account,
                        RecordText(cDef, StoredRow(*EditDB, cDef, row)), QString());
        const db::TableDef zDef = EventListTbl.def();
        for (const QVariantList &z :
             StoredRows(*EditDB, zDef, QStringLiteral("(\"ObjRef\"=:PObj) and (\"Account\"=:PAccount)"), p))
            AppendChangeLog(*EditDB, ChangeDelete, zDef.name, objRef, account, RecordText(zDef, z),
                            QString());
        // The panel is deleted by its rowid, exactly the current row; its zones are found by
        // object and account.
        EditDB->exec(QStringLiteral("delete from \"CentralList\" where rowid=:PRow"),
                     {{QStringLiteral("PRow"), row}});
        EditDB->exec(
            QStringLiteral("delete from \"EventList\" where (\"ObjRef\"=:PObj) and (\"Account\"=:PAccount)"),
            p);
        commitChange();
    } catch (...) {
        rollbackChange();
        throw;
    }
    // The panel list comes before the zone list, which takes its content from the current panel.
    CntrListTbl.refresh();
    EventListTbl.refresh();
}

void TEditDataModule::DeleteZone()
{
    const qint64 row = EventListTbl.rowId();
    // No current zone, as in an empty list, so there is nothing to delete or log.
    if (row == 0)
        return;
    const db::TableDef def = EventListTbl.def();
    beginChange();
    try {
        AppendChangeLog(*EditDB, ChangeDelete, def.name, EventListTbl.integer(QStringLiteral("ObjRef")),
                        EventListTbl.text(QStringLiteral("Account")),
                        RecordText(def, StoredRow(*EditDB, def, row)), QString());
        // Deleting by rowid removes this one zone even if other rows of the panel look alike.
        EditDB->exec(QStringLiteral("delete from \"EventList\" where rowid=:PRow"),
                     {{QStringLiteral("PRow"), row}});
        commitChange();
    } catch (...) {
        rollbackChange();
        throw;
    }
    EventListTbl.refresh();
}

// Switches the zone list between the zones of the current panel and those of the object that no
// panel claims. The result is false, with nothing changed, while one of the three lists is closed
// or in edit, since a new link would move the rows under the operator.
bool TEditDataModule::ShowOrphanZones(bool on)
{
    if (on == orphanZones_)
        return true;
    for (const db::Table *t : {&ObjListTbl, &CntrListTbl, &EventListTbl})
        if (t->state() != db::State::Browse)
            return false;
    const QStringList objRef{QStringLiteral("ObjRef")};
    if (on) {
        EventListTbl.setFilter(QStringLiteral(
            "not exists (select 1 from \"CentralList\" c where "
            "c.\"ObjRef\" = \"EventList\".\"ObjRef\" and c.\"Account\" = \"EventList\".\"Account\")"));
        // Zones without a panel can never appear under a panel, so the list is tied to the object
        // for this view.
        EventListTbl.setMasterLink(&ObjListTbl, {QStringLiteral("ID")}, objRef);
    } else {
        EventListTbl.clearFilter();
        // Must match the link set in OpenTables, which is the normal state of the list.
        EventListTbl.setMasterLink(&CntrListTbl, {QStringLiteral("ObjRef"), QStringLiteral("Account")},
                                   {QStringLiteral("ObjRef"), QStringLiteral("Account")});
    }
    orphanZones_ = on;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Staff, districts, persons.

void TEditDataModule::SetPersonalFilter()
{
    if (!PersonalTbl.isOpen() || WorkTbl.isEmpty())
        return;
    const int kind = WorkTbl.integer(QStringLiteral("WorkID"));
    // Kind 1 takes its group from the current district and kind 3 from the current service; other
    // kinds use group 0. PersonalTblNewRecord repeats this rule.
    int group = 0;
    if (kind == 1)
        group = DistrictTbl.integer(QStringLiteral("DistrictID"));
    else if (kind == 3)
        group = ServiceTbl.integer(QStringLiteral("ServiceID"));
    PersonalTbl.setFilter(QStringLiteral("(\"WorkRef\"=:PWork) and (\"BrigadeRef\"=:PGroup)"),
                          {{QStringLiteral("PWork"), kind}, {QStringLiteral("PGroup"), group}});
}

void TEditDataModule::PersonalTblNewRecord(db::Table &t)
{
    const int kind = WorkTbl.integer(QStringLiteral("WorkID"));
    t.setValue(QStringLiteral("WorkRef"), kind);
    // This choice must stay the same as in SetPersonalFilter, otherwise a new person would vanish
    // from the list as soon as the row is stored.
    int group = 0;
    if (kind == 1)
        group = DistrictTbl.integer(QStringLiteral("DistrictID"));
    else if (kind == 3)
        group = ServiceTbl.integer(QStringLiteral("ServiceID"));
    t.setValue(QStringLiteral("BrigadeRef"), group);
}

void TEditDataModule::PersonalTblAfterPost(db::Table &)
{
    // The posted row may have changed its kind or group, so the list is filtered again.
    SetPersonalFilter();
}

void TEditDataModule::DistrictTblNewRecord(db::Table &t)
{
    t.setValue(QStringLiteral("WorkRef"), WorkTbl.integer(QStringLiteral("WorkID")));
    // While the new row is being filled in, scrolling must not filter the staff by an unfinished
    // district. DistrictTblAfterPost puts the handler back after a post or a cancel.
    DistrictTbl.afterScroll = nullptr;
}

void TEditDataModule::DistrictTblAfterPost(db::Table &)
{
    // The filter is set before the scroll handler returns, so the staff list fits the district
    // that is now current.
    SetPersonalFilter();
    DistrictTbl.afterScroll = [this](db::Table &t) { DistrictTblAfterScroll(t); };
}

void TEditDataModule::DistrictTblAfterScroll(db::Table &)
{
    SetPersonalFilter();
}

void TEditDataModule::CustomerTblAfterPost(db::Table &) {}

// ---------------------------------------------------------------------------------------------
// Transceivers and ports.

void TEditDataModule::TrnTblBeforePost(db::Table &t)
{
    // ObjCnt takes the fourth part of the dotted text, so an ending of ".25" gives 25. Fewer than
    // four parts, or a fourth part that is no number, gives 0.
    const QStringList parts = t.text(QStringLiteral("TrIp")).split(QLatin1Char('.'));
    t.setValue(QStringLiteral("ObjCnt"), parts.size() > 3 ? numberOf(parts.at(3)) : 0);
}

void TEditDataModule::TrnTblBeforeDelete(db::Table &t)
{
    // The whole name: an assignment names its transceiver in full, so "T12345" is not "T123456".
    DeletedTrName = t.text(QStringLiteral("TrName"));
    // The transceiver and all its assignments go in one transaction; the data set's own delete
    // that follows finds its row gone already.
    const qint64 row = t.rowId();
    // This transaction is complete within the handler, unlike those of the posts, which stay open
    // for a later handler.
    beginChange();
    try {
        if (!DeletedTrName.isEmpty())
            EditDB->exec(QStringLiteral("delete from \"TrnObj\" where \"TrName\"=:PTN"),
                         {{QStringLiteral("PTN"), DeletedTrName}});
        EditDB->exec(QStringLiteral("delete from \"Transivers\" where rowid=:PRow"),
                     {{QStringLiteral("PRow"), row}});
        commitChange();
    } catch (...) {
        rollbackChange();
        throw;
    }
}

void TEditDataModule::TrnObjTblBeforePost(db::Table &t)
{
    // One assignment of an object to a transceiver: a second one is refused and discarded.
    const int same = EditDB
                         ->scalar(QStringLiteral("select count(*) from \"TrnObj\" where \"ObjRef\"=:PObj and "
                                                 "\"TrName\"=:PTN and rowid<>:PRow"),
                                  {{QStringLiteral("PObj"), t.integer(QStringLiteral("ObjRef"))},
                                   {QStringLiteral("PTN"), t.text(QStringLiteral("TrName"))},
                                   {QStringLiteral("PRow"), t.state() == db::State::Insert ? 0 : t.rowId()}})
                         .toInt();
    if (same == 0)
        return;
    const QString text = QStringLiteral("Дублирование номера трансивера!");
    // The row is cancelled before the box appears, so the list behind it no longer shows the
    // refused assignment.
    t.cancel();
    showRefusal(QStringLiteral("Приписка трансиверов"), text);
    db::Table::abort(text);
}

void TEditDataModule::TrnObjTblBeforeInsert(db::Table &)
{
    const QString name =
        TrnTbl.isOpen() && !TrnTbl.isEmpty() ? TrnTbl.text(QStringLiteral("TrName")) : QString();
    // Counts the assignments of the current transceiver across all objects. The test uses ">="
    // because the row about to be inserted is not counted yet: with a limit of 10, the tenth is
    // allowed and the eleventh refused.
    const int held = EditDB
                         ->scalar(QStringLiteral("select count(*) from \"TrnObj\" where \"TrName\"=:PName"),
                                  {{QStringLiteral("PName"), name}})
                         .toInt();
    if (held >= TransceiverLimit)
        refuse(QStringLiteral("Приписка трансиверов"),
               QStringLiteral("Прывешено допустимое количество объектов!"), true);
}

void TEditDataModule::TrnObjTblPostError(db::Table &t)
{
    // The engine's error goes to the error log; the operator sees the box; the assignment is dropped.
    const std::exception_ptr error = std::current_exception();
    LogError(error);
    reported_ = {ExceptionMessage(error), true};
    ShowBox(QStringLiteral("Приписка трансиверов"), QStringLiteral("Дублирование номера трансивера!"), BoxOk,
            BoxIcon::Stop);
    t.cancel();
}

QString TEditDataModule::CommEnabledText(const db::Table &comm)
{
    return comm.boolean(QStringLiteral("Enabled")) ? QStringLiteral("Да") : QStringLiteral("Нет");
}

} // namespace halvorne
