/*
 * Fills a checkable list with phones and has the modem dial the checked ones in turn, or dial one
 * typed number. The buttons call handlers that start the modem's routines, and the modem's signals
 * come back through setStatus and followModem, which decides what may be pressed. listDialing_
 * covers a whole list run, including the gaps between two calls, so the handlers that fill or dial
 * test it beside the modem's own busy(). The list rows carry the phones, so they must not be
 * replaced while a run walks over them.
 */
#include "workstation/ui/MonSheet.h"

#include "platform/sys/Registry.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/devices/GsmModem.h"
#include "workstation/devices/RingList.h"
#include "workstation/ui/AForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ws
{

QString ManualDialDefault()
{
    sys::Registry reg;
    if (!reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Modem"), false))
        return {};
    return reg.readString(QStringLiteral("ManualNumber"));
}

TMonSheet::TMonSheet(TGsmModem *modem, QWidget *parent) : QWidget(parent), modem_(modem)
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    ActionBar = new QWidget;
    ActionBar->setObjectName(QStringLiteral("ActionBar"));
    ActionBar->setFixedWidth(170);
    auto *bar = new QVBoxLayout(ActionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(1);
    // Makes one flat button in the given group layout. The name becomes the object name, so a
    // widget can be looked up by the same name as its member.
    const auto item = [](const char *name, const char *text, QVBoxLayout *to) {
        auto *b = new QPushButton(QString::fromUtf8(text));
        b->setObjectName(QString::fromLatin1(name));
        b->setFlat(true);
        to->addWidget(b);
        return b;
    };
    // Makes a header with its box of items, records the pair in groups_ and returns the layout for
    // the items. The caller takes the member pointers from groups_.back(), so it must do that
    // before the next group() call.
    const auto group = [&](const char *name, const char *text) {
        auto *header = new QPushButton(QString::fromUtf8(text));
        header->setObjectName(QString::fromLatin1(name));
        auto *items = new QWidget;
        items->setObjectName(QString::fromLatin1(name) + QStringLiteral("Items"));
        auto *v = new QVBoxLayout(items);
        v->setContentsMargins(4, 2, 4, 2);
        bar->addWidget(header);
        bar->addWidget(items);
        groups_.append({header, items});
        connect(header, &QPushButton::clicked, this, [this, header] { showGroup(header); });
        return v;
    };
    QVBoxLayout *g = group("ActionListPPK", "Список ППК");
    ActionListPPK = groups_.back().first;
    ActionListPPKItems0 = item("ActionListPPKItems0", "Все", g);
    ActionListPPKItems1 = item("ActionListPPKItems1", "Нет теста ППК", g);
    ActionListPPKItems2 = item("ActionListPPKItems2", "Нет теста GSM", g);
    g = group("ActionBarSel", "Выбор ППК");
    ActionBarSel = groups_.back().first;
    ActionBarSelItems0 = item("ActionBarSelItems0", "Все", g);
    ActionBarSelItems1 = item("ActionBarSelItems1", "Отменить", g);
    g = group("MonPPK", "Опрос ППК");
    MonPPK = groups_.back().first;
    // Kept because followModem switches this whole box off together with the modem.
    monItems_ = groups_.back().second;
    ActionMonListItems1 = item("ActionMonListItems1", "Набор по списку", g);
    MonActionListItems0 = item("MonActionListItems0", "Ручной набор", g);
    ActionMonListItems2 = item("ActionMonListItems2", "Прервать", g);
    g = group("ActionModemList", "Модем");
    ActionModemList = groups_.back().first;
    ActionModemListItems0 = item("ActionModemListItems0", "Включить", g);
    ActionModemListItems1 = item("ActionModemListItems1", "Отключить", g);
    g = group("ModemType", "Тип модема");
    ModemType = groups_.back().first;
    SMGroup = new QGroupBox;
    SMGroup->setObjectName(QStringLiteral("SMGroup"));
    auto *sm = new QVBoxLayout(SMGroup);
    SMGroupItems0 = new QRadioButton(QStringLiteral("SimCom "));
    SMGroupItems0->setObjectName(QStringLiteral("SMGroupItems0"));
    SMGroupItems1 = new QRadioButton(QStringLiteral("SonyEricsson"));
    SMGroupItems1->setObjectName(QStringLiteral("SMGroupItems1"));
    sm->addWidget(SMGroupItems0);
    sm->addWidget(SMGroupItems1);
    smButtons_ = new QButtonGroup(this);
    // These ids are what checkedId() later hands to the modem: 0 for SimCom, 1 for SonyEricsson.
    smButtons_->addButton(SMGroupItems0, 0);
    smButtons_->addButton(SMGroupItems1, 1);
    // The design's choice.
    SMGroupItems1->setChecked(true);
    g->addWidget(SMGroup);
    bar->addStretch(1);

    auto *right = new QVBoxLayout;
    ListBox = new QListWidget;
    ListBox->setObjectName(QStringLiteral("ListBox"));
    SB = new PanelBar(QStringLiteral("SB"), 1);
    right->addWidget(ListBox, 1);
    right->addWidget(SB);
    h->addWidget(ActionBar);
    h->addLayout(right, 1);

    connect(ActionListPPKItems0, &QPushButton::clicked, this, &TMonSheet::ActionListPPKItems0Click);
    connect(ActionListPPKItems1, &QPushButton::clicked, this, &TMonSheet::ActionListPPKItems1Click);
    connect(ActionListPPKItems2, &QPushButton::clicked, this, &TMonSheet::ActionListPPKItems2Click);
    connect(ActionBarSelItems0, &QPushButton::clicked, this, &TMonSheet::ActionBarSelItems0Click);
    connect(ActionBarSelItems1, &QPushButton::clicked, this, &TMonSheet::ActionBarSelItems1Click);
    connect(ActionMonListItems1, &QPushButton::clicked, this, &TMonSheet::ActionMonListItems1Click);
    connect(MonActionListItems0, &QPushButton::clicked, this, &TMonSheet::MonActionListItems0Click);
    connect(ActionMonListItems2, &QPushButton::clicked, this, &TMonSheet::ActionMonListItems2Click);
    connect(ActionModemListItems0, &QPushButton::clicked, this, &TMonSheet::ActionModemListItems0Click);
    connect(ActionModemListItems1, &QPushButton::clicked, this, &TMonSheet::ActionModemListItems1Click);
    // idClicked comes from a click and not from setChecked, so neither the preset choice above nor
    // the step back in SMGroupClick calls the handler again.
    connect(smButtons_, &QButtonGroup::idClicked, this, [this](int) { SMGroupClick(); });

    connect(modem_, &TGsmModem::statusChanged, this, &TMonSheet::setStatus);
    // The bool is dropped because followModem reads the modem's state itself, so both signals can
    // share it.
    connect(modem_, &TGsmModem::modemStateChanged, this, [this](bool) { followModem(); });
    connect(modem_, &TGsmModem::busyChanged, this, [this](bool) { followModem(); });
    // The signals report later changes only, so the state the modem already has is taken over here
    // by hand. showGroup then leaves just the first group open.
    followModem();
    showGroup(ActionListPPK);
}

// Opening one group closes the others, since a box is visible only if its header is the given one.
// A header that is not in groups_ hides them all.
void TMonSheet::showGroup(QPushButton *header)
{
    for (const auto &g : std::as_const(groups_))
        g.second->setVisible(g.first == header);
}

void TMonSheet::setStatus(const QString &text)
{
    SB->setPanelText(0, text);
}

QString TMonSheet::status() const
{
    return SB->panelText(0);
}

void TMonSheet::followModem()
{
    const bool on = modem_->modemOn();
    // One routine at a time: the modem's groups wait while one runs ("Прервать" stays).
    const bool idle = !modem_->busy() && !listDialing_;
    // A widget in a disabled parent stays disabled whatever its own flag says, so the dial buttons
    // need both conditions: monItems_ brings "on" and the buttons bring "idle". With the modem on
    // and busy, "Прервать" can be pressed and the two dial buttons cannot; with the modem off, all
    // three are dead.
    MonPPK->setEnabled(on);
    monItems_->setEnabled(on);
    ActionMonListItems1->setEnabled(idle);
    MonActionListItems0->setEnabled(idle);
    ActionModemList->setEnabled(idle);
    ActionModemListItems0->setEnabled(idle);
    ActionModemListItems1->setEnabled(idle);
    ModemType->setEnabled(idle);
    SMGroup->setEnabled(idle);
    ActionListPPK->setEnabled(idle);
    for (QPushButton *b : {ActionListPPKItems0, ActionListPPKItems1, ActionListPPKItems2})
        b->setEnabled(idle);
    // The status bar turns red while the modem is off and takes the normal button colour while it
    // is on.
    SB->setColor(on ? QApplication::palette().color(QPalette::Button) : QColor(255, 0, 0));
}

// ---- the ring list -------------------------------------------------------------------------------

void TMonSheet::fill(int which)
{
    // A refill during a list run would put other rows under listIndex_, and the call that is
    // ending would then uncheck the wrong one.
    if (modem_->busy() || listDialing_)
        return;
    // The full list (0) is still tried after the link has failed, while the two test lists stop
    // here with code 3.
    if (which != 0 && LinkFailed && linkLost) {
        linkLost(3);
        return;
    }
    ListBox->clear();
    // The callback is called inside the try, so an unset database, which throws
    // std::bad_function_call, ends in the same catch as a failed query.
    try {
        const QList<RingItem> rows = RingListRows(database(), RingFill(which));
        for (const RingItem &r : rows) {
            auto *i = new QListWidgetItem(r.text, ListBox);
            i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
            i->setCheckState(Qt::Unchecked);
            // dialNext takes the phone from this role and not from the visible text, so the text
            // can be laid out freely.
            i->setData(Qt::UserRole, r.phone);
        }
    } catch (const std::exception &) {
        // No partly filled list is left behind. The code then tells which fill failed: 2 for the
        // full list, 3 for the test lists.
        ListBox->clear();
        if (linkLost)
            linkLost(which == 0 ? 2 : 3);
    }
}

void TMonSheet::ActionListPPKItems0Click()
{
    fill(0);
}

void TMonSheet::ActionListPPKItems1Click()
{
    fill(1);
}

void TMonSheet::ActionListPPKItems2Click()
{
    fill(2);
}

// Rows without a phone are checked as well; dialNext passes over them.
void TMonSheet::ActionBarSelItems0Click()
{
    for (int i = 0; i < ListBox->count(); ++i)
        ListBox->item(i)->setCheckState(Qt::Checked);
}

void TMonSheet::ActionBarSelItems1Click()
{
    for (int i = 0; i < ListBox->count(); ++i)
        ListBox->item(i)->setCheckState(Qt::Unchecked);
}

// ---- dialling ------------------------------------------------------------------------------------

bool TMonSheet::checkNumber(const QString &number)
{
    if (DialNumberValid(number))
        return true;
    // The refusal is shown in the status bar and in a box. During a list run this happens for each
    // checked row with a bad number, and the run then goes on.
    const QString text = QStringLiteral("Неверный номер: ") + number;
    setStatus(text);
    Box(QStringLiteral("Модем"), text, ui::Button::Ok, ui::Icon::Error, true);
    return false;
}

void TMonSheet::ActionMonListItems1Click()
{
    if (modem_->busy() || listDialing_ || !modem_->modemOn())
        return;
    // Clears an abort left from an earlier run; otherwise dialNext would stop before its first
    // call.
    modem_->DialAborted = false;
    // Only a list without rows is refused here. With rows but no check marks, dialNext passes over
    // them all and ends the run without a call.
    if (ListBox->count() == 0) {
        Box(QStringLiteral("Опрос состояния"), QStringLiteral("Нет выбранных ППК!"), ui::Button::Ok,
            ui::Icon::Warning, true);
        return;
    }
    // Set before followModem, which reads it, so the buttons are already locked when the first
    // call starts.
    listDialing_ = true;
    listIndex_ = 0;
    followModem();
    dialNext();
}

// Starts at most one call and returns; the callback of that call moves listIndex_ on and queues
// the next pass. With row 0 unchecked, row 1 checked with a phone and row 2 checked without one,
// the first pass skips row 0 and calls row 1. The second pass skips row 2 and ends the run.
void TMonSheet::dialNext()
{
    while (listIndex_ < ListBox->count()) {
        // The abort flag is looked at before each row, so a run also stops when the abort came
        // between two calls.
        if (modem_->DialAborted) {
            setStatus(QStringLiteral("Команда прервана"));
            endListDial();
            return;
        }
        QListWidgetItem *item = ListBox->item(listIndex_);
        const QString phone = item->data(Qt::UserRole).toString().trimmed();
        if (item->checkState() != Qt::Checked || phone.isEmpty()) {
            ++listIndex_;
            continue;
        }
        // The stored phone lacks the leading "+3": a stored 80441112233 is dialled as
        // +380441112233.
        const QString number = QStringLiteral("+3") + phone;
        if (!checkNumber(number)) {
            ++listIndex_;
            continue;
        }
        const bool started = modem_->Call(number, [this, number](int result) {
            // The callback comes later, so the index is checked again in case the list has become
            // shorter meanwhile.
            if (listIndex_ < ListBox->count()) {
                if (result == TGsmModem::Done) {
                    // A row that was reached loses its check mark and a failed one keeps it, so
                    // starting the list again dials only what is left.
                    ListBox->item(listIndex_)->setCheckState(Qt::Unchecked);
                    setStatus(QStringLiteral("Опрос завершен"));
                } else {
                    setStatus(CallResultText(result, number));
                }
            }
            ++listIndex_;
            // The next call starts from the event loop, not inside the ending one.
            QMetaObject::invokeMethod(this, &TMonSheet::dialNext, Qt::QueuedConnection);
        });
        // A call that cannot be started ends the whole run instead of trying the next row, which
        // also unlocks the buttons.
        if (!started)
            endListDial();
        return;
    }
    endListDial();
}

// The flag must fall before followModem, which would otherwise still count the run and keep the
// groups locked.
void TMonSheet::endListDial()
{
    listDialing_ = false;
    followModem();
}

// Asks until it gets a number that is neither empty nor 0673, then wants a confirmation, and only
// then checks the form of the number. Cancelling, or any answer but Yes, leaves without dialling.
void TMonSheet::MonActionListItems0Click()
{
    if (modem_->busy() || listDialing_ || !modem_->modemOn())
        return;
    const QString caption = QStringLiteral("Ручной набор номера");
    // Read once before the loop, so each new attempt offers this default again and not what was
    // typed last.
    const QString start = ManualDialDefault();
    QString number;
    for (;;) {
        bool ok = false;
        number = ui::Dialogs::inputBox(caption, QStringLiteral("Введите номер"), start, &ok).trimmed();
        if (!ok)
            return;
        if (!number.isEmpty() && number != QLatin1String("0673"))
            break;
        if (Box(caption, QStringLiteral("Не определен номер. Повторить ввод?"),
                ui::Button::Yes | ui::Button::No, ui::Icon::Question, true) != ui::Button::Yes)
            return;
    }
    if (Box(caption, QStringLiteral("Выполнить опрос по номеру ") + number + QStringLiteral(" ?"),
            ui::Button::Yes | ui::Button::No, ui::Icon::Question, true) != ui::Button::Yes)
        return;
    if (!checkNumber(number))
        return;
    setStatus(QStringLiteral("Набор номера - ") + number);
    // The number is captured by value, so the result text can still be built after this handler
    // has returned.
    modem_->Call(number, [this, number](int result) {
        if (result != TGsmModem::Done) {
            const QString text = CallResultText(result, number);
            setStatus(text);
            Box(QStringLiteral("Модем"), text, ui::Button::Ok, ui::Icon::Error, true);
        }
        setStatus(QStringLiteral("Команда выполнена"));
    });
}

void TMonSheet::ActionMonListItems2Click()
{
    // Has no listDialing_ test, unlike its neighbours, because it must work in the middle of a
    // list run.
    modem_->Abort();
}

void TMonSheet::ActionModemListItems0Click()
{
    // Between two calls of a list run the modem may look idle, so the run's own flag keeps its
    // power from being switched then.
    if (!listDialing_)
        modem_->PowerOn();
}

void TMonSheet::ActionModemListItems1Click()
{
    if (!listDialing_)
        modem_->PowerOff();
}

void TMonSheet::SMGroupClick()
{
    // The radio button has already changed when this runs, so a refusal by the modem has to be
    // undone on the screen.
    if (!modem_->SMGroupClick(smButtons_->checkedId())) {
        // A routine runs: the choice goes back to the set in use.
        const QSignalBlocker block(smButtons_);
        (modem_->type() == TGsmModem::SimCom ? SMGroupItems0 : SMGroupItems1)->setChecked(true);
    }
}

} // namespace ws
