// The journal pages, the queue page and the fault lists of the main window.
#include "workstation/ui/JournalSheets.h"

#include "platform/db/Error.h"
#include "platform/db/Session.h"
#include "platform/db/Sql.h"
#include "platform/sys/Clock.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Selection.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ObjGrid.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace ws
{

// The base handler runs first, so QLabel has finished its own treatment of the release before a
// connected slot moves or shows other widgets. Neither the button nor the position is examined
// here.
void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    emit clicked();
}

// Types that share a colour share a case. A missing type reads as 0 through toInt(), falls to the
// default and gives an invalid QColor, which leaves the row in the grid's own colour.
QColor LoginRowColour(int t)
{
    switch (t) {
    case 1:
        return QColor(255, 174, 174);
    case 2:
        return QColor(255, 0, 0);
    case 4:
        return QColor(199, 254, 202);
    case 8:
        return QColor(197, 197, 254);
    case 16:
        return QColor(152, 203, 205);
    case 64:
        return QColor(250, 251, 208);
    case 512:
    case 1024:
        return QColor(218, 218, 33);
    case 2048:
    case 4096:
        return QColor(192, 195, 190);
    default:
        return {};
    }
}

// Three types differ from the handled-events journal and the rest are passed on to LoginRowColour.
// Type 16, for example, is (152, 203, 205) there and grey (192, 195, 190) here, while type 1 is
// the same (255, 174, 174) in both.
QColor RecRowColour(int t)
{
    switch (t) {
    case 16:
    case 512:
    case 1024:
        return QColor(192, 195, 190);
    default:
        return LoginRowColour(t);
    }
}

// ---- TJournalSheets ------------------------------------------------------------------------------

namespace
{

// labelDate parses this very format back, so the two format strings have to change together.
QString dateText(const QDate &d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

// The date labels are themselves the store of the chosen period: no other member holds it. Text
// that does not parse counts as today, so callers get a valid date.
QDate labelDate(const QLabel *l)
{
    const QDate d = QDate::fromString(l->text(), QStringLiteral("dd.MM.yyyy"));
    return d.isValid() ? d : sys::Clock::now().date();
}

// A DbError carries its text as a QString and is used directly; the what() of other exceptions is
// plain bytes, decoded here in the system's 8-bit encoding.
QString errorText(const std::exception &e)
{
    if (const auto *dbe = dynamic_cast<const db::DbError *>(&e))
        return dbe->message();
    return QString::fromLocal8Bit(e.what());
}

// The button is checkable so that TypeGroup can tell whether a type was chosen. It has no parent
// yet; it gets one when its layout is put on the page. The caption is decoded as UTF-8 because the
// literals are Cyrillic.
QToolButton *typeButton(const char *name, const char *caption)
{
    auto *b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(caption));
    b->setCheckable(true);
    return b;
}

// The folder of the alias LocalWork: program folder + "VeskDB" unless the start set it elsewhere.
QString localWorkFolder()
{
    if (const auto path = db::Session::instance().aliasPath(QStringLiteral("LocalWork")))
        return *path;
    // The two parts are joined without a separator, so ProgramFolder() has to end with one for
    // this to name a subfolder.
    return ProgramFolder() + QStringLiteral("VeskDB");
}

} // namespace

// The form is the QObject parent and so deletes this object. The selection is created here, wired
// to the data module and the page through callbacks, and then shared with the module; the pages
// themselves come later, through pageWidget.
TJournalSheets::TJournalSheets(TA_Form *form) : QObject(form), form_(form)
{
    setObjectName(QStringLiteral("JournalSheets"));
    selection_ = std::make_shared<TSelection>(localWorkFolder(), form->logsFolder());
    // This is just the starting value: VsBtnClick takes the module's database again before each
    // run.
    selection_->live = WorkStDataModule ? WorkStDataModule->WorkStDB : nullptr;
    // The callback captures nothing and looks the data module up when it is called, so it copes
    // with a module that is gone by then.
    selection_->log = [](const QString &line) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("VsBtnClick: ") + line);
    };
    // Called while Run is still on the stack. processEvents keeps the window alive, but it also
    // lets clicks and keys arrive in the middle of a selection; SelectionRunning and the disabled
    // SelObj are there for that. LogName is null until the journal page is built.
    selection_->progress = [this](int rows) {
        if (LogName)
            LogName->setText(QString::number(rows));
        QCoreApplication::processEvents();
    };
    selection_->box = [](const QString &caption, const QString &text) {
        Box(caption, text, ui::Button::Ok, ui::Icon::None);
    };
    if (WorkStDataModule)
        WorkStDataModule->Selection = selection_;
    // At start the supply lists are ordered by fault date, the GSM list by number.
    if (WorkStDataModule) {
        // Column numbers are those of FaultSql: 1 gives the date order for the supply lists, 0 the
        // number order for GSM. The text stays in the query until FaultTitleClick replaces it.
        WorkStDataModule->FaultDCQr.setSql(FaultSql(QStringLiteral("FaultDC"), 1));
        WorkStDataModule->FaultACQr.setSql(FaultSql(QStringLiteral("FaultAC"), 1));
        WorkStDataModule->FaultLnkGSMQr.setSql(FaultSql(QStringLiteral("FaultGSM"), 0));
    }
}

TJournalSheets::~TJournalSheets()
{
    // The module shares ownership of the selection, whose progress callback captures this object,
    // so the module's reference is dropped here. The comparison leaves alone a selection that
    // someone else has put there since.
    if (WorkStDataModule && WorkStDataModule->Selection == selection_)
        WorkStDataModule->Selection.reset();
}

// A call builds the page anew and overwrites the member pointers to its controls, so a page should
// be asked for once. The returned widget has no parent; placing it is up to the caller.
QWidget *TJournalSheets::pageWidget(const QString &name, QComboBox *selectBox)
{
    if (name == QLatin1String("LoginSheet"))
        return buildLoginSheet(selectBox);
    if (name == QLatin1String("RecSheet"))
        return buildRecSheet();
    if (name == QLatin1String("AllSheet"))
        return buildAllSheet();
    QTableView *grid = nullptr;
    // The grid is kept in its member as well as in the local variable, because gridOfPage later
    // finds it through the member. The last argument names the date field; an empty one, as for
    // DBGrid3, leaves the date column out.
    if (name == QLatin1String("DCSheet"))
        grid = FaultDC = buildFaultGrid(QStringLiteral("FaultDC"), false, QStringLiteral("FaultDCDate"));
    else if (name == QLatin1String("EnabledSheet"))
        grid = FaultAC = buildFaultGrid(QStringLiteral("FaultAC"), false, QStringLiteral("FaultACDate"));
    else if (name == QLatin1String("FaultPowerSheet"))
        grid = DBGrid3 = buildFaultGrid(QStringLiteral("DBGrid3"), false, QString());
    else if (name == QLatin1String("GSMSheet"))
        grid = FaultGSM = buildFaultGrid(QStringLiteral("FaultGSM"), true, QStringLiteral("FaultLnkGSMDate"));
    else if (name == QLatin1String("LnkSheet"))
        grid = FaultTLF = buildFaultGrid(QStringLiteral("FaultTLF"), false, QStringLiteral("FaultLnkDate"));
    if (!grid)
        return nullptr;
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(grid);
    return page;
}

// setColor without a colour group sets the colour for all groups, so the selected row looks the
// same when the grid loses its focus.
void TJournalSheets::styleHighlight(QTableView *grid, const QColor &text, const QColor &back)
{
    QPalette p = grid->palette();
    p.setColor(QPalette::Highlight, back);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Text, Qt::black);
    grid->setPalette(p);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no edit triggers a double click opens no cell editor, which leaves it free for the font
    // dialog of attachFontDialogs.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QWidget *TJournalSheets::buildLoginSheet(QComboBox *selectBox)
{
    selectBox_ = selectBox;
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *bar = new QHBoxLayout;
    VsBtnAD = typeButton("VsBtnAD", "С/П");
    VsBtnAlrm = typeButton("VsBtnAlrm", "Тревога");
    VsBtnTrb = typeButton("VsBtnTrb", "Заявка");
    VsBtnAll = typeButton("VsBtnAll", "Все");
    VsBtnTst = typeButton("VsBtnTst", "Тест");
    VsBtnFire = typeButton("VsBtnFire", "Пожар");
    // A button group is exclusive by default, so at most one type is checked. At the start none
    // is, and SelObjKeyPress refuses to run until that changes.
    TypeGroup = new QButtonGroup(w);
    TypeGroup->setObjectName(QStringLiteral("TypeGroup"));
    // The position in the list below is the type's number: VsBtnAD is 0, VsBtnAlrm 1, up to
    // VsBtnFire with 5. That number becomes form_->SelType and the index of the hidden type box,
    // so reordering the buttons changes what is selected.
    int type = 0;
    for (QToolButton *b : {VsBtnAD, VsBtnAlrm, VsBtnTrb, VsBtnAll, VsBtnTst, VsBtnFire}) {
        TypeGroup->addButton(b, type);
        bar->addWidget(b);
        // The type is captured by value, so the increment that follows does not reach the buttons
        // already connected.
        connect(b, &QToolButton::clicked, this, [this, type] { TypeButtonClick(type); });
        ++type;
    }
    selectBox->hide();
    bar->addWidget(selectBox);
    BegDateJLabel = new ClickLabel(dateText(sys::Clock::now().date()));
    BegDateJLabel->setObjectName(QStringLiteral("BegDateJLabel"));
    EndDateJLabel = new ClickLabel(dateText(sys::Clock::now().date()));
    EndDateJLabel->setObjectName(QStringLiteral("EndDateJLabel"));
    // The date editor is a child of the page but is in no layout, which lets the label clicks move
    // it over the label it edits.
    DateJ = new QDateEdit(w);
    DateJ->setObjectName(QStringLiteral("DateJ"));
    DateJ->setCalendarPopup(true);
    DateJ->hide();
    SelObj = new QLineEdit;
    SelObj->setObjectName(QStringLiteral("SelObj"));
    SelObj->setToolTip(QStringLiteral("Пультовой номер объекта"));
    // The filter turns Enter in this edit into the start of a selection, see eventFilter.
    SelObj->installEventFilter(this);
    VsBtn = new QPushButton(QStringLiteral("Показать"));
    VsBtn->setObjectName(QStringLiteral("VsBtn"));
    VsBtn->hide();
    LogName = new QLabel;
    LogName->setObjectName(QStringLiteral("LogName"));
    for (QWidget *c : std::initializer_list<QWidget *>{BegDateJLabel, EndDateJLabel, SelObj, VsBtn, LogName})
        bar->addWidget(c);
    bar->addStretch();
    v->addLayout(bar);
    Login = new QTableView;
    Login->setObjectName(QStringLiteral("Login"));
    LoginModel = new QueryGridModel(Login);
    for (const auto &[f, t] :
         std::initializer_list<std::pair<const char *, const char *>>{{"ObjRef", "Объект"},
                                                                      {"Account", "ППК"},
                                                                      {"Event", "ШС"},
                                                                      {"Name", "Извещение"},
                                                                      {"DateEvent", "Пст/Пдв ^"},
                                                                      {"Users", "Оператор"},
                                                                      {"DateOper", "Принято"},
                                                                      {"Report", "Причина извещения"},
                                                                      {"CallMN", "Передача ГЗ"},
                                                                      {"DateUserEnd", "Обработано"},
                                                                      {"ArrivalMN", "Прибытие ГЗ"}})
        LoginModel->addColumn(QString::fromLatin1(f), QString::fromUtf8(t));
    // The colour depends on TypeEventRef, which has no column here; the model is asked for it by
    // field name, so the query must go on delivering it.
    LoginModel->rowColour = [this](const QueryGridModel &m, int row) {
        // The grid's painting also keeps the hidden type box on the chosen type.
        if (selectBox_ && selectBox_->currentIndex() != form_->SelType)
            selectBox_->setCurrentIndex(form_->SelType);
        return LoginRowColour(m.value(row, QStringLiteral("TypeEventRef")).toInt());
    };
    Login->setModel(LoginModel);
    styleHighlight(Login, QColor(0, 0, 128), QColor(211, 219, 222));
    v->addWidget(Login, 1);

    connect(VsBtn, &QPushButton::clicked, this, &TJournalSheets::VsBtnClick);
    connect(BegDateJLabel, &ClickLabel::clicked, this, &TJournalSheets::BegDateJLabelClick);
    connect(EndDateJLabel, &ClickLabel::clicked, this, &TJournalSheets::EndDateJLabelClick);
    // Hiding the editor can take its focus away and make it emit editingFinished once more;
    // DateJAcceptDate copes with the repeat through dateJFor_.
    connect(DateJ, &QDateEdit::editingFinished, this, [this] { DateJAcceptDate(true, DateJ->date()); });
    connect(Login->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TJournalSheets::LoginTitleBtnClick);
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(Login->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { LoginAfterScroll(); });
    return w;
}

// Both Enter keys are passed on as 13, and returning true keeps the key from the line edit. Other
// keys take their normal way.
bool TJournalSheets::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SelObj && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            SelObjKeyPress(13);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QWidget *TJournalSheets::buildRecSheet()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *bar = new QHBoxLayout;
    DateBegR = new ClickLabel(dateText(sys::Clock::now().date()));
    DateBegR->setObjectName(QStringLiteral("DateBegR"));
    DateEndR = new ClickLabel(dateText(sys::Clock::now().date()));
    DateEndR->setObjectName(QStringLiteral("DateEndR"));
    // One editor serves both date labels of this page; dateRFor_ remembers which of them it was
    // opened for.
    DateR = new QDateEdit(w);
    DateR->setObjectName(QStringLiteral("DateR"));
    DateR->setCalendarPopup(true);
    DateR->hide();
    SelObjR = new QLineEdit;
    SelObjR->setObjectName(QStringLiteral("SelObjR"));
    SelObjR->setToolTip(QStringLiteral("Идентификатор ППК"));
    SelRBtn = new QPushButton(QStringLiteral("Показать"));
    SelRBtn->setObjectName(QStringLiteral("SelRBtn"));
    for (QWidget *c : std::initializer_list<QWidget *>{DateBegR, DateEndR, SelObjR, SelRBtn})
        bar->addWidget(c);
    bar->addStretch();
    v->addLayout(bar);
    RxDBGrid1 = new QTableView;
    RxDBGrid1->setObjectName(QStringLiteral("RxDBGrid1"));
    RecModel = new QueryGridModel(RxDBGrid1);
    RecModel->addColumn(QStringLiteral("EventTime"), QStringLiteral("Прн/Пдв"));
    RecModel->addColumn(QStringLiteral("Account"), QStringLiteral("ППК"));
    RecModel->addColumn(QStringLiteral("Event"), QStringLiteral("Код"));
    RecModel->addColumn(QStringLiteral("objname"), QStringLiteral("Объект"));
    RecModel->addColumn(QStringLiteral("eventname"), QStringLiteral("Извещение"));
    // EventType comes from the query of SelRBtnClick and is not shown as a column. It is null for
    // an event without an EventList entry, and such a row keeps the grid's own colour.
    RecModel->rowColour = [](const QueryGridModel &m, int row) {
        return RecRowColour(m.value(row, QStringLiteral("EventType")).toInt());
    };
    RxDBGrid1->setModel(RecModel);
    styleHighlight(RxDBGrid1, QColor(0, 0, 128), QColor(211, 219, 222));
    v->addWidget(RxDBGrid1, 1);
    connect(DateBegR, &ClickLabel::clicked, this, &TJournalSheets::DateBegRClick);
    connect(DateEndR, &ClickLabel::clicked, this, &TJournalSheets::DateEndRClick);
    connect(DateR, &QDateEdit::editingFinished, this, [this] { DateRAcceptDate(true, DateR->date()); });
    connect(SelRBtn, &QPushButton::clicked, this, &TJournalSheets::SelRBtnClick);
    return w;
}

// The grid starts hidden, and DBText10Click shows it once the object turns out to have queue rows.
// The titles reorder the list through AllGridTitleBtnClick.
QWidget *TJournalSheets::buildAllSheet()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    AllCount = new QLabel;
    AllCount->setObjectName(QStringLiteral("AllCount"));
    AllGrid = new QTableView;
    AllGrid->setObjectName(QStringLiteral("AllGrid"));
    AllModel = new QueryGridModel(AllGrid);
    AllModel->addColumn(QStringLiteral("DateEvent"), QStringLiteral("Дата/Время"));
    AllModel->addColumn(QStringLiteral("Account"), QStringLiteral("ППК"));
    AllModel->addColumn(QStringLiteral("Event"), QStringLiteral("Код"));
    AllModel->addColumn(QStringLiteral("Name"), QStringLiteral("Извещение"));
    AllModel->addColumn(QStringLiteral("NameTypeEvent"), QStringLiteral("Тип"));
    AllGrid->setModel(AllModel);
    styleHighlight(AllGrid, Qt::white, AllGrid->palette().color(QPalette::Highlight));
    AllGrid->hide();
    v->addWidget(AllCount);
    v->addWidget(AllGrid, 1);
    connect(AllGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TJournalSheets::AllGridTitleBtnClick);
    return w;
}

// Builds one fault list. The order of the columns matters, because a click on a title passes the
// column's position to FaultSql: position 1 is the date in FaultDC and FaultAC, but CntM00 in
// FaultGSM, where the date moves to 2.
QTableView *TJournalSheets::buildFaultGrid(const QString &name, bool withCount, const QString &dateField)
{
    auto *grid = new QTableView;
    grid->setObjectName(name);
    auto *m = new QueryGridModel(grid);
    const bool supply = name == QLatin1String("FaultDC") || name == QLatin1String("FaultAC");
    m->addColumn(QStringLiteral("Id"), supply ? QStringLiteral("№") : QStringLiteral("Номер"));
    if (withCount)
        m->addColumn(QStringLiteral("CntM00"), QStringLiteral("К-во"));
    if (!dateField.isEmpty())
        m->addColumn(dateField, QStringLiteral("Дата"));
    m->addColumn(QStringLiteral("Name"),
                 supply ? QStringLiteral("Объект") : QStringLiteral("Название объекта"));
    m->addColumn(QStringLiteral("Adres"), QStringLiteral("Адрес"));
    grid->setModel(m);
    styleHighlight(grid, grid->palette().color(QPalette::HighlightedText),
                   grid->palette().color(QPalette::Highlight));
    // These are the three lists for which queryOfGrid knows a query; titles of the other two do
    // nothing.
    if (name == QLatin1String("FaultDC") || name == QLatin1String("FaultAC") ||
        name == QLatin1String("FaultGSM"))
        connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
                [this, name](int column) { FaultTitleClick(name, column); });
    if (name == QLatin1String("FaultGSM"))
        connect(grid, &QTableView::clicked, this,
                [this](const QModelIndex &i) { FaultGSMCellClick(i.row(), i.column()); });
    return grid;
}

// Maps a page name to the grid pageWidget made for it; the two chains of names have to agree.
QTableView *TJournalSheets::gridOfPage(const QString &page) const
{
    if (page == QLatin1String("DCSheet"))
        return FaultDC;
    if (page == QLatin1String("EnabledSheet"))
        return FaultAC;
    if (page == QLatin1String("FaultPowerSheet"))
        return DBGrid3;
    if (page == QLatin1String("GSMSheet"))
        return FaultGSM;
    if (page == QLatin1String("LnkSheet"))
        return FaultTLF;
    return nullptr;
}

// The query belongs to the data module. Null means that there is no module or that the list cannot
// be reordered from its titles.
db::Query *TJournalSheets::queryOfGrid(const QString &grid) const
{
    if (!WorkStDataModule)
        return nullptr;
    if (grid == QLatin1String("FaultDC"))
        return &WorkStDataModule->FaultDCQr;
    if (grid == QLatin1String("FaultAC"))
        return &WorkStDataModule->FaultACQr;
    if (grid == QLatin1String("FaultGSM"))
        return &WorkStDataModule->FaultLnkGSMQr;
    return nullptr;
}

// The current row is kept by position, not by object: with row 4 current, a reload to ten rows
// selects row 4 again even if another object stands there now, and a reload to four rows restores
// nothing.
void TJournalSheets::refreshFaultGrid(const QString &page, db::Query &query)
{
    QTableView *grid = gridOfPage(page);
    if (!grid)
        return;
    // The cast holds because buildFaultGrid gives its grids a QueryGridModel.
    auto *m = static_cast<QueryGridModel *>(grid->model());
    // Read before load, which replaces the rows. It is -1 when there is no current row.
    const int keep = grid->currentIndex().row();
    m->load(query);
    if (keep >= 0 && keep < m->rowCount())
        grid->setCurrentIndex(m->index(keep, 0));
}

// ---- handled-events journal ----------------------------------------------------------------------

void TJournalSheets::TypeButtonClick(int selType)
{
    // VsBtnClick takes the type from SelType, not from the checked button. The focus then goes to
    // the object edit, where Enter starts the selection.
    form_->SelType = selType;
    if (selectBox_)
        selectBox_->setCurrentIndex(selType);
    SelObj->setFocus();
}

void TJournalSheets::SelObjKeyPress(int key)
{
    if (key != 13 && key != 10)
        return;
    // Without a checked type button nothing is run and the operator gets an error box instead.
    if (TypeGroup->checkedButton()) {
        VsBtnClick();
        return;
    }
    Box(QStringLiteral("Выборка извещений"), QStringLiteral("Не выбран тип извещений!"), ui::Button::Ok,
        ui::Icon::Error, true);
}

// Clears the old result, collects type, period and object number from the controls, lets the
// selection fill mCE and shows the outcome. Run does not return until it is finished, but events
// are processed meanwhile, so the method shuts out a second start, disables its controls and
// restores them on the way out.
void TJournalSheets::VsBtnClick()
{
    // Needed because progress processes events during Run: a nested start would close the query
    // and empty the model under the one still running.
    if (SelectionRunning)
        return;
    // 1-3.
    LogName->clear();
    form_->ObjName->clear();
    SelWQr.close();
    SelectionRunning = true;
    // The object edit is out of reach until the result is shown (Enter there starts a selection);
    // it gets its focus back.
    struct Clear {
        // A reference to SelectionRunning itself, so the destructor resets the member on each way
        // out, exceptions included. The flag therefore stays set while the message boxes below are
        // open and while showResult loads the rows.
        bool &flag;
        QLineEdit *edit;
        // Taken before the edit is disabled, because a disabled widget loses its focus and the
        // question could no longer be answered afterwards.
        bool hadFocus;
        ~Clear()
        {
            flag = false;
            edit->setEnabled(true);
            if (hadFocus)
                edit->setFocus();
        }
    } clear{SelectionRunning, SelObj, SelObj->hasFocus()};
    SelObj->setEnabled(false);
    SelectionParams p;
    p.objectNumber = SelectionObjectNumber(SelObj->text());
    VsBtn->setEnabled(false);
    form_->ObjName->hide();
    if (selectBox_)
        selectBox_->setCurrentIndex(form_->SelType);
    LoginModel->clear();
    p.selType = form_->SelType;
    // The period is read from the label texts; DateJAcceptDate has seen to it that the end is not
    // before the beginning.
    p.begin = labelDate(BegDateJLabel);
    p.end = labelDate(EndDateJLabel);
    p.compact = CurrentLayout.compact;
    // 4-7: the archives and CE into the workstation's own mCE; the window goes on between sources.
    selection_->live = WorkStDataModule ? WorkStDataModule->WorkStDB : nullptr;
    const SelectionOutcome out = selection_->Run(p);
    // Placed ahead of the outcome checks so that the button and the object name come back after a
    // failed run too.
    VsBtn->setEnabled(true);
    form_->ObjName->show();
    // The model was emptied before the run, so after a failure the page stays blank behind the
    // box.
    if (!out.made) {
        Box(QStringLiteral("Создание выборки"), out.failure, ui::Button::Ok, ui::Icon::Error, true);
        return;
    }
    LogName->setText(QString::number(out.rows));
    // A new selection goes back to newest first whatever order the last one was left in. The flag
    // and the mark in the title have to change together: ^ stands for descending, v for ascending.
    SelAscending = false;
    LoginModel->setTitle(LoginModel->columnOfField(QStringLiteral("DateEvent")), QStringLiteral("Пст/Пдв ^"));
    // 9. Over the budget: the page shows nothing (the result is not even read), mCE keeps its rows.
    if (out.budgetExhausted) {
        // The row count set above stays visible in LogName although the grid is empty.
        SelWQr.close();
        LoginModel->clear();
        Box(QStringLiteral("Создание выборки"),
            QStringLiteral("Превышено максимально-допустимое число записей в выборке."), ui::Button::Ok,
            ui::Icon::Warning, true);
        return;
    }
    // 8. The result, newest first.
    showResult();
}

// Reads the rows the last run left, in the direction of SelAscending, without selecting again;
// that is why a title click is cheap compared with VsBtnClick. A failure empties the grid and is
// written to the log, with no message box.
void TJournalSheets::showResult()
{
    try {
        selection_->OpenResult(SelWQr, SelAscending);
        LoginModel->load(SelWQr);
        // Making the first row current also triggers LoginAfterScroll, which fills in the object
        // name.
        if (LoginModel->rowCount() > 0)
            Login->setCurrentIndex(LoginModel->index(0, 0));
    } catch (const std::exception &e) {
        SelWQr.close();
        LoginModel->clear();
        if (WorkStDataModule)
            WorkStDataModule->LogError(QStringLiteral("SelWQr: ") + errorText(e));
    }
}

void TJournalSheets::LoginTitleBtnClick(int column)
{
    if (LoginModel->fieldOfColumn(column) != QLatin1String("DateEvent"))
        return;
    // Right after a selection the flag is false, so the first click makes it true, changes the
    // mark to v and puts the oldest event on top.
    SelAscending = !SelAscending;
    LoginModel->setTitle(column, SelAscending ? QStringLiteral("Пст/Пдв v") : QStringLiteral("Пст/Пдв ^"));
    showResult();
}

// Follows the current row and shows the name of its object, with one query per row change. An
// object that is not in ObjList gives an empty name; if the query fails, the error is logged and
// the former name stays.
void TJournalSheets::LoginAfterScroll()
{
    const int row = Login->currentIndex().row();
    // There is no current row while the model is empty, for instance when VsBtnClick clears it.
    if (row < 0 || !WorkStDataModule) {
        form_->ObjName->clear();
        return;
    }
    try {
        db::Query q(WorkStDataModule->WorkStDB,
                    QStringLiteral("select \"Name\" from \"ObjList\" where \"ID\" = :PId"));
        q.setParam(QStringLiteral("PId"), LoginModel->value(row, QStringLiteral("ObjRef")));
        q.open();
        form_->ObjName->setText(q.eof() ? QString() : q.text(QStringLiteral("Name")));
    } catch (const std::exception &e) {
        WorkStDataModule->LogError(QStringLiteral("ObjName: ") + errorText(e));
    }
}

void TJournalSheets::BegDateJLabelClick()
{
    // 1 means the beginning of the period, 2 its end, 0 that no label is being edited.
    dateJFor_ = 1;
    // mapTo needs the target to be an ancestor of the label; the page widget is one, and it is
    // also the parent of DateJ. The editor opens on today's date, not on the one in the label.
    DateJ->move(BegDateJLabel->mapTo(DateJ->parentWidget(), QPoint(0, -2)));
    DateJ->setDate(sys::Clock::now().date());
    DateJ->show();
}

void TJournalSheets::EndDateJLabelClick()
{
    dateJFor_ = 2;
    DateJ->move(EndDateJLabel->mapTo(DateJ->parentWidget(), QPoint(0, -2)));
    DateJ->setDate(sys::Clock::now().date());
    DateJ->show();
}

// Writes the chosen date into the label that opened the editor and keeps the period in order. A
// repeated call finds dateJFor_ at 0 and leaves the chosen dates alone.
void TJournalSheets::DateJAcceptDate(bool accepted, const QDate &date)
{
    DateJ->hide();
    if (accepted && date.isValid() && dateJFor_ != 0)
        (dateJFor_ == 1 ? BegDateJLabel : EndDateJLabel)->setText(dateText(date));
    // It is the end that gives way, whichever label was edited: with a beginning on the 10th,
    // choosing the 8th as the end puts the 10th there too.
    if (labelDate(EndDateJLabel) < labelDate(BegDateJLabel))
        EndDateJLabel->setText(BegDateJLabel->text());
    dateJFor_ = 0;
}

// ---- registration journal ------------------------------------------------------------------------

void TJournalSheets::DateBegRClick()
{
    // The same codes as for dateJFor_, kept apart so that the two journals do not affect each
    // other.
    dateRFor_ = 1;
    DateR->move(DateBegR->mapTo(DateR->parentWidget(), QPoint(0, 0)));
    DateR->setDate(sys::Clock::now().date());
    DateR->show();
}

void TJournalSheets::DateEndRClick()
{
    dateRFor_ = 2;
    DateR->move(DateEndR->mapTo(DateR->parentWidget(), QPoint(0, 0)));
    DateR->setDate(sys::Clock::now().date());
    DateR->show();
}

// Works as DateJAcceptDate does, on the labels of the registration journal.
void TJournalSheets::DateRAcceptDate(bool accepted, const QDate &date)
{
    DateR->hide();
    if (accepted && date.isValid() && dateRFor_ != 0)
        (dateRFor_ == 1 ? DateBegR : DateEndR)->setText(dateText(date));
    if (labelDate(DateEndR) < labelDate(DateBegR))
        DateEndR->setText(DateBegR->text());
    dateRFor_ = 0;
}

// Reads the registration journal for the period of the two labels, optionally for one account,
// straight into the grid. Unlike the other journal it has no intermediate table and no row limit,
// so a long period is loaded whole.
void TJournalSheets::SelRBtnClick()
{
    auto *dm = WorkStDataModule;
    if (!dm)
        return;
    try {
        // A table name cannot be a bound parameter, so it is resolved, quoted and then put in
        // place of %1.
        const QString journal = dm->EventsMainJournal ? QStringLiteral("Events") : QStringLiteral("Events_R");
        // Joining on the smallest matching rowid attaches at most one row of each list. An account
        // entered three times in CentralList still shows its event once, with the name from the
        // earliest rowid, and the left joins keep events that have no match, with empty names.
        QString sql =
            QStringLiteral("select e.\"EventTime\", e.\"Account\", e.\"Event\", c.\"Name\" as \"ObjName\", "
                           "l.\"Name\" as \"EventName\", "
                           "l.\"TypeEventRef\" as \"EventType\" from %1 e "
                           "left join \"CentralList\" c on c.rowid = (select min(rowid) from \"CentralList\" "
                           "where \"Account\" = e.\"Account\") "
                           "left join \"EventList\" l on l.rowid = (select min(rowid) from \"EventList\" "
                           "where \"Account\" = e.\"Account\" and \"Event\" = e.\"Event\") "
                           "where e.\"EventTime\" >= :PB and e.\"EventTime\" <= :PE")
                .arg(db::quoteId(dm->WorkStDB->resolveTable(journal)));
        db::Query q(dm->WorkStDB);
        const QString account = SelObjR->text();
        // An empty edit means all accounts. The condition and its parameter are added together, so
        // :PAcc is given a value just when the text contains it.
        if (!account.isEmpty()) {
            sql += QStringLiteral(" and e.\"Account\" = :PAcc");
            q.setParam(QStringLiteral("PAcc"), account);
        }
        // The rowid settles the order of events with the same time.
        q.setSql(sql + QStringLiteral(" order by e.\"EventTime\", e.rowid"));
        // Both bounds are inclusive and cover whole days: the same day in both labels gives 00:00
        // to 23:59:59.999 of that day.
        q.setParam(QStringLiteral("PB"), db::isoDateTime(QDateTime(labelDate(DateBegR), QTime(0, 0))));
        q.setParam(QStringLiteral("PE"),
                   db::isoDateTime(QDateTime(labelDate(DateEndR), QTime(23, 59, 59, 999))));
        q.open();
        RecModel->load(q);
        if (RecModel->rowCount() > 0)
            RxDBGrid1->setCurrentIndex(RecModel->index(0, 0));
    } catch (const std::exception &e) {
        // Besides the log entry, a failure here is reported to the form through LinkLost, which
        // the other queries of these pages do not do.
        dm->LogError(QStringLiteral("SelRBtnClick: ") + errorText(e));
        form_->LinkLost(44);
    }
}

// ---- queue page ----------------------------------------------------------------------------------

void TJournalSheets::DBText10Click()
{
    auto *dm = WorkStDataModule;
    form_->RecCount->clear();
    form_->setCurrentPage(QStringLiteral("AllSheet"));
    form_->BtnPanel->hide();
    // The object is remembered in a member, so later title clicks reorder the queue of the same
    // object even if the object grid has moved on. Without a grid it is -1.
    queueObject_ = form_->ObjGrid ? form_->ObjGrid->currentObjRef() : -1;
    // The title handler doubles as the loader. 0 asks for the date order and 1, like any other
    // column, for the type order, so the order last used is kept. The count below has to be read
    // after this call.
    AllGridTitleBtnClick(allByDate_ ? 0 : 1);
    const int n = AllModel->rowCount();
    // An empty queue shows a blank instead of 0, and its grid is hidden.
    AllCount->setText(n > 0 ? QString::number(n) : QString());
    form_->RecCount->setText(AllCount->text());
    AllGrid->setVisible(n > 0);
    (void)dm;
}

void TJournalSheets::AllGridTitleBtnClick(int column)
{
    auto *dm = WorkStDataModule;
    if (!dm)
        return;
    // Column 0 is the date; a click on any other title orders by type first. The choice is stored
    // before the query runs, for the next DBText10Click.
    allByDate_ = column == 0;
    try {
        db::Query q(dm->WorkStDB);
        q.setSql(QStringLiteral("select * from \"Re\" where \"ObjRef\" = :PObj order by %POrder"));
        // An ORDER BY list cannot be bound as a parameter, so it goes in as a macro limited to two
        // fixed texts. The texts given to setMacro below must match these letter for letter.
        q.setMacroAllowList(
            QStringLiteral("POrder"),
            {QStringLiteral("\"ObjRef\", \"DateEvent\", \"Id\""),
             QStringLiteral("\"ObjRef\", \"TypeEventRef\", \"DateEvent\", \"Priority\", \"Id\"")});
        q.setMacro(QStringLiteral("POrder"),
                   allByDate_
                       ? QStringLiteral("\"ObjRef\", \"DateEvent\", \"Id\"")
                       : QStringLiteral("\"ObjRef\", \"TypeEventRef\", \"DateEvent\", \"Priority\", \"Id\""));
        q.setParam(QStringLiteral("PObj"), queueObject_);
        q.open();
        AllModel->load(q);
        if (AllModel->rowCount() > 0)
            AllGrid->setCurrentIndex(AllModel->index(0, 0));
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("AllGrid: ") + errorText(e));
    }
}

// ---- fault lists ---------------------------------------------------------------------------------

QString TJournalSheets::FaultSql(const QString &grid, int column)
{
    // The GSM list has a count to order by: column 1 puts the highest CntM00 first, with equal
    // counts by ID. Any other column gives the order by ID.
    if (grid == QLatin1String("FaultGSM"))
        return QStringLiteral("select \"ID\", \"Name\", \"Adres\", \"Phones\", \"FaultLnkGSMDate\", "
                              "\"CntM00\" from \"ObjList\" "
                              "where \"FaultLnkGSM\" = 1 order by ") +
               (column == 1 ? QStringLiteral("\"CntM00\" desc, \"ID\"") : QStringLiteral("\"ID\""));
    // Any name other than FaultDC is taken as FaultAC, so callers must pass one of the three known
    // lists.
    const QString field =
        grid == QLatin1String("FaultDC") ? QStringLiteral("FaultDC") : QStringLiteral("FaultAC");
    // The one field name serves both the flag and its date: FaultDC yields a select of FaultDCDate
    // where FaultDC is 1.
    QString sql =
        QStringLiteral(
            "select \"ID\", \"Name\", \"Adres\", \"Phones\", \"%1Date\" from \"ObjList\" where \"%1\" = 1")
            .arg(field);
    // Columns other than 0 and 1 add no ORDER BY, so clicking the name or address title of a
    // supply list reads it in no set order.
    if (column == 0)
        sql += QStringLiteral(" order by \"ID\"");
    else if (column == 1)
        sql += QStringLiteral(" order by \"%1Date\" desc").arg(field);
    return sql;
}

// Changes the SQL of the data module's own query, so the chosen order also holds for whoever opens
// that query again later.
void TJournalSheets::FaultTitleClick(const QString &grid, int column)
{
    db::Query *q = queryOfGrid(grid);
    if (!q)
        return;
    if (grid == QLatin1String("FaultGSM") && column > 1)
        return; // other titles of the GSM list order nothing
    try {
        q->close();
        q->setSql(FaultSql(grid, column));
        q->open();
        // queryOfGrid has already turned away other names, so the last branch can mean nothing but
        // FaultGSM.
        auto *view = grid == QLatin1String("FaultDC")   ? FaultDC
                     : grid == QLatin1String("FaultAC") ? FaultAC
                                                        : FaultGSM;
        static_cast<QueryGridModel *>(view->model())->load(*q);
    } catch (const std::exception &e) {
        if (WorkStDataModule)
            WorkStDataModule->LogError(grid + QStringLiteral(": ") + errorText(e));
    }
}

// A click on a number in the GSM list offers to take the object off it. The ObjList row itself
// stays: its FaultLnkGSM flag is cleared, and the entry leaves the grid when the list is next
// read, since that query wants the flag at 1.
void TJournalSheets::FaultGSMCellClick(int row, int column)
{
    if (LinkFailed) {
        form_->LinkLost(7);
        return;
    }
    auto *m = static_cast<QueryGridModel *>(FaultGSM->model());
    if (m->fieldOfColumn(column) != QLatin1String("Id") || row < 0 || row >= m->rowCount())
        return;
    // The ID is read before the question, so a reload of the list while the box is open cannot
    // change which object the answer applies to.
    const QVariant id = m->value(row, QStringLiteral("Id"));
    // No is the default button, so a careless Enter changes nothing.
    if (Box(QStringLiteral("Удаление записи"), QStringLiteral("Вы действительно хотите удалить запись?"),
            ui::Button::Yes | ui::Button::No, ui::Icon::Warning, false, ui::Button::No) != ui::Button::Yes)
        return;
    try {
        WorkStDataModule->WorkStDB->exec(
            QStringLiteral("update \"ObjList\" set \"FaultLnkGSM\" = 0 where \"ID\" = :PId"),
            {{QStringLiteral("PId"), id}});
    } catch (const std::exception &e) {
        WorkStDataModule->LogError(QStringLiteral("FaultGSMCellClick: ") + errorText(e));
    }
}

// ---- fonts ---------------------------------------------------------------------------------------

void TJournalSheets::attachFontDialogs()
{
    // May be called again after further pages are built: names not found yet are passed over, and
    // grids already in fontGrids_ are skipped, as a second connection would open two dialogs for
    // one double click.
    for (const char *name : {"EventsGrid", "AlarmGrid", "TroubleGrid", "AllGrid", "Login", "FaultDC",
                             "FaultAC", "DBGrid3", "FaultGSM", "FaultTLF", "DBGrid1", "DBGrid2", "DBGrid5"}) {
        for (QAbstractItemView *grid : form_->findChildren<QAbstractItemView *>(QString::fromLatin1(name))) {
            if (fontGrids_.contains(grid))
                continue;
            fontGrids_.insert(grid);
            connect(grid, &QAbstractItemView::doubleClicked, this, [this, grid] { openFontDialog(grid); });
            // A destroyed grid has to leave the set, because a new one may be created at the same
            // address and would then be taken as already connected.
            connect(grid, &QObject::destroyed, this, [this, grid] { fontGrids_.remove(grid); });
        }
    }
}

void TJournalSheets::openFontDialog(QAbstractItemView *grid)
{
    // The hook replaces the dialog entirely and answers at once; nullopt leaves the font as it is.
    if (chooseFont) {
        if (const auto font = chooseFont(grid->font()))
            grid->setFont(*font);
        return;
    }
    // A dialog of its own: nothing waits for it.
    auto *dialog = new QFontDialog(grid->font(), form_);
    dialog->setObjectName(QStringLiteral("FontDlg"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog outlives this call, so the grid may be destroyed while it is open. The QPointer
    // becomes null in that case and the choice is dropped.
    QPointer<QAbstractItemView> target(grid);
    connect(dialog, &QFontDialog::fontSelected, this, [target](const QFont &f) {
        if (target)
            target->setFont(f);
    });
    // open() returns immediately; the font is applied later through fontSelected, and the dialog
    // deletes itself on closing.
    dialog->open();
}

} // namespace ws
