#pragma once
// The object-editing data module: every table through which the console edits the object register
// and its reference lists, and the table events that keep the register consistent (the checks of
// object, panel and zone rows, the renumbering of an object, the uniqueness of panel accounts and
// SIM numbers, the zone templates of new panels, the limit of objects per transceiver, the Contact ID
// digit table).
//
// Every change of the register made here runs in one short transaction on the module's own connection
// (EditDB) together with its change-log row (LogoOf): the question boxes come first, the transaction
// after them, so no write transaction is open while a box waits.
#include "common/ContactId.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/ui/WaitService.h"
#include "server/data/OperatorList.h"

#include <QObject>
#include <exception>
#include <memory>

namespace halvorne
{

// What the console's object editor shows while the data module scrolls and posts; the page that edits
// the register installs itself. The module itself never reads a widget.
class ObjectEditorView
{
public:
    virtual ~ObjectEditorView();
    virtual void ObjListScrolled() {}
    virtual void CntrListScrolled() {}
    virtual void EventListScrolled() {}
    // The panel editors shown by the current panel's type.
    virtual void CntrTypeEditCloseUp() {}
    virtual void ShowEventPrior(const QString & /*text*/) {}
    // The object row was posted: the automatic-observation box loses its click handler.
    virtual void ObjectPosted() {}
};

class TEditDataModule : public QObject
{
    Q_OBJECT
public:
    // `waits` shows the splash window while the tables open (none: nothing is shown).
    explicit TEditDataModule(QObject *parent = nullptr, ui::WaitService *waits = nullptr);
    ~TEditDataModule() override;

    // Creation steps 1-9; a failure ends the start through FatalDatabaseError.
    void EditDataModuleCreate();
    // Flushes and closes every table.
    void DataModuleDestroy();
    // Modal box "Фатальная ошибка" with `message` and the end of the program, without shut-down steps.
    [[noreturn]] static void FatalDatabaseError(const QString &message);

    // The creation steps that may fail (2-7), throwing instead of ending the program.
    void OpenTables();

    std::shared_ptr<db::Database> EditDB, LocalNetDB;
    db::Table ObjListTbl, CntrListTbl, EventListTbl, NotifiATbl, NotifiFTbl, NotifiTTbl, ShedTbl, TearyTbl,
        CustomerTbl, TrnObjTbl, UserPhoneTbl, PersonalTbl, WorkTbl, DistrictTbl, ServiceTbl, ObjTypeTbl,
        EventTypeTbl, CntrlTypeTbl, PhoneTypeTbl, MenTbl, GRTbl, MesTbl, UsersTbl, PUTbl, CIdTbl, TrnTbl,
        TrnTypeTbl, BaudTbl, BitsDTbl, BitsSTbl, ParityTbl, CommTbl, GprsTbl;
    // The operator list on UsersTbl: its hooks ask the administrator's log-in before every change.
    OperatorList Operators{UsersTbl};

    // Module state.
    int NextObjId = 0;
    int OldObjId = 0;
    bool NewObjRecord = false, NewCntrRecord = false;
    QString OldAccount;
    // The whole name of the transceiver being deleted (its assignments go with it).
    QString DeletedTrName;
    // Objects one transceiver may hold.
    static constexpr int TransceiverLimit = 600;

    // The panel editor's test period (the console's `P99_10` and `WaitEventEdit`), kept here for the
    // panel post; the page writes them.
    bool P99Ten = true;
    QString WaitEventText = QStringLiteral("144");

    void setView(ObjectEditorView *view) { view_ = view; }

    // Row handlers.
    void ObjListTblNewRecord(db::Table &t);
    void ObjListTblBeforeEdit(db::Table &t);
    void ObjListTblBeforePost(db::Table &t);
    void ObjListTblAfterPost(db::Table &t);
    void ObjListTblPostError(db::Table &t);
    void ObjListTblAfterScroll(db::Table &t);
    void CntrListTblNewRecord(db::Table &t);
    void CntrListTblBeforeEdit(db::Table &t);
    void CntrListTblBeforePost(db::Table &t);
    void CntrListTblAfterPost(db::Table &t);
    void CntrListTblPostError(db::Table &t);
    void EventListTblBeforePost(db::Table &t);
    void EventListTblAfterPost(db::Table &t);
    void EventListTblPostError(db::Table &t);
    void PersonalTblNewRecord(db::Table &t);
    void PersonalTblAfterPost(db::Table &t);
    void DistrictTblNewRecord(db::Table &t);
    void DistrictTblAfterPost(db::Table &t);
    void DistrictTblAfterScroll(db::Table &t);
    void CustomerTblAfterPost(db::Table &t);
    void TrnTblBeforePost(db::Table &t);
    void TrnTblBeforeDelete(db::Table &t);
    void TrnObjTblBeforeInsert(db::Table &t);
    void TrnObjTblBeforePost(db::Table &t);
    void TrnObjTblPostError(db::Table &t);
    // "Да" / "Нет" of the port list.
    static QString CommEnabledText(const db::Table &comm);

    // The zone's priority as the console shows it: zone Prior - 100 x object Prior.
    QString EventPriorText() const;
    // The staff filter of the current kind and group.
    void SetPersonalFilter();

    // The Contact ID digit table: the first six rows of SetupCId in table order into CIdMasks. The
    // console closes the table through CloseCIdTbl, which reads it again first.
    void ReadCIdMasks();
    void CloseCIdTbl();

    // Imports the zone template `descrFile` (a plain "Tp*.db" name in the VeskDB folder) for the panel
    // `account` of object `objId` in one transaction. False (and nothing stored) on any failure.
    bool ImportZoneTemplate(const QString &descrFile, int objId, const QString &account, int objPrior);
    // The template file's path, or empty when the name is not a plain template name.
    QString TemplatePath(const QString &descrFile) const;

    // Deletions, each in one transaction with its change-log rows; a failure changes nothing and is
    // thrown on.
    void DeleteObjectCascade();
    void DeleteCentralZones();
    void DeleteZone();

    // The zone list shows either the zones of the current panel, or (`on`) the zones of the current
    // object whose panel row is missing, so that such damaged rows can be seen and deleted. Switched
    // only while the three lists are browsed; false when refused.
    bool ShowOrphanZones(bool on);
    bool OrphanZonesShown() const { return orphanZones_; }

    // The last refusal or failed post this module reported itself: its error-log row is written, and
    // its box shown when `boxShown`. The console writes no second row and shows no second box for it.
    struct ReportedFailure {
        QString text;
        bool boxShown = false;
    };
    // Emptied when taken.
    ReportedFailure TakeReportedFailure();

private:
    std::vector<db::Table *> tables();
    // A refusal: its error-log row, its stop box, and the operation refused with `text`.
    [[noreturn]] void refuse(const QString &caption, const QString &text, bool warning = false);
    // The error-log row and the box (a stop box, or a warning) of a refusal, noted as reported.
    void showRefusal(const QString &caption, const QString &text, bool warning = false);
    // The error-log row of a failed post (`replaced` in place of the engine's text, when given),
    // noted as reported without a box.
    void logPostError(const QString &replaced = QString());
    // The panel and zone rows the lists showed, taken back after the object's post moved them.
    void returnToDetailRows(qint64 panelRow, qint64 zoneRow);
    void beginChange();
    void commitChange();
    void rollbackChange() noexcept;
    void refreshAfterObjectChange();
    // The rows of the three lists as they were put into edit (for the change log).
    QVariantList editedObj_, editedCntr_, editedZone_;
    ObjectEditorView *view_ = nullptr;
    bool inChange_ = false;
    bool orphanZones_ = false;
    ReportedFailure reported_;
    // The panel and zone rows current when the object's post began (0: none to return to).
    qint64 keptPanelRow_ = 0, keptZoneRow_ = 0;
    int renumberFrom_ = -1;
    QString templateFile_;
    ui::NoWaitWindows noWaits_;
    ui::WaitService *waits_;
};

// The text of a failure (the engine's message, or the exception's text).
QString ExceptionMessage(const std::exception_ptr &e);

// The panel account as the console takes it: 1 to 6 characters, digits and A-F, upper case; empty
// when the text is not such an account.
QString NormalisedAccount(const QString &text);
// A SIM number: blank or at most 11 digits.
bool ValidSimNumber(const QString &text);


} // namespace halvorne
