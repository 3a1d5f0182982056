/*
 * Builds the operator list with its password entries on the "Районы" sheet and the store passwords
 * on "Система", and ties their buttons to the handlers below. A password handler copies its two
 * entries, clears them and only then hands the copies to the operator list or to
 * WriteStorePassword, whose checks decide the outcome. These calls run through guarded, so a
 * database error ends in a box and the page stays usable. The shortcut switches a service flag and
 * announces it with serviceToggled. Without an edit module the widgets are still built, but the
 * operator actions do nothing.
 */
#include "server/console/AccessSheets.h"

#include "platform/db/Table.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/TableModel.h"
#include "server/console/VeskForm.h"
#include "server/data/AccessLevels.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace halvorne
{

TAccessSheets *AccessSheets = nullptr;

namespace
{

// A password entry: shown as "#", never filled by the program, never copied out.
QLineEdit *passwordEntry(const char *name)
{
    auto *e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    // 35 is the character code of "#": four typed characters show as "####".
    e->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));
    e->setMaxLength(50);
    e->setContextMenuPolicy(Qt::NoContextMenu);
    return e;
}

QPushButton *button(const QString &caption, const char *name)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A step that may fail in the database: the box tells the operator, the page goes on.
template <typename F> bool guarded(const QString &caption, F &&step)
{
    // The step's own result is passed through, so false means either that the step declined or
    // that it threw. CurrentErrorText takes no argument and is called inside the catch block,
    // while the exception is still the current one. Exceptions not derived from std::exception
    // pass on to the caller.
    try {
        return step();
    } catch (const std::exception &) {
        ShowBox(caption, CurrentErrorText(), BoxOk, BoxIcon::Error);
        return false;
    }
}

} // namespace

// The form becomes the parent, so it deletes this object with itself.
TAccessSheets::TAccessSheets(TVeskForm *form, db::Table &store, TEditDataModule *edit)
    : QObject(form), store_(store), edit_(edit)
{
    // "Районы": the operator list.
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("OperatorsPage"));
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel(QStringLiteral("Операторы")));
        UsersModel = new ui::TableModel(nullptr, this);
        UsersModel->addColumn(QStringLiteral("UserName"), QStringLiteral("Пользователь"));
        UsersModel->addColumn(QStringLiteral("AccLevel"), QStringLiteral("УД"));
        UsersModel->setReadOnly(false);
        DBGrid6 = new QTableView;
        DBGrid6->setObjectName(QStringLiteral("DBGrid6"));
        DBGrid6->setModel(UsersModel);
        // The grid shares the model's selection model. This has to follow setModel, which gives
        // the view a fresh selection model and would replace one set earlier.
        DBGrid6->setSelectionModel(UsersModel->selectionModel());
        DBGrid6->setSelectionMode(QAbstractItemView::SingleSelection);
        DBGrid6->verticalHeader()->hide();
        layout->addWidget(DBGrid6, 1);
        DBNavigator3 = new ui::DbNavigator;
        DBNavigator3->setObjectName(QStringLiteral("DBNavigator3"));
        DBNavigator3->setVisibleButtons({ui::DbNavigator::First, ui::DbNavigator::Prior, ui::DbNavigator::Next,
                                         ui::DbNavigator::Insert, ui::DbNavigator::Delete, ui::DbNavigator::Edit,
                                         ui::DbNavigator::Post, ui::DbNavigator::Cancel});
        // A refused row keeps its edit; the box says why.
        DBNavigator3->setErrorHandler([](const QString &why) {
            ShowBox(QStringLiteral("Список операторов"), why, BoxOk, BoxIcon::Warning);
        });
        // Delete goes through the operator list, which asks the administrator's log-in before the row
        // is touched, instead of the navigator's own delete.
        if (QAbstractButton *del = DBNavigator3->button(ui::DbNavigator::Delete)) {
            // The null slot cuts every connection from this signal to the navigator, whatever its
            // slot is called. Otherwise one click would run both the built-in delete and the one
            // connected next. That connection has this object as its receiver, so it isn't
            // affected.
            QObject::disconnect(del, SIGNAL(clicked(bool)), DBNavigator3, nullptr);
            connect(del, &QAbstractButton::clicked, this, [this] { DBNavigator3Delete(); });
        }
        layout->addWidget(DBNavigator3);
        auto *pass = new QGroupBox(QStringLiteral(" Пароль оператора "));
        auto *passForm = new QFormLayout(pass);
        F_Pass = passwordEntry("F_Pass");
        N_Pass = passwordEntry("N_Pass");
        SavePass = button(QStringLiteral("Записать"), "SavePass");
        passForm->addRow(QStringLiteral("Первый ввод пароля"), F_Pass);
        passForm->addRow(QStringLiteral("Повторный ввод пароля"), N_Pass);
        passForm->addRow(SavePass);
        layout->addWidget(pass);
        connect(SavePass, &QPushButton::clicked, this, [this] { SavePassClick(); });
        // Adding the page to the sheet's layout also makes the sheet its parent, which then owns
        // the page and the widgets in it.
        form->settingSheet(QStringLiteral("Районы"))->layout()->addWidget(page);
        if (edit_) {
            // Grid and navigator must be given the same table, so that the buttons act on the list
            // shown.
            UsersModel->setTable(&edit_->UsersTbl);
            DBNavigator3->setTable(&edit_->UsersTbl);
        }
    }

    // "Система": the passwords of the settings store and the master password.
    {
        auto *group = new QGroupBox(QStringLiteral(" Пароли "));
        group->setObjectName(QStringLiteral("PasswordGroup"));
        auto *groupForm = new QFormLayout(group);
        PasswordEdit = passwordEntry("PasswordEdit");
        PasswordEdit1 = passwordEntry("PasswordEdit1");
        ComboPass = new QComboBox;
        ComboPass->setObjectName(QStringLiteral("ComboPass"));
        ComboPass->addItems(StorePasswordItems());
        // No password type is preselected: the operator has to pick one, and until then the index
        // is -1.
        ComboPass->setCurrentIndex(-1);
        NewPasBtn = button(QStringLiteral("Записать"), "NewPasBtn");
        OldPasBtn = button(QStringLiteral("Отказ"), "OldPasBtn");
        groupForm->addRow(QStringLiteral("Тип пароля"), ComboPass);
        groupForm->addRow(QStringLiteral("Первый ввод пароля"), PasswordEdit);
        groupForm->addRow(QStringLiteral("Повторный ввод пароля"), PasswordEdit1);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(NewPasBtn);
        buttons->addWidget(OldPasBtn);
        buttons->addStretch(1);
        groupForm->addRow(buttons);
        form->settingSheet(QStringLiteral("Система"))->layout()->addWidget(group);
        connect(NewPasBtn, &QPushButton::clicked, this, [this] { NewPasBtnClick(); });
        connect(OldPasBtn, &QPushButton::clicked, this, [this] { OldPasBtnClick(); });
    }

    // Choosing a page opens its entries empty; "Районы" shows the list as stored now.
    QTabWidget *pages = form->SettingControl;
    // Pages are recognised by their tab caption, so a renamed tab needs the same text here and in
    // the settingSheet calls above.
    connect(pages, &QTabWidget::currentChanged, this, [this, pages](int i) {
        const QString caption = pages->tabText(i);
        if (caption == QStringLiteral("Система"))
            clearStoreEntries();
        if (caption == QStringLiteral("Районы")) {
            clearPasswords();
            // An operator row being edited or inserted takes the table out of Browse; the refresh
            // is then skipped and the unfinished row left alone.
            if (edit_ && edit_->UsersTbl.isOpen() && edit_->UsersTbl.state() == db::State::Browse)
                guarded(QStringLiteral("Список операторов"), [this] {
                    edit_->UsersTbl.refresh();
                    return true;
                });
        }
    });

    ServiceKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), form);
    ServiceKey->setObjectName(QStringLiteral("ServiceKey"));
    ServiceKey->setContext(Qt::WindowShortcut);
    connect(ServiceKey, &QShortcut::activated, this, [this] { ServiceKeyPressed(); });
}

TAccessSheets::~TAccessSheets()
{
    // Only the registered object clears the global pointer; after that AttachAccessSheets can
    // build a new one.
    if (AccessSheets == this)
        AccessSheets = nullptr;
}

void TAccessSheets::clearPasswords()
{
    F_Pass->clear();
    N_Pass->clear();
}

void TAccessSheets::clearStoreEntries()
{
    PasswordEdit->clear();
    PasswordEdit1->clear();
}

void TAccessSheets::DBNavigator3Delete()
{
    if (!edit_ || !DBNavigator3->isEnabled())
        return;
    guarded(QStringLiteral("Список операторов"), [this] { return edit_->Operators.DeleteOperator(); });
    // This delete bypasses the navigator's own, so its buttons are brought up to date here, also
    // when the deletion was declined or failed.
    DBNavigator3->updateButtons();
}

void TAccessSheets::SavePassClick()
{
    // The entries are taken and cleared first: whatever follows, they never stay on the page.
    const QString first = F_Pass->text(), second = N_Pass->text();
    clearPasswords();
    if (!edit_)
        return;
    guarded(QStringLiteral("Изменение пароля"),
            [&] { return edit_->Operators.SavePassword(first, second); });
    DBNavigator3->updateButtons();
}

void TAccessSheets::NewPasBtnClick()
{
    const QString first = PasswordEdit->text(), second = PasswordEdit1->text();
    clearStoreEntries();
    // The list position is cast straight to the enumeration, so StorePasswordItems must keep the
    // order of StorePassword: the first item gives 0, the second 1.
    const auto kind = static_cast<StorePassword>(ComboPass->currentIndex());
    guarded(QStringLiteral("Изменение пароля"), [&] { return WriteStorePassword(kind, first, second, store_); });
}

void TAccessSheets::OldPasBtnClick()
{
    // Only the two entries are emptied; the chosen password type stays and nothing is written.
    clearStoreEntries();
}

void TAccessSheets::ServiceKeyPressed()
{
    // Access is asked for only when switching on. Starting from false, a refused press leaves the
    // flag false and emits nothing, a granted one emits true, and the next press emits false
    // without asking.
    if (!serviceShown_ && !RequestAccess(Access::ServiceKey, &store_))
        return;
    serviceShown_ = !serviceShown_;
    emit serviceToggled(serviceShown_);
}

void AttachAccessSheets(TVeskForm *form, db::Table &store, TEditDataModule *edit)
{
    // While one object exists, further calls do nothing, so the widgets and the shortcut aren't
    // added to the form twice.
    if (AccessSheets || !form)
        return;
    AccessSheets = new TAccessSheets(form, store, edit);
}

} // namespace halvorne
