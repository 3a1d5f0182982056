/*
 * Fills and drives the object register: an object tree, the card of the selected object and the
 * helper dialogs, all read through one lazily created TRegister. BuildObjectTree turns the flat
 * node list nodes_ into tree items and keeps items_ parallel to it, so one index identifies a
 * node, its item and a search hit. Selecting an item runs ObjTreeChange, which loads the card,
 * then the persons, then the phones of the current person, and remembers the object in cardObject_
 * for the buttons of the card. Sorts only change index_ and rebuild; searches look through nodes_
 * and select the hit, so they bring up its card too. ListBtnClick switches between openView, which
 * drops the old TRegister before building, and closeView.
 */
#include "workstation/ui/RegisterView.h"

#include "common/EngineConfig.h"
#include "platform/sys/Clock.h"
#include "platform/ui/WaitWindow.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/RegisterForms.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

namespace ws
{

namespace
{

// Position of the item's node in nodes_ and items_; it is how indexOf gets from a clicked item
// back to its record. It holds only until the next build, which renumbers the nodes.
constexpr int IndexRole = Qt::UserRole;
constexpr int IconRole = Qt::UserRole + 1;

// The state icons: 1 observation, 2 armed today, 3 armed another day, 4 a panel armed.
QIcon stateIcon(int icon)
{
    // Slot 0 stands for "no icon" and is never filled. The icons are drawn on first use, because a
    // QPixmap needs a running QGuiApplication, and then shared by all nodes of the same state.
    static QIcon icons[5];
    if (icon < 1 || icon > 4)
        return QIcon();
    if (icons[icon].isNull()) {
        static const QColor colours[5] = {
            {}, {0x20, 0x60, 0xE0}, {0x10, 0xB0, 0x30}, {0x80, 0x80, 0x00}, {0xF0, 0xC0, 0x00}};
        QPixmap p(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setBrush(colours[icon]);
        g.setPen(Qt::black);
        // A panel differs from the object states by shape as well as colour: a square against
        // circles.
        if (icon == 4)
            g.drawRect(3, 3, 10, 10);
        else
            g.drawEllipse(2, 2, 12, 12);
        icons[icon] = QIcon(p);
    }
    return icons[icon];
}

QLabel *label(const QString &name, const QString &text = QString())
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    return l;
}

QPlainTextEdit *memo(const QString &name)
{
    auto *m = new QPlainTextEdit;
    m->setObjectName(name);
    m->setReadOnly(true);
    m->setMaximumHeight(60);
    return m;
}

// Folder for the enlarged scheme picture: "logs" under the program folder in start mode 1,
// otherwise the local path of the network logs folder. "logs" is joined on without adding a
// separator.
QString logsFolder()
{
    return StartMode == 1 ? ProgramFolder() + QStringLiteral("logs") : LocalPathOfNetDir(LogsPath);
}

} // namespace

TRegisterView::TRegisterView(TA_Form *form) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("RegisterView"));
    ownWaits_ = std::make_unique<ui::WaitWindows>();
    // waits is only a borrowed pointer to the own wait windows; a caller that replaces it keeps
    // ownership of its service.
    waits = ownWaits_.get();
    // The dialogs are kept and shown again, so one may already be open behind the main window;
    // show alone would leave it there, hence raise and activateWindow.
    showWindow = [](QWidget &w) {
        w.show();
        w.raise();
        w.activateWindow();
    };
    build();
}

// Defined here rather than in the header, where ui::WaitService is only declared: the unique_ptr
// member needs the complete type to delete it.
TRegisterView::~TRegisterView() = default;

// Creates the register on first use after the start or after openView has reset it. The data
// module must exist by then, since its database is taken without a check.
TRegister &TRegisterView::reg()
{
    if (!reg_)
        reg_ = std::make_unique<TRegister>(WorkStDataModule->WorkStDB);
    return *reg_;
}

// Read from the settings on each call, so a changed path applies from the next dialog on.
QString TRegisterView::plansFolder() const
{
    return settings().Path2BMP;
}

// Creates all widgets and dialogs once; they live as long as the main window and are only hidden
// and refilled. The controls start without a parent and get one from the layouts, those of the
// buttons and CardPanel not before attach, while the dialogs and the menu belong to form_ at once.
void TRegisterView::build()
{
    ListBtn = new QPushButton(QStringLiteral("Объекты"));
    ListBtn->setObjectName(QStringLiteral("ListBtn"));
    ListBtn->setToolTip(QStringLiteral("Список объектов"));
    connect(ListBtn, &QPushButton::clicked, this, &TRegisterView::ListBtnClick);
    FindBtn = new QPushButton(QStringLiteral("Поиск"));
    FindBtn->setObjectName(QStringLiteral("FindBtn"));
    FindBtn->hide();
    connect(FindBtn, &QPushButton::clicked, this, &TRegisterView::FindBtnClick);

    FindMenu = new QMenu(form_);
    FindMenu->setObjectName(QStringLiteral("FindMenu"));
    // Binds a menu entry to its method. The captions are plain char literals with Cyrillic text
    // and so are decoded as UTF-8; the object names are ASCII.
    const auto item = [this](const char *name, const char *text, void (TRegisterView::*slot)()) {
        QAction *a = FindMenu->addAction(QString::fromUtf8(text));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
    };
    item("SortAddr", "Сортировка А-Я (адрес)", &TRegisterView::SortAddrClick);
    item("SortAZ", "Сортировка А-Я (название)", &TRegisterView::SortAZClick);
    item("Sort09", "Сортировка 0-9", &TRegisterView::Sort09Click);
    FindMenu->addSeparator();
    item("byNumber", "По номеру", &TRegisterView::byNumberClick);
    item("byName", "По названию", &TRegisterView::byNameClick);
    item("byAddress", "По адресу", &TRegisterView::byAddressClick);

    CardPanel = new QWidget;
    CardPanel->setObjectName(QStringLiteral("CardPanel"));
    CardPanel->hide();
    auto *h = new QHBoxLayout(CardPanel);
    h->setContentsMargins(0, 0, 0, 0);

    ObjTree = new QTreeWidget;
    ObjTree->setObjectName(QStringLiteral("ObjTree"));
    ObjTree->setHeaderHidden(true);
    ObjTree->setColumnCount(1);
    ObjTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ObjTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    ObjTree->setSelectionMode(QAbstractItemView::SingleSelection);
    ObjTree->setAllColumnsShowFocus(true);
    // Lets the tree measure one row and use its height for all; a node with a taller row would
    // break the layout.
    ObjTree->setUniformRowHeights(true);
    ObjTree->setSortingEnabled(false); // the tree keeps the order of the chosen index
    ObjTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    // QFontInfo reports the font really matched, not the one asked for. Where Courier New is
    // missing and its substitute is proportional, the system's fixed font takes over.
    if (!QFontInfo(fixed).fixedPitch())
        fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ObjTree->setFont(fixed);
    ObjTree->setMinimumHeight(CurrentLayout.treeHeight / 2);
    // An item view receives its mouse events on the viewport, so a filter on ObjTree itself would
    // miss the right button press.
    ObjTree->viewport()->installEventFilter(this);
    // Mouse, keyboard and selectNode all come through here, so every way of moving to a node
    // unfolds it and loads its card.
    connect(ObjTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *cur, QTreeWidgetItem *) {
        if (cur)
            cur->setExpanded(true);
        ObjTreeChange();
    });
    // Despite its name, ObjTreeClick handles the double click; a single click only changes the
    // current item.
    connect(ObjTree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *it, int) { ObjTreeClick(indexOf(it)); });
    h->addWidget(ObjTree, 3);

    auto *right = new QVBoxLayout;
    OtherPanel = new QWidget;
    OtherPanel->setObjectName(QStringLiteral("OtherPanel"));
    auto *card = new QGridLayout(OtherPanel);
    ObjText = label(QStringLiteral("ObjText"));
    // A QLabel has no click signal; the hand cursor offers the click and the event filter catches
    // it.
    ObjText->setCursor(Qt::PointingHandCursor);
    ObjText->installEventFilter(this);
    DBText3 = label(QStringLiteral("DBText3"));
    DistrictCap = label(QStringLiteral("DistrictCap"), QStringLiteral("Район"));
    District = label(QStringLiteral("District"));
    ServiceCap = label(QStringLiteral("ServiceCap"), QStringLiteral("Электрик"));
    ServiceName = label(QStringLiteral("ServiceName"));
    MenCap = label(QStringLiteral("MenCap"), QStringLiteral("Инспектор"));
    MenName = label(QStringLiteral("MenName"));
    TimeCap = label(QStringLiteral("TimeCap"), QStringLiteral("Время охраны"));
    AlarmCap = label(QStringLiteral("AlarmCap"), QStringLiteral("Тревожная сигнализация"));
    ArmedCap = label(QStringLiteral("ArmedCap"), QStringLiteral("Охранная   сигнализация"));
    AlarmText = label(QStringLiteral("AlarmText"));
    DisAlarmText = label(QStringLiteral("DisAlarmText"));
    ArmedText = label(QStringLiteral("ArmedText"));
    DisArmedText = label(QStringLiteral("DisArmedText"));
    RemPhoneLbl = label(QStringLiteral("RemPhoneLbl"));
    MemoCap = label(QStringLiteral("MemoCap"), QStringLiteral("Ремонт (проверка) телефона ППК:"));
    Memo1 = memo(QStringLiteral("Memo1"));
    // r moves on with the last cell of each row. ObjText goes to row 0, column 0, DBText3 to row
    // 0, column 1, and its r++ makes the next row 1; a field added to a row must keep the
    // increment on the row's last call.
    int r = 0;
    card->addWidget(ObjText, r, 0);
    card->addWidget(DBText3, r++, 1);
    card->addWidget(DistrictCap, r, 0);
    card->addWidget(District, r++, 1, 1, 2);
    card->addWidget(ServiceCap, r, 0);
    card->addWidget(ServiceName, r++, 1, 1, 2);
    card->addWidget(MenCap, r, 0);
    card->addWidget(MenName, r++, 1, 1, 2);
    card->addWidget(TimeCap, r++, 0, 1, 3);
    card->addWidget(AlarmCap, r, 0);
    card->addWidget(AlarmText, r, 1);
    card->addWidget(DisAlarmText, r++, 2);
    card->addWidget(ArmedCap, r, 0);
    card->addWidget(ArmedText, r, 1);
    card->addWidget(DisArmedText, r++, 2);
    card->addWidget(RemPhoneLbl, r++, 0, 1, 3);
    card->addWidget(MemoCap, r++, 0, 1, 3);
    card->addWidget(Memo1, r++, 0, 1, 3);
    right->addWidget(OtherPanel);

    HostControl = new QGroupBox;
    HostControl->setObjectName(QStringLiteral("HostControl"));
    auto *hv = new QVBoxLayout(HostControl);
    HostCtrlGrid = new QTableWidget(0, 6);
    HostCtrlGrid->setObjectName(QStringLiteral("HostCtrlGrid"));
    HostCtrlGrid->setHorizontalHeaderLabels({QStringLiteral("Фамилия"), QStringLiteral("Имя"),
                                             QStringLiteral("Отчество"), QStringLiteral("Должность"),
                                             QStringLiteral("Права"), QStringLiteral("Адрес")});
    HostCtrlGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HostCtrlGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    HostCtrlGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    HostCtrlGrid->verticalHeader()->hide();
    HostCtrlGrid->setMaximumHeight(CurrentLayout.customerPanelHeight);
    // Moving to another person refreshes the three phone boxes. HostControlChange blocks this
    // signal while it fills the grid.
    connect(HostCtrlGrid, &QTableWidget::currentCellChanged, this,
            [this](int, int, int, int) { fillPersonPhones(); });
    hv->addWidget(HostCtrlGrid);
    auto *phones = new QHBoxLayout;
    // Makes one captioned phone column and returns its memo. The columns are created in the order
    // in which fillPersonPhones reads the phone list: work, mobile, home.
    const auto phoneBox = [&](const QString &name, const QString &caption) {
        auto *col = new QVBoxLayout;
        col->addWidget(new QLabel(caption));
        QPlainTextEdit *m = memo(name);
        col->addWidget(m);
        phones->addLayout(col);
        return m;
    };
    WBoxOwner = phoneBox(QStringLiteral("WBoxOwner"), QStringLiteral("Рабочий телефон"));
    MobilOwner = phoneBox(QStringLiteral("MobilOwner"), QStringLiteral("Мобильный телефон"));
    HBoxOwner = phoneBox(QStringLiteral("HBoxOwner"), QStringLiteral("Домашний телефон"));
    hv->addLayout(phones);
    SpeedButton1 = new QPushButton(QStringLiteral("Представители"));
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setToolTip(QStringLiteral("Список представителей"));
    connect(SpeedButton1, &QPushButton::clicked, this, &TRegisterView::SpeedButton1Click);
    hv->addWidget(SpeedButton1, 0, Qt::AlignLeft);
    right->addWidget(HostControl);
    right->addStretch();
    h->addLayout(right, 2);

    EventForm = new TEventForm(form_);
    MapForm = new TMapForm(form_);
    CntrForm = new TCntrForm(form_);
    // showWindow is looked up when the lambda runs, not copied now, so replacing it later also
    // covers the enlarged scheme that CntrForm opens itself.
    CntrForm->showWindow = [this](QDialog &d) { showWindow(d); };
    ListForm = new TListForm(form_);
    ListForm->onError = [](const QString &why) {
        Box(QStringLiteral("Ошибка"), why, ui::Button::Ok, ui::Icon::Error, true);
    };
}

// The card panel goes in front of whatever area already holds, with stretch 1. It stays hidden
// until openView.
void TRegisterView::attach(QBoxLayout *buttons, QBoxLayout *area)
{
    buttons->addWidget(ListBtn);
    buttons->addWidget(FindBtn);
    area->insertWidget(0, CardPanel, 1);
}

// ---- opening and closing -------------------------------------------------------------------------

void TRegisterView::ListBtnClick()
{
    if (LinkFailed) {
        form_->LinkLost(21);
        return;
    }
    // Disabled while the view opens or closes, so that a second click cannot start another build
    // inside the running one. It is enabled again after a caught exception as well.
    ListBtn->setEnabled(false);
    try {
        if (open_)
            closeView();
        else
            openView();
    } catch (const std::exception &) {
        form_->LinkLost(21);
    }
    ListBtn->setEnabled(true);
}

void TRegisterView::openView()
{
    // Must come before BuildObjectTree: the next reg() call then takes the database the data
    // module holds now instead of one kept from an earlier opening.
    reg_.reset(); // the data module's database of this run
    open_ = true;
    CardPanel->show();
    CardPanel->raise();
    BuildObjectTree();
    FindBtn->show();
    ObjTree->setFocus();
    // Sent after the tree is built, so receivers can already use nodes() and currentIndex().
    emit opened();
}

// Hides the panel but leaves the tree filled; openView rebuilds it anyway. Clearing cardObject_
// makes SpeedButton1Click do nothing until a card is loaded again.
void TRegisterView::closeView()
{
    CardPanel->hide();
    FindBtn->hide();
    open_ = false;
    emit closed();
    cardObject_ = 0;
    // Puts the monitor table back to the objects marked OnMonitor. A data module that is gone or a
    // table that is closed is passed over, so closing works without them.
    if (WorkStDataModule && WorkStDataModule->ObjMonitorTbl.isOpen())
        WorkStDataModule->ObjMonitorTbl.setFilter(QStringLiteral("\"OnMonitor\" = 1"));
}

// ---- the tree ------------------------------------------------------------------------------------

void TRegisterView::BuildObjectTree()
{
    HostControl->hide();
    OtherPanel->hide();
    TRegister::BuildFailure failure = TRegister::BuildFailure::None;
    {
        // This block limits the life of the splash handle, so the error box further down comes
        // after it. Without a wait service the build runs with no splash.
        ui::WaitRequest req;
        req.text = QStringLiteral("Создание списка объектов. Подождите, пожалуйста...");
        req.objectName = QStringLiteral("SplashForm");
        req.kind = ui::WaitRequest::Kind::Splash;
        req.centred = true;
        const auto splash = waits ? waits->show(req) : nullptr;
        ObjTree->setUpdatesEnabled(false);
        {
            // Without the blocker, clearing the tree could report a current item change and run
            // ObjTreeChange while nodes_ and items_ are half replaced.
            const QSignalBlocker block(ObjTree);
            ObjTree->clear();
            items_.clear();
            nodes_.clear();
            // The date goes in so that the register can tell objects armed today from those armed
            // another day. A failure comes back through the pointer and is reported only after
            // whatever nodes were returned are in the tree.
            nodes_ = reg().BuildObjectTree(index_, sys::Clock::now().date(), &failure);
            items_.reserve(nodes_.size());
            QTreeWidgetItem *root = nullptr, *object = nullptr;
            QList<QTreeWidgetItem *> objects;
            // The list is flat and depth-first: each panel belongs to the last object before it.
            // Levels 0, 1, 2, 2, 1 give a root with two objects, the first with two panels and the
            // second with none.
            for (size_t i = 0; i < nodes_.size(); ++i) {
                const TreeNode &n = nodes_[i];
                auto *it = new QTreeWidgetItem(QStringList{n.text});
                it->setData(0, IndexRole, int(i));
                it->setData(0, IconRole, n.icon);
                if (n.icon)
                    it->setIcon(0, stateIcon(n.icon));
                // Done for every node whatever its level, otherwise items_[i] would no longer
                // belong to nodes_[i] and searches would select the wrong row.
                items_.push_back(it);
                if (n.level == 0)
                    root = it;
                else if (n.level == 1) {
                    object = it;
                    objects << it;
                } else if (object)
                    object->addChild(it);
            }
            // The objects are attached in one call with their panels already under them, which is
            // cheaper than inserting row by row. setExpanded has an effect only once the item is
            // in a tree, so it comes last.
            if (root) {
                ObjTree->addTopLevelItem(root);
                root->addChildren(objects);
                root->setExpanded(true);
            }
        }
        ObjTree->setUpdatesEnabled(true);
    }
    const char *text = nullptr;
    switch (failure) {
    case TRegister::BuildFailure::None:
        break;
    case TRegister::BuildFailure::ObjectMemory:
        text = "Недостаточно памяти для открытия списка объектов. Повторите вызов списка объектов";
        break;
    case TRegister::BuildFailure::PanelMemory:
        text = "Недостаточно памяти для открытия списка централей. Повторите вызов списка объектов";
        break;
    case TRegister::BuildFailure::PanelList:
        text = "Ошибка открытия списка централей. Повторите вызов списка объектов";
        break;
    case TRegister::BuildFailure::ObjectList:
        text = "Ошибка открытия списка объектов. Повторите вызов списка объектов";
        break;
    }
    if (text)
        Box(QStringLiteral("Открытие списка объектов"), QString::fromUtf8(text), ui::Button::Ok,
            ui::Icon::Error, true);
}

// Returns -1 for no item, a value the callers' range checks reject.
int TRegisterView::indexOf(const QTreeWidgetItem *item) const
{
    return item ? item->data(0, IndexRole).toInt() : -1;
}

int TRegisterView::currentIndex() const
{
    return indexOf(ObjTree->currentItem());
}

// An index out of range is ignored. Making the item current also loads its card through
// currentItemChanged; if it is current already, no signal comes and the card stays as it is.
void TRegisterView::selectNode(int index)
{
    if (index < 0 || index >= int(items_.size()))
        return;
    ObjTree->setCurrentItem(items_[size_t(index)]);
    ObjTree->scrollToItem(items_[size_t(index)]);
    ObjTree->setFocus();
}

// Changes the record and the item together, so nodes() and the picture agree without rebuilding
// the tree. Whatever state icon the node had is replaced: by 1 on entering observation, by none on
// leaving.
void TRegisterView::markCurrentNode(bool inObservation)
{
    const int i = currentIndex();
    if (i < 0 || i >= int(nodes_.size()))
        return;
    TreeNode &n = nodes_[size_t(i)];
    n.data.InObservation = inObservation;
    n.icon = inObservation ? 1 : 0;
    QTreeWidgetItem *it = items_[size_t(i)];
    it->setData(0, IconRole, n.icon);
    it->setIcon(0, n.icon ? stateIcon(n.icon) : QIcon());
}

// Shows or hides the fields that depend on a selected object. OtherPanel is not among them:
// BuildObjectTree hides it and the first card loaded shows it.
void TRegisterView::showCardFields(bool shown)
{
    for (QWidget *w : std::initializer_list<QWidget *>{DistrictCap, District, ObjText, DBText3, HostControl,
                                                       TimeCap, AlarmCap, ArmedCap, AlarmText, DisAlarmText,
                                                       ArmedText, DisArmedText})
        w->setVisible(shown);
}

// The times are filled even when t.shown is false, so hidden labels never keep those of the
// previous object.
void TRegisterView::showTimes(const GuardTimes &t)
{
    for (QWidget *w : std::initializer_list<QWidget *>{TimeCap, AlarmCap, ArmedCap, AlarmText, DisAlarmText,
                                                       ArmedText, DisArmedText})
        w->setVisible(t.shown);
    ArmedText->setText(t.ArmedText);
    DisArmedText->setText(t.DisArmedText);
    AlarmText->setText(t.AlarmText);
    DisAlarmText->setText(t.DisAlarmText);
}

void TRegisterView::ObjTreeChange()
{
    const int i = currentIndex();
    if (i < 0 || i >= int(nodes_.size()))
        return;
    const TreeNode &n = nodes_[size_t(i)];
    // The root is no object: its card fields are hidden, while cardObject_ keeps the last object
    // loaded.
    if (n.level == 0) {
        showCardFields(false);
        return;
    }
    try {
        // An object node and its panel nodes lead to the same object's card; for a panel, level 2,
        // the account is passed too, so the register knows which panel is meant.
        const ObjectCard c =
            reg().Card(n.data.ObjRef, n.level == 2 ? n.data.Account : QString(), sys::Clock::now().date());
        // With no such object the previous card and cardObject_ both stay, so the fields and the
        // buttons still speak of the same object.
        if (!c.found)
            return;
        cardObject_ = c.id;
        // Must precede showTimes: this shows the time labels along with the rest, and showTimes
        // then hides them again for an object without times to show.
        showCardFields(true);
        OtherPanel->show();
        ObjText->setText(QString::number(c.id));
        DBText3->setText(QString::number(c.id));
        District->setText(c.district);
        ServiceName->setText(c.service);
        MenName->setText(c.inspector);
        RemPhoneLbl->setText(c.panelName);
        HostControlChange(c.id);
        Memo1->setPlainText(c.comment);
        showTimes(c.times);
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("ObjTreeChange: ") + QString::fromLocal8Bit(e.what()));
    }
}

// Loads the object's persons and makes the first one current. Grid row r always shows persons_[r],
// which is what fillPersonPhones relies on.
void TRegisterView::HostControlChange(int objRef)
{
    persons_ = reg().Persons(objRef);
    // Resizing the grid and setting the current cell would each fire currentCellChanged and query
    // phones in between. With the signals blocked, the explicit call at the end reads them once.
    const QSignalBlocker block(HostCtrlGrid);
    HostCtrlGrid->setRowCount(int(persons_.size()));
    for (size_t r = 0; r < persons_.size(); ++r) {
        const Person &p = persons_[r];
        const QStringList cells{p.Name1, p.Name2, p.Name3, p.Post, p.Right, p.Adres};
        for (int c = 0; c < cells.size(); ++c)
            HostCtrlGrid->setItem(int(r), c, new QTableWidgetItem(cells.at(c)));
    }
    if (!persons_.empty())
        HostCtrlGrid->setCurrentCell(0, 0);
    // Needed for an empty list too: there is no current row then, and the call clears the phones
    // of the previous object's person.
    fillPersonPhones();
}

void TRegisterView::fillPersonPhones()
{
    const int r = HostCtrlGrid->currentRow();
    // No current row, a row outside persons_ or a person without a positive customer id gives 0,
    // and the boxes are emptied without a query.
    const int customer = r >= 0 && r < int(persons_.size()) ? persons_[size_t(r)].customerId : 0;
    const QStringList phones = customer > 0 ? reg().FillPhones(customer) : QStringList{{}, {}, {}};
    // value() returns an empty string for a missing entry, so a list shorter than three is no
    // error.
    WBoxOwner->setPlainText(phones.value(0));
    MobilOwner->setPlainText(phones.value(1));
    HBoxOwner->setPlainText(phones.value(2));
}

// ---- sorts and searches --------------------------------------------------------------------------

void TRegisterView::FindBtnClick()
{
    // Opens the menu under the button: for a button 25 pixels high, at the point (0, 25) of the
    // button turned into screen coordinates. popup returns at once and the choice arrives through
    // the actions.
    FindMenu->popup(FindBtn->mapToGlobal(QPoint(0, FindBtn->height())));
}

void TRegisterView::SortAddrClick()
{
    index_ = QStringLiteral("byAdres");
    BuildObjectTree();
}

void TRegisterView::SortAZClick()
{
    index_ = QStringLiteral("byName");
    BuildObjectTree();
}

void TRegisterView::Sort09Click()
{
    index_ = QStringLiteral("byId");
    BuildObjectTree();
}

void TRegisterView::searchFailed(const QString &text)
{
    Box(QString(), text);
}

// Searches by exact number in the nodes already loaded, without a database query. Cancelling
// changes nothing.
void TRegisterView::byNumberClick()
{
    bool ok = false;
    const QString answer =
        ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру объекта"),
                              QStringLiteral("Введите номер объекта : "), TreeSearchText, &ok);
    if (!ok)
        return;
    const int number = TRegister::SearchNumber(answer);
    // The number as understood, not as typed, is offered the next time. 0 means there is nothing
    // to look for and ends the search silently.
    TreeSearchText = QString::number(number);
    if (number == 0)
        return;
    const int i = TRegister::FindByNumber(nodes_, number);
    if (i < 0) {
        searchFailed(QStringLiteral("Объект ") + QString::number(number) + QStringLiteral(" не найден"));
        return;
    }
    selectNode(i);
    // The next search by name or address starts from the top again, not from the object found by
    // number.
    TreeSearchPos = 0;
}

void TRegisterView::byNameClick()
{
    textSearch(QStringLiteral("Поиск по наименованию объекта"),
               QStringLiteral("Введите наименование объекта : "), &TRegister::FindByName);
}

void TRegisterView::byAddressClick()
{
    textSearch(QStringLiteral("Поиск по адресу объекта"), QStringLiteral("Введите адрес объекта : "),
               &TRegister::FindByAddress);
}

// Shared by both text searches, which differ only in the captions and the matching function. An
// empty answer counts as cancelling and keeps the earlier text and position.
void TRegisterView::textSearch(const QString &caption, const QString &prompt,
                               int (*find)(const std::vector<TreeNode> &, const QString &, int))
{
    bool ok = false;
    const QString answer = ui::Dialogs::inputBox(caption, prompt, TreeSearchText, &ok);
    if (!ok || answer.isEmpty())
        return;
    TreeSearchText = answer;
    // TreeSearchPos makes repeated searches move on. From 0, a hit at node 12 stores 12 and the
    // next call starts from there; when nothing more is found it returns to 0, so asking once more
    // begins at the top.
    const int i = find(nodes_, answer, TreeSearchPos);
    if (i < 0) {
        searchFailed(QStringLiteral("Объект не найден"));
        TreeSearchPos = 0;
        return;
    }
    selectNode(i);
    TreeSearchPos = i;
}

// ---- clicks and dialogs --------------------------------------------------------------------------

bool TRegisterView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ObjTree->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::RightButton) {
            // The right button selects the node under it first.
            QTreeWidgetItem *it = ObjTree->itemAt(me->position().toPoint());
            if (it) {
                ObjTree->setCurrentItem(it);
                ObjTreeMouseDown(indexOf(it));
            }
            // The right press is consumed even beside the nodes, so the tree's own handling never
            // sees it.
            return true;
        }
    }
    // Any button released on the object number opens the comment. The label itself does not see
    // the event.
    if (watched == ObjText && event->type() == QEvent::MouseButtonRelease) {
        ObjTextClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// A double click on a panel opens its zones. On an object it only marks the place from which the
// next text search goes on; the root does nothing.
void TRegisterView::ObjTreeClick(int index)
{
    if (index < 0 || index >= int(nodes_.size()))
        return;
    const TreeNode &n = nodes_[size_t(index)];
    if (n.level == 1)
        TreeSearchPos = index;
    else if (n.level == 2)
        showEventForm(n.data.ObjRef, n.data.Account);
}

// The right button opens the access-road plan for an object and the lock-out schemes for a panel.
// eventFilter has made the node current before, so its card is loaded first.
void TRegisterView::ObjTreeMouseDown(int index)
{
    if (index < 0 || index >= int(nodes_.size()))
        return;
    const TreeNode &n = nodes_[size_t(index)];
    if (n.level == 1) {
        TreeSearchPos = index;
        showMapForm(n.data.ObjRef);
    } else if (n.level == 2) {
        showCntrForm(n.data.Account);
    }
}

void TRegisterView::showEventForm(int objRef, const QString &account)
{
    EventForm->Activate(reg(), objRef, account);
    showWindow(*EventForm);
}

void TRegisterView::showMapForm(int objRef, const QString &caption)
{
    // Tag has to be set before Activate, which takes the object from it and receives only the
    // folder.
    MapForm->Tag = objRef;
    MapForm->setWindowTitle(caption.isEmpty() ? QStringLiteral("План подъезда") : caption);
    MapForm->Activate(plansFolder());
    showWindow(*MapForm);
}

void TRegisterView::showCntrForm(const QString &account)
{
    // The account goes in as the caption; without a zone row of it the window keeps its caption.
    const QString before = CntrForm->windowTitle();
    CntrForm->setWindowTitle(account);
    // Set on each call, because the folder depends on the start mode and the logs path in force at
    // that moment.
    CntrForm->zoomFolder = logsFolder();
    if (!CntrForm->Activate(reg(), plansFolder()))
        CntrForm->setWindowTitle(before);
    showWindow(*CntrForm);
}

void TRegisterView::SpeedButton1Click()
{
    // No card has been loaded since the view was opened, so there is no object whose persons could
    // be listed.
    if (cardObject_ <= 0)
        return;
    ListForm->Activate(reg(), cardObject_);
    showWindow(*ListForm);
}

// Opens the same plan window as the tree, but with the object's name in the caption, since here
// the object need not be selected in the tree. Numbers of zero or less are ignored.
void TRegisterView::ObjIDClick(int objRef)
{
    if (objRef <= 0)
        return;
    showMapForm(objRef, QStringLiteral("План подъезда  ") + reg().ObjectName(objRef));
}

void TRegisterView::NameClick()
{
    // Dispatch may be absent; the click then has no effect.
    if (form_->Dispatch)
        form_->Dispatch->ViewMessage(2);
}

void TRegisterView::ObjTextClick()
{
    // The comment is read from the database on each click and not taken from the card, so a lost
    // link is reported first.
    if (LinkFailed) {
        form_->LinkLost(29);
        return;
    }
    Box(QStringLiteral("Дополнительно"), reg().ObjectComment(cardObject_), ui::Button::Ok, ui::Icon::None,
        true);
}

} // namespace ws
