/*
 * Carries the dispatcher's handling of an event from a click or key in the object grid to the
 * closing request. A grid cell gives the object and kind, AcceptEvent takes them through
 * THandling, and the buttons shown afterwards depend on the kind and phase of that row. Actions
 * that write go through act, which runs one at a time, repeats it while another program holds the
 * write lock, and leaves other failures to guard. After a closing request the panel is hidden, and
 * afterPoll later either clears the context or brings the buttons back. handling_ exists only
 * after attach has found a database.
 */
#include "workstation/ui/Dispatch.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/LockWait.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/EventsGrids.h"
#include "workstation/ui/MessageForm.h"
#include "workstation/ui/ObjGrid.h"
#include "workstation/ui/RegisterView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace ws
{

namespace
{
// One limit for three places: the editor's maximum length, the label under it and the check in
// SaveBtnClick.
constexpr int kMotiveSize = 50;

QColor bgr(unsigned v)
{
    // The lowest byte is red and the third is blue, the reverse of the usual RGB notation.
    // 0x4A3FD6 gives red 214, green 63, blue 74.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A menu caption shows "&" only when doubled; the name itself stays the item's data.
QString menuCaption(const QString &name)
{
    QString c = name;
    return c.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

// ---------------------------------------------------------------- TCompledForm

TCompledForm::TCompledForm(int kind, const QString &objName, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CompledForm"));
    setWindowTitle(QStringLiteral("Запись в Журнал"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // FormActivate reads this property to choose the heading, so it has to be set before the call
    // at the end of the constructor.
    setProperty("Tag", kind);
    auto *l = new QVBoxLayout(this);
    EventText = new QLabel(QStringLiteral("Извещения по объекту"));
    EventText->setObjectName(QStringLiteral("EventText"));
    ObjText = new QLabel(objName);
    ObjText->setObjectName(QStringLiteral("ObjText"));
    ObjText->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    MessageBox = new QComboBox;
    MessageBox->setObjectName(QStringLiteral("MessageBox"));
    MessageBox->setEditable(true);
    // The line edit exists only once the box is editable, so setEditable has to come first.
    MessageBox->lineEdit()->setMaxLength(kMotiveSize);
    SaveBtn = new QPushButton(QStringLiteral("Записать"));
    SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Отказ"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    auto *limit = new QLabel(QStringLiteral("Не более %1 знаков").arg(kMotiveSize));
    limit->setObjectName(QStringLiteral("LimitLbl"));
    auto *b = new QHBoxLayout;
    b->addWidget(SaveBtn);
    b->addWidget(CancelBtn);
    l->addWidget(EventText);
    l->addWidget(ObjText);
    l->addWidget(MessageBox);
    l->addWidget(limit);
    l->addLayout(b);
    connect(SaveBtn, &QPushButton::clicked, this, &TCompledForm::SaveBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(No); });
    if (parent)
        move(parent->geometry().center() - rect().center());
    FormActivate();
}

void TCompledForm::FormActivate()
{
    // Reasons are typed in Russian: the computer's Russian layout (none: the layout stays).
    if (A_Form && A_Form->KeyboardLayouts) {
        sys::KeyboardLayouts &kl = *A_Form->KeyboardLayouts;
        kl.activate(kl.russianLayout());
    }
    if (WorkStDataModule && WorkStDataModule->WorkStDB) {
        // The list is rebuilt from the Messages table, so calling this again does not double the
        // entries.
        MessageBox->clear();
        db::Query q(WorkStDataModule->WorkStDB,
                    QStringLiteral("select \"MessageText\" from \"Messages\" order by rowid"));
        q.open();
        for (; !q.eof(); q.next())
            MessageBox->addItem(q.text(QStringLiteral("MessageText")));
        // Adding the first item to an empty combo box makes it current. Without this reset the
        // first stored reason would stand in the editor and could be saved without having been
        // chosen.
        MessageBox->setCurrentIndex(-1);
        MessageBox->setEditText(QString());
    }
    // The kind given to the constructor selects the heading; a kind not listed here keeps the
    // general text set there.
    switch (property("Tag").toInt()) {
    case 1:
        EventText->setText(QStringLiteral("Тревожные сообщения по объекту"));
        break;
    case 2:
        EventText->setText(QStringLiteral("Пожарная тревога по объекту"));
        break;
    case 64:
        EventText->setText(QStringLiteral("Заявки по объекту"));
        break;
    default:
        break;
    }
}

void TCompledForm::SaveBtnClick()
{
    // Text of blanks alone counts as empty. An empty reason shows the box and closes the dialog
    // with Cancel, while one that is too long leaves it open for correction.
    const QString text = MessageBox->currentText().trimmed();
    if (text.isEmpty()) {
        Box(QStringLiteral("Ошибка"), QStringLiteral("Не определена причина !"), ui::Button::Ok,
            ui::Icon::None, true);
        done(Cancel);
        return;
    }
    // The editor holds at most the field's size; a longer text set from elsewhere is refused.
    if (text.size() > kMotiveSize) {
        Box(QStringLiteral("Ошибка"), QStringLiteral("Причина длиннее %1 знаков !").arg(kMotiveSize),
            ui::Button::Ok, ui::Icon::None, true);
        return;
    }
    // ReasonText is filled only on the way to Yes, so a caller may read it after that result and
    // no other.
    ReasonText = text;
    done(Yes);
}

void TCompledForm::keyPressEvent(QKeyEvent *event)
{
    // Escape gives the same result as the refusal button instead of QDialog's own reject.
    if (event->key() == Qt::Key_Escape) {
        done(No);
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------- TDispatch

TDispatch::TDispatch(TA_Form *form) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("Dispatch"));
    auto *panel = form_->BtnPanel;
    auto *l = new QHBoxLayout(panel);
    // Adds each button to the panel's layout as it is made, so the order of the calls below is the
    // order on screen.
    auto button = [&](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption);
        b->setObjectName(QString::fromLatin1(name));
        l->addWidget(b);
        return b;
    };
    ETImg = new QLabel;
    ETImg->setObjectName(QStringLiteral("ETImg"));
    l->addWidget(ETImg);
    EvntTypeLbl = new QLabel;
    EvntTypeLbl->setObjectName(QStringLiteral("EvntTypeLbl"));
    l->addWidget(EvntTypeLbl);
    CallBtn = button("CallBtn", QStringLiteral("Передача"));
    BtnPCN = button("BtnPCN", QStringLiteral("Сверка с ПЦН"));
    BtnLS = button("BtnLS", QStringLiteral("TO"));
    BtnOpenAlm = button("BtnOpenAlm", QStringLiteral("Открытие с тревогой"));
    ArrivalBtn = button("ArrivalBtn", QStringLiteral("Прибытие"));
    MesBtn = button("MesBtn", QStringLiteral("Причина"));
    LogBtn = button("LogBtn", QStringLiteral("Завершить"));
    CallMNPopupMenu = new QMenu(form_);
    CallMNPopupMenu->setObjectName(QStringLiteral("CallMNPopupMenu"));
    ServiceMenu = new QMenu(form_);
    ServiceMenu->setObjectName(QStringLiteral("ServiceMenu"));
    // The responsible person of the handled object and the phones.
    ClientGroup = new QGroupBox(QStringLiteral("Ответственное лицо"));
    ClientGroup->setObjectName(QStringLiteral("ClientGroup"));
    auto *cg = new QGridLayout(ClientGroup);
    ClientName = new QLabel;
    ClientName->setObjectName(QStringLiteral("ClientName"));
    cg->addWidget(ClientName, 0, 0, 1, 3);
    auto memo = [&](const char *name, const QString &caption, int column) {
        auto *m = new QPlainTextEdit;
        m->setObjectName(QString::fromLatin1(name));
        m->setReadOnly(true);
        m->setMaximumHeight(60);
        cg->addWidget(new QLabel(caption), 1, column);
        cg->addWidget(m, 2, column);
        return m;
    };
    PhoneWBox = memo("PhoneWBox", QStringLiteral("Рабочий телефон"), 0);
    PhoneMBox = memo("PhoneMBox", QStringLiteral("Мобильный телефон"), 1);
    PhoneHBox = memo("PhoneHBox", QStringLiteral("Домашний телефон"), 2);
    // Stays hidden until N12Click has filled it for a taken object.
    ClientGroup->hide();
    // To the right of the problem grid's panel, where the window has room.
    auto *top = form_->findChild<QWidget *>(QStringLiteral("TopPanel"));
    if (auto *row = top ? qobject_cast<QBoxLayout *>(top->layout()) : nullptr) {
        // indexOf + 1 places the group directly after the grid's panel. If there is no such row
        // layout, the form becomes the parent, so the widget still has an owner.
        row->insertWidget(row->indexOf(form_->ObjGridPanel) + 1, ClientGroup, 0, Qt::AlignTop);
    } else {
        ClientGroup->setParent(form_);
    }

    // The events grids on the pages of their kinds.
    AlarmGrid = new TEventsGrid(QStringLiteral("AlarmGrid"), kind::Alarm, 0x4A3FD6);
    EventsGrid = new TEventsGrid(QStringLiteral("EventsGrid"), kind::Fire, 0x0000FF);
    TroubleGrid = new TEventsGrid(QStringLiteral("TroubleGrid"), kind::Trouble, 0xCAFFFF);
    for (auto [grid, pageName] : {std::pair{AlarmGrid, "PolSheet"}, std::pair{EventsGrid, "EventSheet"},
                                  std::pair{TroubleGrid, "TroubleSheet"}}) {
        StaticPage *p = form_->page(QString::fromLatin1(pageName));
        // Adding the grid to the page's layout also makes the page its parent widget, and
        // gridOfCurrentPage relies on that to tell which grid is in view.
        if (p && p->widget && p->widget->layout())
            p->widget->layout()->addWidget(grid);
        else
            grid->setParent(form_); // kept alive, never shown
    }
    connect(AlarmGrid, &QTableView::clicked, this, &TDispatch::AlarmGridCellClick);
    if (auto *sel = form_->ObjGrid->selectionModel())
        connect(sel, &QItemSelectionModel::currentChanged, this, [this] {
            // Another object under the cursor while nothing is taken (a poll refreshes them itself).
            if (handling_ && !handling_->active() && form_->ObjGrid->currentObjRef() != AlarmGrid->objRef())
                ObjGridPaintPanel();
        });
    // After the window's own page change, which counts the events its own way.
    connect(form_->StaticControl, &QTabBar::currentChanged, this, [this](int) { ObjGridPaintPanel(); });
    // The window's reaction timer: its period follows the settings; it runs once per start.
    TimerDisp = form_->TimerDisp;
    TimerDisp->setSingleShot(true);
    // Both objects need the filter: mouse events reach the viewport, while key presses reach the
    // grid itself.
    form_->ObjGrid->viewport()->installEventFilter(this);
    form_->ObjGrid->installEventFilter(this);

    // What waits for another program's write lock, under the grid's panel (shown whatever the
    // panel's state).
    LockWaitLbl = new QLabel;
    LockWaitLbl->setObjectName(QStringLiteral("LockWaitLbl"));
    LockWaitLbl->setWordWrap(true);
    LockWaitLbl->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    LockWaitLbl->hide();
    if (auto *gv = qobject_cast<QBoxLayout *>(form_->ObjGridPanel->layout()))
        gv->addWidget(LockWaitLbl);
    else
        LockWaitLbl->setParent(form_);
    LockRetryTimer = new QTimer(this);
    LockRetryTimer->setObjectName(QStringLiteral("LockRetryTimer"));
    // Single shot, so the next attempt is timed from the end of the last one and two attempts
    // cannot overlap.
    LockRetryTimer->setSingleShot(true);
    connect(LockRetryTimer, &QTimer::timeout, this, &TDispatch::LockRetryTimerTimer);

    connect(CallBtn, &QPushButton::clicked, this, &TDispatch::AlarmPopupPopup);
    connect(BtnPCN, &QPushButton::clicked, this, &TDispatch::VeskItemClick);
    connect(BtnLS, &QPushButton::clicked, this, &TDispatch::BtnLSClick);
    connect(BtnOpenAlm, &QPushButton::clicked, this, &TDispatch::OpenAlrmItemClick);
    connect(ArrivalBtn, &QPushButton::clicked, this, &TDispatch::ArrivalMNClick);
    connect(MesBtn, &QPushButton::clicked, this, &TDispatch::ReasonMNClick);
    connect(LogBtn, &QPushButton::clicked, this, &TDispatch::WriteItemClick);
    connect(CallMNPopupMenu, &QMenu::triggered, this, &TDispatch::NGRClick);
    connect(ServiceMenu, &QMenu::triggered, this, &TDispatch::ItemSrClick);
    connect(TimerDisp, &QTimer::timeout, this, &TDispatch::TimerDispTimer);

    // Both dialogs are reached through replaceable functions. askReason calls runDialog at the
    // time of use, so replacing runDialog alone also changes how the reason dialog runs.
    runDialog = [](QDialog &d) { return d.exec(); };
    askReason = [this](int k, const QString &objName) -> std::optional<QString> {
        TCompledForm dlg(k, objName, form_);
        if (runDialog(dlg) != TCompledForm::Yes)
            return std::nullopt;
        return dlg.ReasonText;
    };
}

TDispatch::~TDispatch() = default;

bool TDispatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form_->ObjGrid->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The position is in viewport coordinates, which indexAt and visualRect use too.
        // ObjGridMouseUp gets it relative to the cell: a release at x = 130 in a cell that starts
        // at 0 is passed as 130.
        const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex i = form_->ObjGrid->indexAt(p);
        if (i.isValid()) {
            const QRect r = form_->ObjGrid->visualRect(i);
            ObjGridMouseUp(i.row(), p.x() - r.left(), p.y() - r.top());
        } else if (!lockWait_) {
            hidePanel();
            SelectedKind = -1;
        }
        // The event is passed on so that the grid can finish its own handling of the release.
        return false;
    }
    if (watched == form_->ObjGrid && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        switch (k->key()) {
        case Qt::Key_F2:
        case Qt::Key_F6:
        case Qt::Key_F9:
        case Qt::Key_F10:
        case Qt::Key_F11:
            // These keys are consumed here, with or without modifiers, so the grid does not act on
            // them as well.
            ObjGridKeyDown(k->key(), k->modifiers());
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TDispatch::attach()
{
    // Without an open database handling_ stays null; act then does nothing and lost reports the
    // link instead.
    if (WorkStDataModule && WorkStDataModule->WorkStDB) {
        handling_ = std::make_unique<THandling>(WorkStDataModule->WorkStDB);
        for (TEventsGrid *g : {AlarmGrid, EventsGrid, TroubleGrid})
            g->setDatabase(WorkStDataModule->WorkStDB);
    }
}

TEventsGrid *TDispatch::gridOf(int k) const
{
    // Kinds without a grid of their own give null, so callers have to check the result.
    return k == kind::Alarm     ? AlarmGrid
           : k == kind::Fire    ? EventsGrid
           : k == kind::Trouble ? TroubleGrid
                                : nullptr;
}

TEventsGrid *TDispatch::gridOfCurrentPage() const
{
    // A grid whose page was not found has the form as parent and so does not match the current
    // page.
    for (TEventsGrid *g : {AlarmGrid, EventsGrid, TroubleGrid})
        if (g->parentWidget() && form_->StaticPages->currentWidget() == g->parentWidget())
            return g;
    return nullptr;
}

void TDispatch::ObjGridPaintPanel()
{
    if (!handling_ || LinkFailed)
        return;
    try {
        const int rows = form_->ObjGrid->gridModel()->rowCount();
        // The taken object wins over the cursor: while object 5 is handled and the cursor stands
        // on 7, the events of 5 are shown. An empty grid gives 0.
        const int obj = rows == 0             ? 0
                        : handling_->active() ? handling_->ObjRef
                                              : form_->ObjGrid->currentObjRef();
        // All three grids follow the object, so changing the page needs no other object; the
        // counter below shows the grid of the current page and stays blank for zero.
        for (TEventsGrid *g : {AlarmGrid, EventsGrid, TroubleGrid})
            g->showObject(obj);
        if (rows == 0) {
            form_->RecCount->clear();
            ClientGroup->hide();
            return;
        }
        if (TEventsGrid *g = gridOfCurrentPage())
            form_->RecCount->setText(g->count() > 0 ? QString::number(g->count()) : QString());
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("ObjGridPaintPanel: ") +
                                       QString::fromLocal8Bit(e.what()));
        Box(QStringLiteral("Процедура ObjGridPaintPanel"), QStringLiteral("Ошибка доступа к таблицам!"),
            ui::Button::Ok, ui::Icon::Error, true);
        // A failed read here is not retried: it is logged, shown, and then the main window closes.
        form_->closeWithoutQuestion();
    }
}

PanelButtons TDispatch::buttons() const
{
    // The buttons' own state: the panel's parents are disabled while a request waits.
    auto on = [this](QPushButton *b) { return b->isEnabledTo(form_->BtnPanel); };
    return PanelButtons{on(CallBtn),    on(BtnPCN), on(BtnLS), on(BtnOpenAlm),
                        on(ArrivalBtn), on(MesBtn), on(LogBtn)};
}

void TDispatch::applyButtons(const PanelButtons &b)
{
    CallBtn->setEnabled(b.call);
    BtnPCN->setEnabled(b.pcn);
    BtnLS->setEnabled(b.ls);
    BtnOpenAlm->setEnabled(b.openAlm);
    ArrivalBtn->setEnabled(b.arrival);
    MesBtn->setEnabled(b.reason);
    LogBtn->setEnabled(b.close);
}

void TDispatch::keepPanelRoom()
{
    // The splitter between the problem grid's panel and the events area may have given the panel
    // less than its grid and buttons need; the events area gives way (its pages scroll).
    QWidget *part = form_->ObjGridPanel;
    // The splitter knows the sizes of its direct children only, so the climb stops at the ancestor
    // that is one of them.
    while (part->parentWidget() && !qobject_cast<QSplitter *>(part->parentWidget()))
        part = part->parentWidget();
    auto *split = qobject_cast<QSplitter *>(part->parentWidget());
    if (!split || !form_->ObjGridPanel->isVisible())
        return;
    const int at = split->indexOf(part);
    QList<int> sizes = split->sizes();
    const int need = part->minimumSizeHint().height();
    // Nothing changes when there is no section after this one to take room from, or when the
    // height is already enough.
    if (at < 0 || at + 1 >= sizes.size() || sizes[at] >= need)
        return;
    const int total = sizes[at] + sizes[at + 1];
    // The sum of the two sections stays the same. With a need of 300, sizes 200 and 500 become 300
    // and 400; sizes 200 and 50 become 250 and 0, because min keeps the neighbour from going
    // negative.
    sizes[at] = std::min(need, total);
    sizes[at + 1] = total - sizes[at];
    split->setSizes(sizes);
}

void TDispatch::hidePanel()
{
    form_->BtnPanel->hide();
    // Clearing the flag stops afterPoll from showing the panel again. Code that expects the panel
    // back has to set the flag after calling this.
    panelByContext_ = false;
}

bool TDispatch::lost(int code)
{
    // A true result means the loss was already passed to the form and the caller must return at
    // once. After false, handling_ is known to be set.
    if (!LinkFailed && handling_)
        return false;
    form_->LinkLost(code);
    return true;
}

void TDispatch::guard(int code, const std::function<void()> &work)
{
    // Standard exceptions end here, so the caller cannot see from this call that the work failed.
    // DbError is caught first because its category separates a busy row, which gets a box, from
    // other failures, which are logged and passed to LinkLost.
    try {
        work();
    } catch (const db::DbError &e) {
        if (e.category() == db::ErrorCategory::RecordLocked ||
            e.category() == db::ErrorCategory::KeyViolation) {
            // A busy row is no lost link: the action stops, nothing was written.
            Box(QStringLiteral("Ошибка"), e.message(), ui::Button::Ok, ui::Icon::Error, true);
            return;
        }
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("Dispatch: ") + e.message());
        form_->LinkLost(code);
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("Dispatch: ") + QString::fromLocal8Bit(e.what()));
        form_->LinkLost(code);
    }
}

bool TDispatch::tryAction(const LockWait &w)
{
    // Set for the whole attempt: a box or dialog inside the work may let other clicks through, and
    // act turns them away while this is true.
    acting_ = true;
    // True means there is nothing to repeat, whether the work succeeded or guard dealt with its
    // failure. Only a busy write lock gives false.
    bool over = true;
    guard(w.code, [&] {
        try {
            BriefLockWait brief(handling_ && WorkStDataModule ? WorkStDataModule->WorkStDB.get() : nullptr);
            w.work();
        } catch (const std::exception &e) {
            // The busy lock is picked out before guard sees it, since guard would treat it as a
            // failure. Everything else is thrown on to guard.
            if (!isWriteLockBusy(e))
                throw;
            over = false; // nothing was written: the action is tried again
        }
    });
    acting_ = false;
    return over;
}

void TDispatch::act(int code, const QString &name, std::function<void()> work)
{
    // One action at a time: a click while another action runs or waits for the lock does nothing.
    if (acting_ || lockWait_ || !handling_)
        return;
    // Answers are dropped before the first attempt and when a wait ends, but not between attempts,
    // so a repeated action still has what the earlier attempt collected.
    handling_->forgetAnswers();
    LockWait w{code, name, std::move(work), {}};
    if (tryAction(w) || LinkFailed)
        return;
    // Moved only after the first attempt, which reads w by reference. From here the set lockWait_
    // blocks new actions.
    lockWait_ = std::move(w);
    lockWait_->since.start();
    LockWaitLbl->setText(
        QStringLiteral("Ожидание записи \"%1\": таблицы заняты другой программой...").arg(name));
    LockWaitLbl->show();
    // The buttons stay visible but disabled during the wait; endLockWait enables the panel again.
    form_->BtnPanel->setEnabled(false);
    LockRetryTimer->start(lockWaitStepMs);
}

void TDispatch::LockRetryTimerTimer()
{
    if (!lockWait_)
        return;
    // A link lost during the wait ends it without another attempt and without the message about
    // busy tables.
    if (LinkFailed) {
        endLockWait();
        return;
    }
    if (tryAction(*lockWait_)) {
        endLockWait();
        return;
    }
    // The time limit is checked after an attempt, so the action gets one more try even when the
    // limit has just passed.
    if (LinkFailed || lockWait_->since.elapsed() >= lockWaitBoundMs) {
        // The name is copied because endLockWait destroys the record that holds it. The wait is
        // ended before the box opens, so the dispatcher can repeat the action afterwards.
        const QString name = lockWait_->name;
        endLockWait();
        if (!LinkFailed)
            Box(QStringLiteral("АРМ диспетчера"),
                QStringLiteral("Действие \"%1\" не выполнено: таблицы заняты другой программой. "
                               "Повторите действие.")
                    .arg(name),
                ui::Button::Ok, ui::Icon::Error, true);
        return;
    }
    LockRetryTimer->start(lockWaitStepMs);
}

void TDispatch::endLockWait()
{
    lockWait_.reset();
    LockRetryTimer->stop();
    LockWaitLbl->hide();
    LockWaitLbl->clear();
    // Enables the panel as a whole; the buttons inside keep the states they had before the wait.
    form_->BtnPanel->setEnabled(true);
    if (handling_)
        handling_->forgetAnswers();
}

void TDispatch::handleResult(THandling::Result r)
{
    // Acts on Gone alone. Other results pass without effect, so callers test for Done themselves
    // before changing buttons.
    if (r == THandling::Result::Gone) {
        // Closed by the server or another station meanwhile: nothing more to do on it.
        handling_->clear();
        hidePanel();
        ClientGroup->hide();
    }
}

void TDispatch::showButtonsOfContext()
{
    // The row is read afresh because it may have been closed since it was taken; in that case the
    // context is dropped instead of showing buttons for it.
    auto row = handling_->contextRow();
    if (!row) {
        handleResult(THandling::Result::Gone);
        return;
    }
    const int k = handling_->Kind;
    // When ButtonsFor has no answer for the kind and phase, the buttons keep their present states.
    if (auto b = ButtonsFor(k, row->phaseOf(k)))
        applyButtons(*b);
    form_->BtnPanel->show();
    panelByContext_ = true;
    // Comes after show, since a hidden panel would not count in the minimum height.
    keepPanelRoom();
}

// ---------------------------------------------------------------- grid

void TDispatch::ObjGridMouseUp(int row, int x, int y)
{
    if (lockWait_)
        return; // an action waits for the lock: no other taking meanwhile
    hidePanel();
    SelectedKind = -1;
    auto *model = form_->ObjGrid->gridModel();
    // This also covers the keyboard path, which passes row 0 when the grid has no current row:
    // with no rows, 0 is rejected here.
    if (row < 0 || row >= model->rowCount())
        return;
    guard(25, [&] {
        const ProblemRow &r = model->row(row);
        int k = -1;
        // x is counted from the left edge of the cell. The three bands include both ends, and a
        // band counts only if the row has that kind: x = 130 falls in 125 to 157 and takes the
        // fire, but on a row without fire, or at x = 120 between two bands, nothing is taken.
        if (x >= 85 && x <= 117 && r.hasAlarm())
            k = kind::Alarm;
        else if (x >= 125 && x <= 157 && r.hasFire())
            k = kind::Fire;
        else if (x >= 160 && x <= 192 && r.hasTrouble())
            k = kind::Trouble;
        if (k < 0) {
            form_->setCurrentPage(QString());
            return;
        }
        form_->ObjGrid->setCurrentIndex(model->index(row, 0));
        const char *page = k == kind::Alarm ? "PolSheet" : k == kind::Fire ? "EventSheet" : "TroubleSheet";
        // The page's change handler runs only when the page really changes; a click for the kind
        // already in view goes straight to the taking.
        if (form_->currentPageTag() != form_->page(QString::fromLatin1(page))->tag) {
            form_->setCurrentPage(QString::fromLatin1(page));
            form_->StaticControlChange();
        }
        AcceptEvent(r.objRef, k, x, y - 15);
    });
}

void TDispatch::ObjGridKeyDown(int key, Qt::KeyboardModifiers mods)
{
    if (lockWait_)
        return;
    hidePanel();
    const int row = form_->ObjGrid->currentIndex().isValid() ? form_->ObjGrid->currentIndex().row() : 0;
    if (key == Qt::Key_F2 || key == Qt::Key_F6 || key == Qt::Key_F10) {
        // The keys imitate a click at the left edge of a band: F2 gives 85 for alarm, F6 125 for
        // fire, F10 160 for trouble. The same checks on the row therefore apply to the keyboard.
        ObjGridMouseUp(row, key == Qt::Key_F2 ? 85 : key == Qt::Key_F6 ? 125 : 160, 45);
        return;
    }
    if (!handling_)
        return;
    // Exactly Ctrl is wanted: Ctrl+Shift or Ctrl+Alt does not match, while modifiers outside the
    // mask, such as the keypad flag, are ignored.
    const bool ctrlOnly =
        (mods & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == Qt::ControlModifier;
    if (key == Qt::Key_F9 && ctrlOnly) {
        const int obj = form_->ObjGrid->currentObjRef();
        if (obj <= 0)
            return;
        // The object number is captured by value, so a later attempt works on the object chosen at
        // the key press even if the cursor has moved since.
        act(23, QStringLiteral("Фиктивная обработка"), [this, obj] {
            if (handling_->FictitiousHandling(obj) == THandling::Result::Done) {
                ClientGroup->hide();
                if (WorkStDataModule && !WorkStDataModule->SoundTimer->isActive())
                    WorkStDataModule->SoundTimer->start();
                form_->setGridBusy(true);
            }
        });
        return;
    }
    if (key == Qt::Key_F11 && ctrlOnly) {
        guard(23, [&] {
            if (!handling_->HasPowerFaults())
                return;
            if (WorkStDataModule && !WorkStDataModule->SoundTimer->isActive())
                WorkStDataModule->SoundTimer->start();
            // Asked before act, so waiting for the lock does not repeat the question. This outer
            // guard covers the check for faults above; the work itself is guarded again inside
            // act.
            if (Box(QStringLiteral("Групповая обработка заявок. {") + CurrentOperator + QLatin1Char('}'),
                    QStringLiteral("Внимание! Будет выполнена групповая обработка  ВСЕХ  заявок."),
                    ui::Button::Ok | ui::Button::Cancel) != ui::Button::Ok)
                return;
            act(23, QStringLiteral("Групповая обработка"), [this] {
                form_->ObjGridPanel->setEnabled(false);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                try {
                    if (handling_->GroupClosePowerFaults() > 0)
                        form_->setGridBusy(true);
                } catch (...) {
                    // The cursor and the panel are restored before the exception goes on, because
                    // tryAction may turn it into a wait, during which the window has to stay
                    // usable.
                    QApplication::restoreOverrideCursor();
                    form_->ObjGridPanel->setEnabled(true);
                    throw;
                }
                QApplication::restoreOverrideCursor();
                form_->ObjGridPanel->setEnabled(form_->ObjGrid->isEnabled());
            });
        });
    }
}

void TDispatch::AcceptEvent(int objRef, int k, int, int)
{
    if (lost(2))
        return;
    // A busy lock leaves by exception from handling_->AcceptEvent, before the kind label, picture
    // and buttons change, so they do not describe an object that has not been taken.
    act(99, QStringLiteral("Принятие"), [this, objRef, k] {
        // The number of the object's unhandled events of the kind, as its grid shows them.
        if (TEventsGrid *g = gridOf(k))
            form_->RecCount->setText(QString::number(g->showObject(objRef)));
        const auto res = handling_->AcceptEvent(objRef, k);
        // Gone drops the context; any other result short of Done leaves the window as it is.
        if (res != THandling::Result::Done) {
            if (res == THandling::Result::Gone)
                handleResult(res);
            return;
        }
        // The same values as the events grids were given in the constructor, so the label matches
        // the grid of its kind.
        const QColor c = k == kind::Alarm ? bgr(0x4A3FD6) : k == kind::Fire ? bgr(0x0000FF) : bgr(0xCAFFFF);
        EvntTypeLbl->setText(k == kind::Alarm  ? QStringLiteral("Тревога")
                             : k == kind::Fire ? QStringLiteral("Пожар")
                                               : QStringLiteral("Неисправность"));
        EvntTypeLbl->setStyleSheet(QStringLiteral("color: %1").arg(c.name()));
        ETImg->setPixmap(ObjGridDelegate::markPicture(k == kind::Alarm ? 0 : k == kind::Fire ? 2 : 4));
        // The picture number is kept as a property because the pixmap itself cannot tell it.
        ETImg->setProperty("picture", k == kind::Alarm ? 0 : k == kind::Fire ? 2 : 4);
        showButtonsOfContext();
        // Runs after the taking, so the events grids can follow the handled object instead of the
        // cursor.
        ObjGridPaintPanel();
        SoundOn = false;
        N12Click();
    });
}

// ---------------------------------------------------------------- buttons

void TDispatch::ArrivalMNClick()
{
    if (lost(27))
        return;
    act(27, QStringLiteral("Прибытие"), [this] {
        const auto r = handling_->Arrival();
        handleResult(r);
        if (r == THandling::Result::Done) {
            // The buttons lead through fixed steps: choosing a group enables Arrival, arrival
            // enables the reason, and the recorded reason enables closing. Closing is therefore
            // switched off here until ReasonMNClick has written a reason.
            ArrivalBtn->setEnabled(false);
            LogBtn->setEnabled(false);
            MesBtn->setEnabled(true);
        }
    });
}

void TDispatch::ReasonMNClick()
{
    if (lost(26))
        return;
    // Checked before the dialog opens, so the dispatcher does not type a reason for an object that
    // is no longer pending.
    if (!handling_->contextRow()) {
        handleResult(THandling::Result::Gone);
        return;
    }
    QString objName;
    if (WorkStDataModule)
        objName = WorkStDataModule->WorkStDB
                      ->scalar(QStringLiteral("select \"Name\" from \"ObjList\" where \"ID\" = :P"),
                               {{QStringLiteral("P"), handling_->ObjRef}})
                      .toString();
    // The dialog runs outside act and the text is copied into the work below, so a wait for the
    // lock repeats the write and not the question.
    const auto reason = askReason(handling_->Kind, objName);
    if (!reason)
        return;
    act(26, QStringLiteral("Причина"), [this, motive = *reason] {
        const auto r = handling_->Reason(motive);
        handleResult(r);
        if (r == THandling::Result::Done) {
            BtnPCN->setEnabled(false);
            MesBtn->setEnabled(true);
            LogBtn->setEnabled(true);
        }
    });
}

void TDispatch::WriteItemClick()
{
    // No second closing request goes out while the grid is busy or earlier requests still wait for
    // their outcome.
    if (!form_->ObjGrid->isEnabled() || !PendingQueryIds.isEmpty())
        return;
    if (lost(22))
        return;
    act(221, QStringLiteral("Завершить"), [this] { afterClosingRequest(handling_->Close()); });
}

void TDispatch::afterClosingRequest(THandling::Result r)
{
    handleResult(r);
    if (r != THandling::Result::Done)
        return;
    form_->setGridBusy(true);
    form_->RecCount->clear();
    hidePanel();
    // Has to follow hidePanel, which clears the flag. With it set, afterPoll shows the buttons
    // again if the requests are finished and the row is still pending, or clears the context if
    // the row is gone.
    panelByContext_ = true; // the outcome is read back after the server's pass
}

void TDispatch::askThenClose(int code, const QString &caption, const QString &question,
                             const std::function<THandling::Result()> &request)
{
    if (lost(code))
        return;
    if (Box(caption, question, ui::Button::Yes | ui::Button::No, ui::Icon::Question, false, ui::Button::No) ==
        ui::Button::No)
        return;
    // Looked at after the question because the grid may have become busy while the box was open.
    if (!form_->ObjGrid->isEnabled())
        return;
    // The request is copied into the work, since it may be needed again after this function and
    // its arguments are gone.
    act(code, caption, [this, request] { afterClosingRequest(request()); });
}

void TDispatch::AlarmPopupPopup()
{
    if (lost(12))
        return;
    guard(12, [&] {
        if (!handling_->contextRow()) {
            handleResult(THandling::Result::Gone);
            return;
        }
        // The menu is filled anew at each opening. The item's data keeps the plain name because
        // the caption may have doubled ampersands: A&B is shown from the text A&&B.
        CallMNPopupMenu->clear();
        for (const QString &name : handling_->GroupNames()) {
            QAction *a = CallMNPopupMenu->addAction(menuCaption(name));
            a->setData(name);
        }
        BtnPCN->setEnabled(false);
        BtnLS->setEnabled(false);
        BtnOpenAlm->setEnabled(false);
        // popup returns at once; the choice comes later through the menu's triggered signal to
        // NGRClick.
        CallMNPopupMenu->popup(form_->geometry().topLeft() + QPoint(20, 65));
    });
}

void TDispatch::NGRClick(QAction *item)
{
    if (lost(11))
        return;
    const QString name = item->data().toString();
    act(11, QStringLiteral("Передача"), [this, name] {
        const auto r = handling_->ChooseGroup(name);
        handleResult(r);
        if (r == THandling::Result::Done) {
            // The group is now chosen, so the next step is the arrival and the call button goes
            // off. Without Done both keep their states.
            ArrivalBtn->setEnabled(true);
            CallBtn->setEnabled(false);
        }
    });
}

void TDispatch::VeskItemClick()
{
    askThenClose(15, QStringLiteral("Сверка с ПЦН"), QStringLiteral("Записать \"Сверка с ПЦН\"?"),
                 [this] { return handling_->Reconcile(); });
}

void TDispatch::OpenAlrmItemClick()
{
    askThenClose(10, QStringLiteral("Открытие"), QStringLiteral("Записать \"Открытие с тревогой\"?"),
                 [this] { return handling_->OpenWithAlarm(); });
}

void TDispatch::BtnLSClick()
{
    if (lost(9))
        return;
    guard(9, [&] {
        ServiceMenu->clear();
        for (const QString &name : handling_->ServiceNames()) {
            QAction *a = ServiceMenu->addAction(menuCaption(name));
            a->setData(name);
        }
        if (ServiceMenu->isEmpty())
            ServiceMenu->addAction(QStringLiteral(" Нет представителя"))->setData(QString());
        // Object 0 stands for the console's own equipment. It skips the check for a pending row
        // and gets the message below instead of the menu.
        if (handling_->ObjRef != 0 && !handling_->contextRow()) {
            handleResult(THandling::Result::Gone);
            return;
        }
        if (handling_->ObjRef == 0) {
            Box(QStringLiteral("Наблюдение"),
                QStringLiteral("Оборудование пульта в наблюдение не переводится!"), ui::Button::Ok,
                ui::Icon::Error);
            return;
        }
        ServiceMenu->popup(form_->geometry().topLeft() + QPoint(450, 460));
    });
}

void TDispatch::ItemSrClick(QAction *item)
{
    if (lost(31))
        return;
    const QString name = item->data().toString();
    if (name.isEmpty()) { // " Нет представителя"
        hidePanel();
        return;
    }
    // The name serves this question alone; the record written afterwards does not receive it.
    if (Box(QStringLiteral("TO"), QStringLiteral("Записать работает ") + name + QStringLiteral("?"),
            ui::Button::Yes | ui::Button::No, ui::Icon::Question, false, ui::Button::No) == ui::Button::No) {
        hidePanel();
        return;
    }
    act(9, QStringLiteral("TO"), [this] {
        bool done = false;
        try {
            const auto r = handling_->ServiceRecord();
            handleResult(r);
            done = r == THandling::Result::Done;
            if (done)
                form_->setGridBusy(true);
        } catch (const std::exception &e) {
            // A busy lock leaves before the cleanup below, so the panel is still there during the
            // wait and the next attempt starts from the same state.
            if (isWriteLockBusy(e))
                throw; // tried again: the panel stays meanwhile
            // For any other failure the window is tidied first, and then the exception goes on to
            // guard, which reports it.
            form_->RecCount->clear();
            hidePanel();
            panelByContext_ = false;
            throw;
        }
        form_->RecCount->clear();
        hidePanel();
        // Set after hidePanel has cleared it, and only if the record was made: afterPoll then
        // watches for the outcome. In the other cases the panel stays hidden until the next
        // taking.
        panelByContext_ = done;
    });
}

void TDispatch::N12Click()
{
    if (!WorkStDataModule || !handling_)
        return;
    // The object's first person is the current one, as the persons follow the pending row.
    db::Query q(WorkStDataModule->WorkStDB,
                QStringLiteral("select \"CustomerID\", \"Name1\", \"Name2\", \"Name3\" from \"Customer\" "
                               "where \"ObjRef\" = :POR "
                               "order by \"CustomerID\" limit 1"));
    q.setParam(QStringLiteral("POR"), handling_->ObjRef);
    q.open();
    // Zero means that no person is stored for the object; the name and the phones are then shown
    // empty, so those of the previous object do not remain.
    int customer = 0;
    QStringList name;
    if (!q.eof()) {
        customer = q.integer(QStringLiteral("CustomerID"));
        for (const char *f : {"Name1", "Name2", "Name3"})
            if (const QString part = q.text(QString::fromLatin1(f)).trimmed(); !part.isEmpty())
                name << part;
    }
    ClientName->setText(name.join(QLatin1Char(' ')));
    FillPhones(PhoneWBox, PhoneMBox, PhoneHBox, customer);
    ClientGroup->show();
    keepPanelRoom();
}

void TDispatch::FillPhones(QPlainTextEdit *work, QPlainTextEdit *mobile, QPlainTextEdit *home, int customerId)
{
    // Without a person no phones are read. value gives an empty string for a missing position, so
    // a shorter list is no error.
    const QStringList phones = customerId > 0 ? handling_->FillPhones(customerId) : QStringList{{}, {}, {}};
    work->setPlainText(phones.value(0));
    mobile->setPlainText(phones.value(1));
    home->setPlainText(phones.value(2));
}

void TDispatch::ViewMessage(int mode)
{
    if (lost(29))
        return;
    // The handled object, or the grid's current row while nothing is taken.
    const int current = handling_->active() ? handling_->ObjRef : form_->ObjGrid->currentObjRef();
    try {
        // Mode 1 shows the comment of the current object in a box. Mode 2 asks for the information
        // on that object, and any other mode passes 0 in place of an object.
        if (mode == 1) {
            Box(QStringLiteral("Дополнительно"), handling_->ObjectComment(current), ui::Button::Ok,
                ui::Icon::None, true);
            return;
        }
        const int obj = mode == 2 ? current : 0;
        TMessageForm dlg(form_);
        dlg.setLines(handling_->AdditionalInfo(obj, sys::Clock::now().date()));
        runDialog(dlg);
    } catch (const std::exception &e) {
        // These are plain reads, so a failure is shown and nothing more: unlike in guard, it does
        // not count as a lost link.
        Box(QStringLiteral("Ошибка"), QString::fromLocal8Bit(e.what()), ui::Button::Ok, ui::Icon::Error,
            true);
    }
}

void TDispatch::AlarmGridCellClick(const QModelIndex &cell)
{
    // The column Account opens the panel's lock-out schemes with the register views.
    if (AlarmGrid->fieldOf(cell.column()) == QLatin1String("Name"))
        AlarmGrid->setToolTip(AlarmGrid->value(cell.row(), QStringLiteral("Name")).toString());
    else
        AlarmGrid->setToolTip(QString());
    if (AlarmGrid->fieldOf(cell.column()) == QLatin1String("Account") && form_->Register)
        form_->Register->showCntrForm(AlarmGrid->value(cell.row(), QStringLiteral("Account")).toString());
}

qint64 TDispatch::PostRequest(const QString &report, int k)
{
    // Zero is the answer when guard has caught a failure, so callers must not take it for a
    // request number. handling_ has to exist before this is called.
    qint64 id = 0;
    guard(22, [&] { id = handling_->PostRequest(report, k); });
    return id;
}

// ---------------------------------------------------------------- poll hooks

void TDispatch::afterPoll()
{
    if (!handling_)
        return;
    // The grid takes the keyboard at once when nothing else wants it.
    QWidget *focus = form_->focusWidget();
    // The focus is not taken from a field in which the dispatcher may be typing; a poll could
    // otherwise send the next keys to the grid.
    const bool editing =
        focus && (qobject_cast<QLineEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus) ||
                  qobject_cast<QComboBox *>(focus));
    if (form_->ObjGrid->isVisible() && form_->ObjGrid->isEnabled() && !editing &&
        !QApplication::activeModalWidget() && focus != form_->ObjGrid)
        form_->ObjGrid->setFocus(Qt::OtherFocusReason);
    if (!TimerDisp->isActive())
        startReactionWatch();
    ObjGridPaintPanel();
    // Once, when the grid first shows rows; afterwards the dispatcher's own splitter drags stand
    // until the next taking.
    if (!roomKept_ && form_->ObjGrid->isVisible()) {
        roomKept_ = true;
        keepPanelRoom();
    }
    // The rest concerns a taken object whose panel is shown or expected back. After a plain
    // hidePanel the flag is false and the panel stays hidden.
    if (!handling_->active() || !panelByContext_)
        return;
    try {
        // The server or another station may have closed the row since the last poll; the context
        // is then dropped here without any click.
        if (!handling_->contextRow()) {
            handleResult(THandling::Result::Gone);
            return;
        }
        // Every request executed and the kind still pending: its buttons again.
        if (PendingQueryIds.isEmpty() && form_->BtnPanel->isHidden())
            showButtonsOfContext();
    } catch (const std::exception &) {
        // The context row cannot be read now; the next poll looks at it again.
    }
}

bool TDispatch::ArrivalNotification()
{
    // True tells the caller that there is nothing to repeat; false comes back only when the write
    // lock was busy.
    if (!handling_ || LinkFailed)
        return true;
    bool keptOut = false;
    guard(27, [&] {
        try {
            for (int obj : handling_->ArrivedObjects()) {
                // An object whose answer was not Done is passed over, and the rest of the list
                // still gets its turn.
                if (handling_->ArrivalNotified(obj) != THandling::Result::Done)
                    continue;
                // The buttons belong to the taken object, so they change only if it is the one
                // that arrived and its panel is in view. The states match those after the Arrival
                // button.
                if (handling_->ObjRef == obj && panelByContext_ && !form_->BtnPanel->isHidden()) {
                    ArrivalBtn->setEnabled(false);
                    LogBtn->setEnabled(false);
                    MesBtn->setEnabled(true);
                }
            }
        } catch (const std::exception &e) {
            if (!isWriteLockBusy(e))
                throw;
            keptOut = true; // the poll answers it at a later tick; nothing waits here
        }
        // Stands after the inner catch on purpose: requests made before the lock became busy still
        // have to mark the grid.
        if (!PendingQueryIds.isEmpty())
            form_->setGridBusy(true);
    });
    return !keptOut;
}

void TDispatch::startReactionWatch()
{
    // With CheckFQ off there is no watch at all, and TimerDispTimer checks the setting again in
    // case it was switched off while the timer ran.
    if (!settings().CheckFQ || !handling_)
        return;
    try {
        if (!handling_->HasNewFlags()) {
            DispWarned = false; // every flag cleared: the next spell warns again
            return;
        }
    } catch (const std::exception &) {
        return; // The flags cannot be read now; the next poll looks at them again.
    }
    // The timer starts at the first poll that sees unhandled flags, and later polls do not restart
    // it, so its period is not pushed back by each poll. After a warning it stays off until a poll
    // finds every flag cleared.
    if (!DispWarned && !TimerDisp->isActive())
        TimerDisp->start();
}

void TDispatch::TimerDispTimer()
{
    TimerDisp->stop();
    if (!settings().CheckFQ || DispWarned || !handling_)
        return;
    try {
        // The flags are read again because they may have been handled during the timer's period;
        // then no warning is due.
        if (!handling_->HasNewFlags())
            return;
    } catch (const std::exception &) {
        return; // The flags cannot be read now; the next poll looks at them again.
    }
    // Set before the box opens, so a poll that runs while it is on screen finds the warning
    // already given and does not start the timer again.
    DispWarned = true;
    Box(QStringLiteral("Обработка извещений"), QStringLiteral("Извещения не обрабатываются!"), ui::Button::Ok,
        ui::Icon::Warning, true);
}

} // namespace ws
