/*
 * Builds the pages of armed objects, disarmed objects and observation periods, and lets the
 * operator choose which pages are shown and in what order. TArmedSheets makes its widgets and SQL
 * in the constructor, but the queries get a database only in attach, which has to come before the
 * first reload. Both object lists go through reload, which runs the query, loads the model,
 * returns to the same object and updates the count label. A double click on the status bar opens
 * TSheetsList; the two tag lists it returns become one string that is applied to the form, kept in
 * the settings and written to the database.
 */
#include "workstation/ui/ArmedSheets.h"

#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/ui/TableModel.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace ws
{

// ---- the set-up string and its dialog ------------------------------------------------------------

QString PageSetupString(const QList<int> &shownTags, const QList<int> &hiddenTags)
{
    // With tags 1 to 16 the shown pages take the codes 65 to 80 and the hidden ones 33 to 48, so
    // the ranges cannot meet and one character gives both the page and its state. Shown 3 and 1
    // with hidden 2 gives codes 67, 65, 34, which is C, A and a double quote.
    QString s;
    for (int tag : shownTags)
        s += QChar(tag + 64);
    for (int tag : hiddenTags)
        s += QChar(tag + 32);
    // Sixteen pages give exactly sixteen characters; with longer input the tail, which holds the
    // hidden pages, is cut first.
    return s.left(16);
}

namespace
{

QList<int> tagsOf(const QListWidget *list)
{
    // The tags come from the item data that setPages stored, not from the captions, so the result
    // follows the list's present order whatever the texts are.
    QList<int> tags;
    for (int i = 0; i < list->count(); ++i)
        tags << list->item(i)->data(Qt::UserRole).toInt();
    return tags;
}

} // namespace

TSheetsList::TSheetsList(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SheetsList"));
    setWindowTitle(QStringLiteral("Настройка закладок"));
    SrcList = new QListWidget;
    SrcList->setObjectName(QStringLiteral("SrcList"));
    DstList = new QListWidget;
    DstList->setObjectName(QStringLiteral("DstList"));
    for (QListWidget *l : {SrcList, DstList})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The buttons, like the lists and labels, start without a parent; the dialog takes them over
    // when the inner layouts are added to its own layout below.
    const auto button = [](const char *name, const QString &text) {
        auto *b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    IncBtn = button("IncBtn", QStringLiteral(">"));
    IncAllBtn = button("IncAllBtn", QStringLiteral(">>"));
    ExclBtn = button("ExclBtn", QStringLiteral("<"));
    ExclAllBtn = button("ExclAllBtn", QStringLiteral("<<"));
    OkBtn = button("OkBtn", QStringLiteral("Выполнить"));
    CancelBtn = button("CancelBtn", QStringLiteral("Отказ"));
    auto *srcLabel = new QLabel(QStringLiteral("&Все закладки"));
    srcLabel->setBuddy(SrcList);
    auto *dstLabel = new QLabel(QStringLiteral("&Отображать"));
    dstLabel->setBuddy(DstList);
    auto *moves = new QVBoxLayout;
    moves->addStretch();
    for (QPushButton *b : {IncBtn, IncAllBtn, ExclBtn, ExclAllBtn})
        moves->addWidget(b);
    moves->addStretch();
    auto *grid = new QGridLayout;
    grid->addWidget(srcLabel, 0, 0);
    grid->addWidget(dstLabel, 0, 2);
    grid->addWidget(SrcList, 1, 0);
    grid->addLayout(moves, 1, 1);
    grid->addWidget(DstList, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    v->addLayout(buttons);
    connect(IncBtn, &QPushButton::clicked, this, [this] { moveSelected(true); });
    connect(ExclBtn, &QPushButton::clicked, this, [this] { moveSelected(false); });
    connect(IncAllBtn, &QPushButton::clicked, this, [this] { moveAll(true); });
    connect(ExclAllBtn, &QPushButton::clicked, this, [this] { moveAll(false); });
    // A double click moves the whole selection of that list, through the same path as the arrow
    // button.
    connect(SrcList, &QListWidget::itemDoubleClicked, this, [this] { moveSelected(true); });
    connect(DstList, &QListWidget::itemDoubleClicked, this, [this] { moveSelected(false); });
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    OkBtn->setDefault(true);
}

void TSheetsList::setPages(const QList<QPair<int, QString>> &pages)
{
    // Clearing deletes the items of an earlier call, so a second call starts from the full set and
    // does not double the pages.
    SrcList->clear();
    DstList->clear();
    for (const auto &p : pages) {
        auto *item = new QListWidgetItem(p.second);
        item->setData(Qt::UserRole, p.first);
        SrcList->addItem(item);
    }
}

QList<int> TSheetsList::shownTags() const
{
    return tagsOf(DstList);
}

QList<int> TSheetsList::hiddenTags() const
{
    return tagsOf(SrcList);
}

void TSheetsList::moveSelected(bool toShown)
{
    QListWidget *from = toShown ? SrcList : DstList;
    QListWidget *to = toShown ? DstList : SrcList;
    // The index advances only past items that stay. After takeItem the next item slides into the
    // same index: with A, B, C and A and C selected, A leaves at 0, B is then at 0 and is passed,
    // and C leaves at 1.
    for (int i = 0; i < from->count();) {
        if (from->item(i)->isSelected()) {
            // takeItem releases ownership and addItem gives it to the other list, so the item with
            // its tag is moved, not copied.
            QListWidgetItem *item = from->takeItem(i);
            item->setSelected(false);
            to->addItem(item);
        } else {
            ++i;
        }
    }
}

void TSheetsList::moveAll(bool toShown)
{
    QListWidget *from = toShown ? SrcList : DstList;
    QListWidget *to = toShown ? DstList : SrcList;
    // Taking from the front keeps the order of the items as they are appended to the other list.
    while (from->count() > 0)
        to->addItem(from->takeItem(0));
}

// ---- TArmedSheets --------------------------------------------------------------------------------

namespace
{

QTableView *makeGrid(const char *name, QAbstractItemModel *model)
{
    auto *g = new QTableView;
    g->setObjectName(QString::fromLatin1(name));
    // The view does not own its model; the models made for these pages have the TArmedSheets
    // object as parent.
    g->setModel(model);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

QWidget *makePage(const char *name, QTableView *grid, QLabel *count)
{
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(grid, 1);
    // A page without a count line passes null, as the observation page does.
    if (count)
        v->addWidget(count);
    return w;
}

} // namespace

TArmedSheets::TArmedSheets(TA_Form *form) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("ArmedSheets"));
    ArmedModel = new QueryGridModel(this);
    for (const auto &c :
         {std::pair{"ID", "№"}, {"Name", "Наименование"}, {"Adres", "Адрес"}, {"TimeArmed", "Дата, время"}})
        ArmedModel->addColumn(QString::fromLatin1(c.first), QString::fromUtf8(c.second));
    NoArmedModel = new QueryGridModel(this);
    for (const auto &c : {std::pair{"ID", "№"},
                          {"Name", "Наименование"},
                          {"Adres", "Адрес"},
                          {"TimeDisArmed", "Дата, Время"}})
        NoArmedModel->addColumn(QString::fromLatin1(c.first), QString::fromUtf8(c.second));
    // The table is not known yet; attach sets it later and adds the columns then.
    MonitModel = new ui::TableModel(nullptr, this);
    DBGrid2 = makeGrid("DBGrid2", ArmedModel);
    DBGrid1 = makeGrid("DBGrid1", NoArmedModel);
    MonitGrid = makeGrid("MonitGrid", MonitModel);
    // This must follow makeGrid, because setModel gives the view a fresh selection model. Sharing
    // the model's own one keeps the current row of the grid and of the model the same.
    MonitGrid->setSelectionModel(MonitModel->selectionModel());
    ArmedObjText = new QLabel;
    ArmedObjText->setObjectName(QStringLiteral("ArmedObjText"));
    NoArmedObj = new QLabel;
    NoArmedObj->setObjectName(QStringLiteral("NoArmedObj"));
    armedPage_ = makePage("ArmedSheet", DBGrid2, ArmedObjText);
    noArmedPage_ = makePage("NoArmedSheet", DBGrid1, NoArmedObj);
    monitPage_ = makePage("MonitSheet", MonitGrid, nullptr);
    // Each parameter switches its half of the condition on or off. With PArmed = 1 and PEnabled =
    // 0 the first half picks the rows with Armed = 1, while the second asks Enabled to be both 1
    // and 0 and matches nothing.
    ObjStatQr.setSql(QStringLiteral("select \"ID\", \"Name\", \"Adres\", \"TimeArmed\" from \"ObjList\""
                                    " where ((\"Armed\" = 1) and (\"Armed\" = :PArmed)) or"
                                    " ((\"Enabled\" = 1) and (\"Enabled\" = :PEnabled)) order by \"ID\""));
    NoArmedObjQr.setSql(QStringLiteral("select \"ID\", \"Name\", \"Adres\", \"TimeDisArmed\" from \"ObjList\""
                                       " where (\"Armed\" <> 1) and (\"Enabled\" = 1) order by \"ID\""));
    // The default answer is a modal dialog on the stack. Cancelling gives an empty optional, which
    // differs from a choice with empty lists.
    chooseSheets = [this](const QList<QPair<int, QString>> &pages) -> std::optional<SheetsChoice> {
        TSheetsList dlg(form_);
        dlg.setPages(pages);
        if (dlg.exec() != QDialog::Accepted)
            return std::nullopt;
        return SheetsChoice{dlg.shownTags(), dlg.hiddenTags()};
    };
}

TArmedSheets::~TArmedSheets() = default;

QWidget *TArmedSheets::pageWidget(const QString &name) const
{
    if (name == QLatin1String("ArmedSheet"))
        return armedPage_;
    if (name == QLatin1String("NoArmedSheet"))
        return noArmedPage_;
    if (name == QLatin1String("MonitSheet"))
        return monitPage_;
    return nullptr;
}

void TArmedSheets::attach(std::shared_ptr<db::Database> database, db::Table *objMonitor)
{
    db_ = std::move(database);
    ObjStatQr.setDatabase(db_);
    NoArmedObjQr.setDatabase(db_);
    MonitModel->setTable(objMonitor);
    // Columns are added on the first attach only; without this check another attach would repeat
    // them all.
    if (MonitModel->columnCount() == 0) {
        MonitModel->addColumn(QStringLiteral("ObjId"), QStringLiteral("Код"));
        // The name is not a field of the observation table: the row's ObjId is looked up in
        // ObjList by ID. It uses db_, so db_ has to be set above.
        MonitModel->addLookupColumn(QStringLiteral("ObjName"), QStringLiteral("Название"),
                                    QStringLiteral("ObjId"), db_, QStringLiteral("ObjList"),
                                    QStringLiteral("ID"), QStringLiteral("Name"));
        MonitModel->addColumn(QStringLiteral("Account"), QStringLiteral("ППК"));
        MonitModel->addColumn(QStringLiteral("OnMonitorDate"), QStringLiteral("Установлен"));
        MonitModel->addColumn(QStringLiteral("OperatorOnMonitor"), QStringLiteral("Оператор"));
        MonitModel->addColumn(QStringLiteral("DelayMon"), QStringLiteral("Время"));
    }
    statusBar_ = form_->ArmedStatusBar;
    statusBar_->installEventFilter(this);
}

bool TArmedSheets::reload(db::Query &q, QueryGridModel *model, QTableView *grid, QLabel *count,
                          const QString &text, const QString &procedure)
{
    // The current object, to return to it (an object that left the list: the first row).
    const QModelIndex cur = grid->currentIndex();
    // The ID is read before the model is loaded again, since afterwards the old row number may
    // belong to another object.
    const QVariant id = cur.isValid() ? model->value(cur.row(), QStringLiteral("ID")) : QVariant();
    try {
        // Thrown inside the try so that a missing database takes the same path as a failed query:
        // log, empty list, box, close.
        if (!db_)
            throw std::runtime_error("no database");
        // Closing first makes open run the statement again with the current parameters.
        q.close();
        q.open();
        model->load(q);
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(procedure + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        // The rows are dropped so that old data does not stay on screen under the error box.
        model->clear();
        Box(QStringLiteral("Процедура ") + procedure, QStringLiteral("Ошибка доступа к таблицам!"),
            ui::Button::Ok, ui::Icon::Error, true);
        form_->closeWithoutQuestion();
        return false;
    }
    // The object is found by ID, not by position: if object 7 was in row 4 and two rows before it
    // left the list, it is selected in row 2. Without an earlier current row the result is -1 and
    // the selection is left alone.
    const int row = id.isValid() ? model->rowOf(QStringLiteral("ID"), id) : -1;
    if (row >= 0)
        grid->setCurrentIndex(model->index(row, std::max(0, cur.column())));
    count->setText(text + QString::number(model->rowCount()));
    return true;
}

bool TArmedSheets::ArmedControlChange()
{
    // Both parameters are set before every load; these values give the list of armed objects
    // alone.
    ObjStatQr.setParam(QStringLiteral("PArmed"), 1);
    ObjStatQr.setParam(QStringLiteral("PEnabled"), 0);
    return reload(ObjStatQr, ArmedModel, DBGrid2, ArmedObjText, QStringLiteral("Под охраной  -  "),
                  QStringLiteral("ArmedControlChange"));
}

bool TArmedSheets::NoArmedControlChange()
{
    return reload(NoArmedObjQr, NoArmedModel, DBGrid1, NoArmedObj, QStringLiteral(" Без охраны  -  "),
                  QStringLiteral("NoArmedControlChange"));
}

void TArmedSheets::RefreshMonitorPage()
{
    MonitModel->refresh();
}

void TArmedSheets::ArmedStatusBarDblClick()
{
    // Every page at its place (Tag - 1) with its caption in the first list.
    form_->ApplyPageLayout(QString());
    // This relies on the layout reset above: tag 1 is then at tab 0 and tag 16 at tab 15, so tag -
    // 1 finds the right caption.
    QList<QPair<int, QString>> pages;
    for (int tag = 1; tag <= 16; ++tag)
        pages << qMakePair(tag, form_->StaticControl->tabText(tag - 1));
    // An unset chooseSheets counts as a cancelled dialog.
    const std::optional<SheetsChoice> choice = chooseSheets ? chooseSheets(pages) : std::nullopt;
    if (!choice)
        return;
    const QString setS = PageSetupString(choice->shown, choice->hidden);
    form_->ApplyPageLayout(setS);
    // The form and the settings take the new string before the database write, so they do not
    // depend on its success.
    settings().SetS = setS;
    storeSetup(setS);
}

bool TArmedSheets::storeSetup(const QString &setS)
{
    try {
        if (!db_)
            throw std::runtime_error("no database");
        // The statement has no condition, so every row of Password gets the same string. The value
        // is bound as a parameter because the string can hold quote characters: hidden page 7 is
        // code 39, an apostrophe.
        db_->exec(QStringLiteral("update \"Password\" set \"SetS\" = :PS"), {{QStringLiteral("PS"), setS}});
        return true;
    } catch (const std::exception &e) {
        // The layout holds for this run; the other workstations and the next start keep the old one.
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("SheetsList: ") + QString::fromLocal8Bit(e.what()));
        Box(QStringLiteral("Настройка закладок"), QStringLiteral("Данные не сохранены!"), ui::Button::Ok,
            ui::Icon::Error, true);
        return false;
    }
}

bool TArmedSheets::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed in attach on the status bar alone. Returning true ends the double
    // click here; other events go on as usual.
    if (watched == statusBar_ && event->type() == QEvent::MouseButtonDblClick) {
        ArmedStatusBarDblClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ws
