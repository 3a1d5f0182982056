#pragma once
// The pages of the armed and the disarmed objects (ArmedSheet, NoArmedSheet), the page of the
// observation periods (MonitSheet), and the page set-up (SheetsList, a double click on the
// bottom status bar) that writes SetS.
#include "platform/db/Query.h"

#include "workstation/ui/QueryGridModel.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace db
{
class Database;
class Table;
} // namespace db

namespace ui
{
class TableModel;
}

namespace ws
{

class TA_Form;

// The set-up string of the pages: the shown pages in their order, each as the character Tag + 64,
// then the hidden ones as Tag + 32; at most 16 characters.
QString PageSetupString(const QList<int> &shownTags, const QList<int> &hiddenTags);

// The page set-up dialog: every page in "&Все закладки", the chosen ones in "&Отображать".
class TSheetsList : public QDialog
{
    Q_OBJECT
public:
    explicit TSheetsList(QWidget *parent = nullptr);
    // Every page (its Tag and caption) into the first list; the second list empty.
    void setPages(const QList<QPair<int, QString>> &pages);
    QList<int> shownTags() const;  // the second list, in its order
    QList<int> hiddenTags() const; // the first list, in its order
    // Moves the selected items (or all) to the shown or back to the first list, at the end.
    void moveSelected(bool toShown);
    void moveAll(bool toShown);

    QListWidget *SrcList, *DstList;
    QPushButton *IncBtn, *IncAllBtn, *ExclBtn, *ExclAllBtn, *OkBtn, *CancelBtn;
};

struct SheetsChoice {
    QList<int> shown, hidden;
};

class TArmedSheets : public QObject
{
    Q_OBJECT
public:
    explicit TArmedSheets(TA_Form *form);
    ~TArmedSheets() override;

    // The widget of the page `name` when it is one of these pages, else nullptr.
    QWidget *pageWidget(const QString &name) const;
    // The database and the observation table, once the data module has opened them.
    void attach(std::shared_ptr<db::Database> database, db::Table *objMonitor);

    // The lists again, keeping the current object; a failure shows its box and closes the main
    // window without its question (false).
    bool ArmedControlChange();
    bool NoArmedControlChange();
    // The page of the observation periods, its object names read again.
    void RefreshMonitorPage();
    // The page set-up.
    void ArmedStatusBarDblClick();

    // The page set-up dialog: the pages (Tag, caption) in; the choice, or nothing when cancelled.
    // Tests answer it without a window.
    std::function<std::optional<SheetsChoice>(const QList<QPair<int, QString>> &pages)> chooseSheets;

    QTableView *DBGrid1, *DBGrid2, *MonitGrid;
    QLabel *ArmedObjText, *NoArmedObj;
    QueryGridModel *ArmedModel, *NoArmedModel;
    ui::TableModel *MonitModel;
    db::Query ObjStatQr, NoArmedObjQr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool reload(db::Query &q, QueryGridModel *model, QTableView *grid, QLabel *count, const QString &text,
                const QString &procedure);
    bool storeSetup(const QString &setS);

    TA_Form *form_;
    QWidget *armedPage_, *noArmedPage_, *monitPage_;
    std::shared_ptr<db::Database> db_;
    QObject *statusBar_ = nullptr; // the status bar whose double click opens the set-up
};

} // namespace ws
