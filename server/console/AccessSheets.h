#pragma once
// The console's access controls on the settings pages: the operator list of "Районы" (DBGrid6 without
// any password column, DBNavigator3, the two password entries F_Pass and N_Pass and SavePass), the
// passwords of the settings store on "Система" (PasswordEdit, PasswordEdit1, ComboPass, NewPasBtn,
// OldPasBtn) and the service key Ctrl+Shift+D of the main window. What each control does lives in
// server/data (OperatorList, AccessLevels); these pages only pass the typed texts on and clear them.
// A password is never shown: the entries open empty and are cleared after every attempt.
#include <QObject>
#include <QPointer>

class QComboBox;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTableView;

namespace db
{
class Table;
}

namespace ui
{
class DbNavigator;
class TableModel;
} // namespace ui

namespace halvorne
{

class TEditDataModule;
class TVeskForm;

class TAccessSheets : public QObject
{
    Q_OBJECT
public:
    // `store`: the settings store written by "Система"; `edit`: the module of the operator list.
    TAccessSheets(TVeskForm *form, db::Table &store, TEditDataModule *edit);
    ~TAccessSheets() override;

    // "Районы".
    QTableView *DBGrid6;
    ui::TableModel *UsersModel;
    ui::DbNavigator *DBNavigator3;
    QLineEdit *F_Pass, *N_Pass;
    QPushButton *SavePass;
    // "Система".
    QLineEdit *PasswordEdit, *PasswordEdit1;
    QComboBox *ComboPass;
    QPushButton *NewPasBtn, *OldPasBtn;
    // Ctrl+Shift+D.
    QShortcut *ServiceKey;

    void DBNavigator3Delete();
    void SavePassClick();
    void NewPasBtnClick();
    void OldPasBtnClick();
    // The service key: showing the service controls asks the administrator dialog first; hiding them
    // asks nothing. True while they are shown.
    void ServiceKeyPressed();
    bool serviceShown() const { return serviceShown_; }

signals:
    // The service controls are to be shown (true) or hidden (false).
    void serviceToggled(bool shown);

private:
    void clearPasswords();
    void clearStoreEntries();

    db::Table &store_;
    QPointer<TEditDataModule> edit_;
    bool serviceShown_ = false;
};

extern TAccessSheets *AccessSheets;

// Builds the controls into the sub-pages "Районы" and "Система" of the settings (once).
void AttachAccessSheets(TVeskForm *form, db::Table &store, TEditDataModule *edit);

} // namespace halvorne
