/*
 * Handles two keys of the register view: F9 calls a search hook, and F6 puts the selected object
 * or panel into observation or takes it out. ObservationKey picks start or end by the node's
 * present state, and both send their database work through write, which turns exceptions into a
 * log entry and a LinkLost call. After a successful write the node is marked and the page of
 * periods refreshed. The selection, the login and the marking are callbacks; without selectedNode
 * nothing counts as selected, and without login no observation starts.
 */
#include "workstation/ui/Observation.h"

#include "platform/sys/Clock.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ArmedSheets.h"
#include "workstation/ui/RegUserForms.h"

namespace ws
{

namespace
{
const QString kCaption = QStringLiteral("Наблюдение");
const QString kPurpose = QStringLiteral("Перевод объекта в наблюдение");
} // namespace

bool ObservationLogin(int level, const QString &purpose)
{
    return AdmRegUserLogin(purpose, level, purpose);
}

TObservation::TObservation(TA_Form *form) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("Observation"));
}

// Once the register view is open, both keys count as handled and give true, even if the hook is
// unset or nothing is selected.
bool TObservation::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_F6 && key != Qt::Key_F9)
        return false;
    // Ctrl+F9 belongs to the problem grid; the register's keys are the plain ones.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (!form_->registerViewOpen || !form_->registerViewOpen())
        return false;
    if (key == Qt::Key_F9) {
        if (findClick)
            findClick();
    } else {
        ObservationKey();
    }
    return true;
}

void TObservation::ObservationKey()
{
    const std::optional<ObservedNode> node = selectedNode ? selectedNode() : std::nullopt;
    if (!node || (node->level != ObservedItem::Object && node->level != ObservedItem::Panel))
        return; // the root, or nothing selected
    ObservedItem item;
    item.level = ObservedItem::Level(node->level);
    item.objRef = node->objRef;
    item.account = node->account;
    // Only a node at object level is tested for number 0; a panel goes on with its account.
    if (item.level == ObservedItem::Object && item.objRef == 0) {
        Box(kCaption, QStringLiteral("Оборудование пульта в наблюдение не переводится!"), ui::Button::Ok,
            ui::Icon::Error, true);
        return;
    }
    // Ending goes ahead at once, while start asks a question, a login and a duration first.
    if (node->inObservation) {
        end(item);
        return;
    }
    start(item, item.level == ObservedItem::Object
                    ? QStringLiteral("Перевести в наблюдение объект %1?").arg(item.objRef)
                    : QStringLiteral("Перевести в наблюдение ППК №%1?").arg(item.account));
}

// The steps run from question to login to duration, and leaving at any of them changes nothing,
// because the write comes last.
void TObservation::start(const ObservedItem &item, const QString &question)
{
    if (Box(kCaption, question, ui::Button::Yes | ui::Button::No, ui::Icon::Warning, true) != ui::Button::Yes)
        return;
    const int level = settings().time.LevelTO;
    if (!login || !login(level, kPurpose))
        return;
    // A cancelled box answers its empty default, which is refused like any other non-number.
    const QString typed =
        ui::Dialogs::inputBox(QStringLiteral("Продолжительность наблюдения"),
                              QStringLiteral("Введите продолжительность (мин.) :"), QString());
    const std::optional<int> minutes = ObservationMinutes(typed);
    if (!minutes) {
        Box(QStringLiteral("Ошибка задания продолжительности"),
            QStringLiteral("Продолжительность не определена или прывышает 30 000 мин.! "), ui::Button::Ok,
            ui::Icon::Error, true);
        return;
    }
    const QString op = CurrentOperator;
    if (!write([&] { StartObservation(*WorkStDataModule->WorkStDB, item, *minutes, op, sys::Clock::now()); }))
        return;
    // Marked only after the write has succeeded, so the node never shows an observation that was
    // not stored.
    if (markSelectedNode)
        markSelectedNode(true);
    afterWrite();
}

void TObservation::end(const ObservedItem &item)
{
    const QString op = CurrentOperator;
    if (!write([&] { EndObservation(*WorkStDataModule->WorkStDB, item, op, sys::Clock::now()); }))
        return;
    if (markSelectedNode)
        markSelectedNode(false);
    afterWrite();
}

bool TObservation::write(const std::function<void()> &work)
{
    // The code reported unless an ObservationError brings its own. Other exceptions carry no place
    // code, so they are reported with this one.
    int code = ObservationCommitCode;
    try {
        if (!WorkStDataModule || !WorkStDataModule->WorkStDB)
            throw ObservationError(code, QStringLiteral("no database"));
        work();
        return true;
    } catch (const ObservationError &e) {
        code = e.placeCode;
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("FormKeyDown: ") + e.message);
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("FormKeyDown: ") + QString::fromLocal8Bit(e.what()));
    }
    // Reached by every failure, after it was logged if there is a data module to log with.
    form_->LinkLost(code);
    return false;
}

void TObservation::afterWrite()
{
    // The page of the periods follows at once (it refreshes itself every 3 s as well).
    try {
        // The data module is known to exist here, since write has just succeeded with it. The
        // change is already stored, so a failed refresh is only logged and does not reach
        // LinkLost.
        WorkStDataModule->ObjMonitorTbl.refresh();
    } catch (const std::exception &e) {
        WorkStDataModule->LogError(QStringLiteral("ObjMonitor: ") + QString::fromLocal8Bit(e.what()));
    }
    if (form_->Sheets)
        form_->Sheets->RefreshMonitorPage();
}

} // namespace ws
