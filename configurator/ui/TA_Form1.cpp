/*
 * Fills a dialog with the enabled objects of one transceiver and copies the panels of the checked
 * ones into the main window's object list. showFor reads the objects from one database, shows the
 * dialog and detaches the list's hooks; the dialog's finished signal attaches them again through
 * FormClose. In between, the check marks are the only selection state: the buttons, the mouse and
 * the keyboard change them, and showSelected counts them for the status bar. RxSpeedButton1Click
 * then reads the panels of each checked object from a second database and passes them one at a
 * time to importPanel, whose result decides whether the list is updated.
 */
#include "configurator/ui/TA_Form1.h"

#include "configurator/core/ObjectRules.h"
#include "configurator/ui/TA_Form.h"
#include "platform/db/Database.h"
#include "platform/db/Dialect.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/ui/Dialogs.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace quillon
{

namespace
{

// Callers rely on a DbError to learn that the database cannot be used, so nothing is caught here.
// The session is made read-only before the connection is handed out, so no query of this dialog
// can run ahead of that setting.
std::shared_ptr<db::Database> openReadOnly(const QString &alias)
{
    auto database = db::Database::openAlias(alias);
    db::setReadOnlySession(*database);
    return database;
}

} // namespace

// Substr counts from 1, so position 2 skips the letter. A transceiver named A123456 is compared as
// 123456 with 300 records and as 12345 with 600. PTN is matched as text against exactly that many
// characters, so a shorter or longer number finds nothing.
QString TA_Form1::OLQrSql(int records)
{
    // The transceiver's name is a letter and its factory number; the 600-record program compares
    // five characters of it.
    return QStringLiteral(
               "select O.\"ID\" as \"ID\", O.\"Name\", O.\"Enabled\", T.\"TrName\", T.\"IdType\" "
               " from \"ObjList\" as O, \"TrnObj\" as T where (substr(T.\"TrName\", 2, %1) = :PTN) and "
               "(O.\"ID\" = T.\"ObjRef\") and (O.\"Enabled\" = 1) and (O.\"ID\" <> 0) order by O.\"ID\"")
        .arg(records == 600 ? 5 : 6);
}

// The query joins the type table to get the panel's type name, so a panel whose TypeRef has no
// entry there yields no row and never reaches the import. Panels with GSM other than 1 are left
// out in the same way.
QString TA_Form1::CLQrSql()
{
    return QStringLiteral(
        "select L.\"ObjRef\", L.\"Account\", L.\"TypeRef\", L.\"PhoneM\", L.\"PhoneM1\", L.\"WT_GSM\", "
        "T.\"NameCentral\""
        " from \"CentralList\" as L, \"CentralType\" as T"
        " where (L.\"ObjRef\" = :POR) and (L.\"TypeRef\" = T.\"TypeID\") and (L.\"GSM\" = 1)");
}

TA_Form1::TA_Form1(TA_Form &main, QWidget *parent) : QDialog(parent), main_(main), mode_(ImportMode::Replace)
{
    setObjectName(QStringLiteral("A_Form1"));
    setWindowTitle(QStringLiteral("Список объектов"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    RxSpeedButton1 = new QPushButton(QStringLiteral("Выполнить"), this);
    RxSpeedButton1->setObjectName(QStringLiteral("RxSpeedButton1"));
    SelAll = new QPushButton(QStringLiteral("Выделить все"), this);
    SelAll->setObjectName(QStringLiteral("SelAll"));
    UnselAll = new QPushButton(QStringLiteral("Отменить все"), this);
    UnselAll->setObjectName(QStringLiteral("UnselAll"));
    for (QPushButton *b : {RxSpeedButton1, SelAll, UnselAll})
        buttons->addWidget(b);
    connect(RxSpeedButton1, &QPushButton::clicked, this, [this] { RxSpeedButton1Click(); });
    connect(SelAll, &QPushButton::clicked, this, [this] { SelAllClick(); });
    connect(UnselAll, &QPushButton::clicked, this, [this] { UnselAllClick(); });
    OLListBox = new QListWidget(this);
    OLListBox->setObjectName(QStringLiteral("OLListBox"));
    // Sorting is by the item's text and overrides the query's numeric order: "10, ..." stands
    // before "2, ...". The import walks the rows in this text order.
    OLListBox->setSortingEnabled(true);
    OLListBox->installEventFilter(this);
    // itemChanged fires for a check mark set by the mouse or by code, so code that changes many
    // items blocks the list's signals and updates the count itself.
    connect(OLListBox, &QListWidget::itemChanged, this, [this] { OLListBoxClick(); });
    layout->addWidget(OLListBox, 1);
    // The index of the chosen button goes to importPanel as the mode, so the order of the captions
    // has to agree with the constants in the mode namespace.
    ModeGroup = new RadioGroup(QStringLiteral("ModeGroup"), QStringLiteral(" Режим трансивера "),
                               {QStringLiteral("Основной"), QStringLiteral("Тестовый"),
                                QStringLiteral("GPRS"), QStringLiteral("Ethernet")},
                               this);
    ModeGroup->setIndex(mode::Gprs);
    layout->addWidget(ModeGroup);
    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    StatusTotal = new QLabel(status);
    StatusTotal->setObjectName(QStringLiteral("StatusTotal"));
    StatusSelected = new QLabel(status);
    StatusSelected->setObjectName(QStringLiteral("StatusSelected"));
    const QFont font(QStringLiteral("Times New Roman"), 14);
    StatusTotal->setFont(font);
    StatusSelected->setFont(font);
    status->addWidget(StatusTotal, 1);
    status->addWidget(StatusSelected, 1);
    layout->addWidget(status);
    // However the dialog closes (the import, the close box, Escape).
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
}

// Both buttons have the same effect, as the answer is not used. The callers give up their own
// operation after this returns.
void TA_Form1::serverNotRunning()
{
    // The configurator keeps running with its unsaved image.
    ui::Dialogs::messageBox(QStringLiteral("Конфигурирование"),
                            QStringLiteral("Приложение \"Сервер извещений\" не выполняется!"),
                            ui::Button::Yes | ui::Button::No, ui::Icon::Warning);
}

// Returns false, with the dialog not shown and the list's hooks untouched, when the objects cannot
// be read. After true the hooks stay detached until the dialog finishes.
bool TA_Form1::showFor(ImportMode mode)
{
    mode_ = mode;
    db::Query OLQr;
    try {
        OLQr = db::Query(openReadOnly(QStringLiteral("TraficDB")), OLQrSql(main_.records()));
        OLQr.setParam(QStringLiteral("PTN"), QString::number(main_.settings().factoryNumber.toUInt()));
        OLQr.open();
    } catch (const db::DbError &) {
        serverNotRunning();
        return false;
    }
    OLListBox->blockSignals(true);
    OLListBox->clear();
    for (OLQr.first(); !OLQr.eof(); OLQr.next()) {
        const QString id = OLQr.text(QStringLiteral("Id"));
        auto *item = new QListWidgetItem(
            QStringLiteral("%1, %2").arg(id.left(30), OLQr.text(QStringLiteral("Name")).left(100)));
        // The numeric ID is kept apart from the caption, which is cut and meant for reading; the
        // import uses this value to find the object's panels.
        item->setData(Qt::UserRole, OLQr.integer(QStringLiteral("Id")));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        OLListBox->addItem(item);
    }
    OLListBox->blockSignals(false);
    StatusTotal->setText(QStringLiteral("Всего объектов - %1").arg(OLQr.recordCount()));
    StatusSelected->setText(QStringLiteral("Выбрано объектов - 0"));
    OLQr.close();
    // In replace mode the list is emptied by "Выполнить", not here: a dialog closed without an
    // import keeps the list.
    main_.setListHooksAttached(false);
    // The keyboard handling works from the current row and does nothing without one, so the first
    // row is made current. An empty list has no row to select.
    if (OLListBox->count() > 0)
        OLListBox->setCurrentRow(0);
    show();
    return true;
}

void TA_Form1::showSelected()
{
    int checked = 0;
    for (int i = 0; i < OLListBox->count(); ++i)
        checked += OLListBox->item(i)->checkState() == Qt::Checked;
    StatusSelected->setText(QStringLiteral("Выбрано объектов - %1").arg(checked));
}

void TA_Form1::SelAllClick()
{
    // With signals on, every changed item would start a full recount: 300 objects would mean 300
    // passes over 300 rows. The label is set once at the end instead.
    OLListBox->blockSignals(true);
    for (int i = 0; i < OLListBox->count(); ++i)
        OLListBox->item(i)->setCheckState(Qt::Checked);
    OLListBox->blockSignals(false);
    StatusSelected->setText(QStringLiteral("Выбрано объектов - %1").arg(OLListBox->count()));
}

void TA_Form1::UnselAllClick()
{
    OLListBox->blockSignals(true);
    for (int i = 0; i < OLListBox->count(); ++i)
        OLListBox->item(i)->setCheckState(Qt::Unchecked);
    OLListBox->blockSignals(false);
    StatusSelected->setText(QStringLiteral("Выбрано объектов - 0"));
}

// Bound to itemChanged, so it also runs when the import clears a check mark, and the count goes
// down as objects are imported.
void TA_Form1::OLListBoxClick()
{
    showSelected();
}

// Shift with End, Home, Up or Down inverts check marks rather than setting them. With ten rows and
// row 7 current, Shift+End inverts rows 7 to 9 and Shift+Home rows 0 to 7. Other keys leave before
// the recount.
void TA_Form1::OLListBoxKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ShiftModifier))
        return;
    const int current = OLListBox->currentRow();
    if (current < 0)
        return;
    auto toggle = [this](int from, int to) {
        OLListBox->blockSignals(true);
        for (int i = from; i <= to; ++i) {
            QListWidgetItem *item = OLListBox->item(i);
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        OLListBox->blockSignals(false);
    };
    switch (key) {
    case Qt::Key_End:
        toggle(current, OLListBox->count() - 1);
        break;
    case Qt::Key_Home:
        toggle(0, current);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        toggle(current, current);
        break;
    default:
        return;
    }
    showSelected();
}

bool TA_Form1::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the key press before the list does, so currentRow is still the row being
    // left: Shift+Down inverts that row and then the list moves on. The event is passed on for
    // that reason. A held key repeats the press, inverting each row it leaves.
    if (watched == OLListBox && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        OLListBoxKeyUp(key->key(), key->modifiers());
    }
    return QDialog::eventFilter(watched, event);
}

void TA_Form1::RxSpeedButton1Click()
{
    ObjectList &list = main_.PPKTbl();
    if (mode_ == ImportMode::Replace)
        list.empty();
    std::shared_ptr<db::Database> database;
    try {
        // One connection serves the whole import; each checked object gets its own query on it.
        database = openReadOnly(QStringLiteral("EditDB"));
    } catch (const db::DbError &) {
        serverNotRunning();
        return;
    }
    QStringList refused, badWaitTest;
    bool full = false;
    for (int i = 0; i < OLListBox->count() && !full; ++i) {
        QListWidgetItem *item = OLListBox->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        db::Query CLQr(database, CLQrSql());
        try {
            CLQr.setParam(QStringLiteral("POR"), item->data(Qt::UserRole).toInt());
            CLQr.open();
        } catch (const db::DbError &) {
            serverNotRunning();
            return;
        }
        for (CLQr.first(); !CLQr.eof() && !full; CLQr.next()) {
            PanelRow panel;
            panel.objRef = CLQr.integer(QStringLiteral("ObjRef"));
            panel.account = CLQr.text(QStringLiteral("Account"));
            panel.typeRef = CLQr.integer(QStringLiteral("TypeRef"));
            panel.phoneM = CLQr.text(QStringLiteral("PhoneM"));
            panel.phoneM1 = CLQr.text(QStringLiteral("PhoneM1"));
            panel.wtGsm = CLQr.integer(QStringLiteral("WT_GSM"));
            panel.nameCentral = CLQr.text(QStringLiteral("NameCentral"));
            // importPanel works on a local copy, which is written back only for Added, so any
            // other result leaves the list as it was. The copy is taken anew for each panel so
            // that it includes the panels added just before, also from the same object.
            QList<ObjectRow> rows = list.rows();
            const ImportStep step = importPanel(
                rows, panel, i, ModeGroup->index(), main_.records(), [](const QString &account, int objRef) {
                    return ui::Dialogs::messageBox(
                               QStringLiteral("Дублирование номера ППК"),
                               QStringLiteral("ППК № %1, объект № %2 уже существует. Перезаписать?")
                                   .arg(account)
                                   .arg(objRef),
                               ui::Button::Yes | ui::Button::No, ui::Icon::Warning, true) == ui::Button::Yes;
                });
            switch (step) {
            case ImportStep::Added:
                list.setRows(rows);
                // The mark is cleared at the first panel added. The object's other panels are
                // still imported, because the mark is tested only before the inner loop. An object
                // with no panel added stays checked.
                item->setCheckState(Qt::Unchecked);
                break;
            case ImportStep::Full:
                ui::Dialogs::messageBox(QStringLiteral("Ошибка выбора ППК"),
                                        QStringLiteral("Превышение допустимого числа ППК"), ui::Button::Ok);
                // Ends both loops. Objects not yet reached keep their check marks, and the dialog
                // stays open.
                full = true;
                break;
            case ImportStep::Refused:
                refused << QStringLiteral("объект %1, ППК %2").arg(panel.objRef).arg(panel.account);
                break;
            case ImportStep::BadWaitTest:
                badWaitTest << QStringLiteral("объект %1, ППК %2: %3 мин.")
                                   .arg(panel.objRef)
                                   .arg(panel.account)
                                   .arg(panel.wtGsm);
                break;
            // These two results leave the panel out without an entry in the closing message box.
            case ImportStep::UnknownType:
            case ImportStep::Declined:
                break;
            }
        }
        main_.setObjCount(QStringLiteral("Oбъектов ")); // the first letter is a Latin O
        list.first();
    }
    // One box lists every panel left out, by its reason.
    QStringList notImported;
    if (!refused.isEmpty())
        notImported
            << QStringLiteral(
                   "Не импортированы ППК, номера которых не помещаются в 4 знака (номер объекта до 9999, "
                   "номер ППК из цифр и букв A-F):\n") +
                   refused.join(QLatin1Char('\n'));
    if (!badWaitTest.isEmpty())
        notImported << QStringLiteral("Не импортированы ППК с недопустимым периодом теста (допустимо от 0 до "
                                      "%1 мин.):\n")
                               .arg(MaxWaitTestMinutes) +
                           badWaitTest.join(QLatin1Char('\n'));
    if (!notImported.isEmpty())
        ui::Dialogs::messageBox(QStringLiteral("Импорт объектов"), notImported.join(QStringLiteral("\n\n")),
                                ui::Button::Ok, ui::Icon::Warning);
    showSelected();
    // Closing emits finished, which runs FormClose and attaches the list's hooks again. When the
    // list is full the dialog remains, and the hooks remain detached with it.
    if (!full)
        close();
}

void TA_Form1::FormClose()
{
    main_.setListHooksAttached(true);
}

} // namespace quillon
