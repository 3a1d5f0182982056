/*
 * Shows received events and GSM tests in tabbed grids and lets the operator list either the live
 * journal or a selection by kind and period. A press of SVBtn or a tab change runs SVBtnClick,
 * which detaches the events grid, fixes kind_ and then binds a table at once or starts view_. A
 * started selection reports through progress and finished, and selectionFinished binds its result.
 * Grids read tables through ui::TableModel, or copied query rows through QueryRowsModel. The
 * tables belong to the data module or to view_, so the models let go of them before they are
 * refilled or destroyed.
 */
#include "server/console/ReceivedPage.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/VeskForm.h"
#include "server/data/VeskDataModule.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStatusBar>
#include <QVBoxLayout>

namespace halvorne
{

// Null until AttachReceivedPage makes the page, and null again once the page is destroyed.
TReceivedPage *ReceivedPage = nullptr;

namespace
{

// The order here is the column order of the live, selection and ordered views. SelectionOrder
// receives the clicked column's number, so moving a field changes which order a title click asks
// for.
const QStringList kEventFields{"EventTime", "ObjRef", "Account", "Event", "ClassCode", "LnNumber", "RcvNumber"};
const QStringList kEventCaptions{"Дата, время", "ПН", "ППК", "Код", "GSM, dbm", "МСП", "УСП"};
const QStringList kGsmFields{"TestDateTime", "ObjRef", "Account", "LN"};
const QStringList kGsmCaptions{"Дата, время", "Объект", " ППК", "МСП"};

// The model starts without a table and shows nothing until setTable. The two lists run in
// parallel, and captions must be at least as long as fields because it is indexed by the same i.
ui::TableModel *gridModel(const QStringList &fields, const QStringList &captions, QObject *parent)
{
    auto *m = new ui::TableModel(nullptr, parent);
    for (int i = 0; i < fields.size(); ++i)
        m->addColumn(fields[i], captions[i]);
    m->setReadOnly(true);
    return m;
}

QTableView *grid(const char *name)
{
    auto *g = new QTableView;
    g->setObjectName(QString::fromLatin1(name));
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setSectionsClickable(true); // title buttons
    // Without tracking, Qt sends mouse moves only while a button is held, and the row-count hints
    // of eventFilter would not appear on a plain hover.
    g->viewport()->setMouseTracking(true);
    return g;
}

void bind(QTableView *g, QAbstractItemModel *m)
{
    g->setModel(m);
    // A table model brings its own selection model. It is installed after setModel, because
    // setModel puts in a fresh one and a view refuses a selection model made for another model.
    // Query rows keep the view's default.
    if (auto *t = qobject_cast<ui::TableModel *>(m))
        g->setSelectionModel(t->selectionModel());
}

ui::Icon iconOf(ViewMessage::Icon icon)
{
    // Whatever is not a warning is shown with the error icon.
    return icon == ViewMessage::Warning ? ui::Icon::Warning : ui::Icon::Error;
}

bool hasIndex(const db::Table &t, const QString &name)
{
    return std::any_of(t.def().indexes.begin(), t.def().indexes.end(),
                       [&](const db::IndexDef &i) { return i.name == name; });
}

// A title click: "byEventTime" when the table has any other index, else "byEventTimeDesc" (when the
// table has it).
void toggleTimeIndex(db::Table &t)
{
    const QString next = t.indexName() != QLatin1String("byEventTime") ? QStringLiteral("byEventTime")
                                                                        : QStringLiteral("byEventTimeDesc");
    // A table without the wanted index keeps its present order instead of being switched to an
    // index it does not have.
    if (hasIndex(t, next))
        t.setIndex(next);
}

} // namespace

// ---------------------------------------------------------------- query rows

QueryRowsModel::QueryRowsModel(const QStringList &fields, const QStringList &captions, QObject *parent)
    : QAbstractTableModel(parent), fields_(fields), captions_(captions)
{
}

// Copies the wanted fields of the whole result, so the caller may close or reuse the query
// straight afterwards. The reset pair makes attached views drop their old indexes before the rows
// change.
void QueryRowsModel::setRows(db::Query &query)
{
    beginResetModel();
    rows_.clear();
    for (query.first(); !query.eof(); query.next()) {
        QVariantList row;
        for (const QString &f : fields_)
            row << query.value(f);
        rows_ << row;
    }
    endResetModel();
}

void QueryRowsModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// A valid parent is a cell, and cells have no children in this flat table; hence zero here and in
// columnCount.
int QueryRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int QueryRowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(fields_.size()); }

QVariant QueryRowsModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size())
        return {};
    const QVariant v = rows_[index.row()].value(index.column());
    // Date values get the fixed day-first form, so 5 March 2024, 9:07 reads "05.03.2024 09:07:00"
    // whatever the system locale. Other values use their plain text, and a null gives an empty
    // cell.
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    return v.toString();
}

QVariant QueryRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return captions_.value(section);
    // Row headers and the other roles go to the base class, which numbers rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------- the page

TReceivedPage::TReceivedPage(TVeskForm *form, TVeskDataModule *events, QWidget *parent)
    : QWidget(parent), events_(events)
{
    setObjectName(QStringLiteral("ReceivedPage"));
    view_ = std::make_unique<TReceivedEventsView>(events->TraficDB);
    // orderQuery_ reads the selection table by its name "mEvents", so it has to use the same
    // database as view_.
    orderQuery_ = std::make_unique<db::Query>(events->TraficDB);
    gsmQuery_ = std::make_unique<db::Query>(events->TraficDB);

    Mes_TIControl = new QTabWidget;
    Mes_TIControl->setObjectName(QStringLiteral("Mes_TIControl"));
    auto sheet = [this](const char *name, const QString &caption, QTableView *g) {
        auto *s = new QWidget;
        s->setObjectName(QString::fromLatin1(name));
        auto *l = new QVBoxLayout(s);
        l->addWidget(g);
        Mes_TIControl->addTab(s, caption);
        return s;
    };
    EventsGrid = grid("EventsGrid");
    NoCompGrid = grid("NoCompGrid");
    T99Grid = grid("T99Grid");
    GridGSM = grid("GridGSM");
    TISheet = sheet("TISheet", QStringLiteral("Извещения"), EventsGrid);
    NoCompSheet = sheet("NoCompSheet", QStringLiteral("Необработанные"), NoCompGrid);
    T99Sheet = sheet("T99Sheet", QStringLiteral("Периодический тест"), T99Grid);
    GSMSheet = sheet("GSMSheet", QStringLiteral("Тесты по GSM"), GridGSM);
    // The tab calls up to here happen before currentChanged is connected, so building the page
    // does not run SVBtnClick.
    Mes_TIControl->setTabVisible(Mes_TIControl->indexOf(T99Sheet), false);
    Mes_TIControl->setCurrentWidget(TISheet);

    liveModel_ = gridModel(kEventFields, kEventCaptions, this);
    selectionModel_ = gridModel(kEventFields, kEventCaptions, this);
    orderedModel_ = new QueryRowsModel(kEventFields, kEventCaptions, this);
    unhandledModel_ = gridModel({"DateEvent", "ObjRef", "Account", "Event"},
                                {"Дата, время", "№ объекта", "ППК", "Извещение"}, this);
    // Bound once for the life of the page: the unhandled list follows its table and takes no part
    // in SVBtnClick's binding and unbinding.
    unhandledModel_->setTable(&events->RETbl);
    bind(NoCompGrid, unhandledModel_);
    gsmModel_ = gridModel(kGsmFields, kGsmCaptions, this);
    gsmQueryModel_ = new QueryRowsModel(kGsmFields, kGsmCaptions, this);
    if (events->TestsGSMTbl.isOpen()) {
        // Two steps at most reach the descending index. From no index the first gives
        // "byEventTime" and the second "byEventTimeDesc"; from "byEventTime" the first is enough.
        // A table that lacks the descending index stays on "byEventTime".
        toggleTimeIndex(events->TestsGSMTbl); // "byEventTimeDesc" at start
        if (events->TestsGSMTbl.indexName() != QLatin1String("byEventTimeDesc"))
            toggleTimeIndex(events->TestsGSMTbl);
    }
    gsmModel_->setTable(&events->TestsGSMTbl);
    bind(GridGSM, gsmModel_);
    unknownModel_ = gridModel({"DateEvent", "Account", "Event", "Phone"}, {"Время, Дата", "ППК", "Код", "МСП"}, this);
    unknownModel_->setTable(&events->UnknownTbl);
    DBGrid3 = grid("DBGrid3");
    bind(DBGrid3, unknownModel_);
    EventsGrid->setModel(nullptr); // no data source until a view runs

    // The item index is used directly as the selection kind, so these captions must stand in the
    // order of the Kind constants.
    SelGroup = new RadioGroup(QStringLiteral(" Выборка  извещений  "),
                              {QStringLiteral("Текущее"), QStringLiteral("Все"), QStringLiteral("ППК"),
                               QStringLiteral("МСП"), QStringLiteral("Код "), QStringLiteral("ПН")});
    SelGroup->setObjectName(QStringLiteral("SelGroup"));
    SelGroup->setItemIndex(KindCurrent);

    GroupBox2 = new QGroupBox(QStringLiteral(" Период   "));
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    // The date edits are the window's own widgets. Adding them to the layout of GroupBox2 below
    // moves them into this page, while the time edits are made here.
    SelBegDT = form->SelBegDT;
    SelEndDT = form->SelEndDT;
    SelBegDT->setObjectName(QStringLiteral("SelBegDT"));
    SelEndDT->setObjectName(QStringLiteral("SelEndDT"));
    SelBegT = new QTimeEdit;
    SelBegT->setObjectName(QStringLiteral("SelBegT"));
    SelEndT = new QTimeEdit;
    SelEndT->setObjectName(QStringLiteral("SelEndT"));
    for (QDateTimeEdit *e : {SelBegDT, SelEndDT}) {
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setCalendarPopup(true);
        e->show();
    }
    SelBegT->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    SelEndT->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    SelBegT->setTime(QTime(0, 0));
    SelEndT->setTime(QTime(23, 59, 59));
    auto button = [](const QString &text, const char *name) {
        auto *b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    D_Btn = button(QStringLiteral("Сутки"), "D_Btn");
    W_Btn = button(QStringLiteral("Неделя"), "W_Btn");
    M_Btn = button(QStringLiteral("Месяц"), "M_Btn");
    // A button group is exclusive by default, so marking one preset unmarks the other two.
    presets_ = new QButtonGroup(this);
    for (QPushButton *b : {D_Btn, W_Btn, M_Btn}) {
        b->setCheckable(true);
        presets_->addButton(b);
    }
    auto *periodLayout = new QGridLayout(GroupBox2);
    periodLayout->addWidget(new QLabel(QStringLiteral("Начало   ")), 0, 0);
    periodLayout->addWidget(SelBegDT, 0, 1);
    periodLayout->addWidget(SelBegT, 0, 2);
    periodLayout->addWidget(new QLabel(QStringLiteral("Окончание")), 1, 0);
    periodLayout->addWidget(SelEndDT, 1, 1);
    periodLayout->addWidget(SelEndT, 1, 2);
    auto *presetRow = new QHBoxLayout;
    for (QPushButton *b : {D_Btn, W_Btn, M_Btn})
        presetRow->addWidget(b);
    periodLayout->addLayout(presetRow, 2, 0, 1, 3);
    // The page starts on the live view, which shows no period; SelGroupClick brings the box back
    // for the other kinds.
    GroupBox2->hide();

    SVBtn = button(QStringLiteral("Просмотр "), "SVBtn");
    SVBtn->setCheckable(true); // the live view: a toggle
    BtnPrintMes = button(QStringLiteral("Печать"), "BtnPrintMes");
    // Printing needs a finished selection, so selectionFinished is the place that enables it.
    BtnPrintMes->setEnabled(false);

    RecCnt = new QLabel;
    RecCnt->setObjectName(QStringLiteral("RecCnt"));
    LogName = new QLabel;
    LogName->setObjectName(QStringLiteral("LogName"));
    // The status bar becomes the parent of both labels; the page just writes to them.
    form->statusBar()->addPermanentWidget(RecCnt);
    form->statusBar()->addPermanentWidget(LogName);

    auto *side = new QVBoxLayout;
    side->addWidget(SelGroup);
    side->addWidget(GroupBox2);
    side->addWidget(SVBtn);
    side->addWidget(BtnPrintMes);
    side->addWidget(DBGrid3, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Mes_TIControl, 3);
    layout->addLayout(side, 1);

    connect(SVBtn, &QPushButton::clicked, this, &TReceivedPage::SVBtnClick);
    // A tab change acts like a press of the view button: the new tab is filled according to the
    // kind now marked in SelGroup.
    connect(Mes_TIControl, &QTabWidget::currentChanged, this, &TReceivedPage::SVBtnClick);
    connect(SelGroup, &RadioGroup::clicked, this, &TReceivedPage::SelGroupClick);
    connect(D_Btn, &QPushButton::clicked, this, &TReceivedPage::D_BtnClick);
    connect(W_Btn, &QPushButton::clicked, this, &TReceivedPage::W_BtnClick);
    connect(M_Btn, &QPushButton::clicked, this, &TReceivedPage::M_BtnClick);
    connect(EventsGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TReceivedPage::EventsGridTitleBtnClick);
    connect(GridGSM->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TReceivedPage::GridGSMTitleBtnClick);
    // While a selection runs, a count of zero is shown as blank. selectionFinished writes the
    // final count even when it is 0.
    connect(view_.get(), &TReceivedEventsView::progress, this, [this] {
        RecCnt->setText(view_->RecCnt() > 0 ? QString::number(view_->RecCnt()) : QString());
        LogName->setText(view_->LogName());
    });
    connect(view_.get(), &TReceivedEventsView::finished, this, &TReceivedPage::selectionFinished);
    // Mouse events of a table view arrive at its viewport, so the filter must be installed there
    // and not on the view itself.
    for (QTableView *g : {EventsGrid, GridGSM, T99Grid, DBGrid3})
        g->viewport()->installEventFilter(this);
}

// The two QueryRowsModel objects are missing from the list because they keep copied rows and refer
// to no table.
TReceivedPage::~TReceivedPage()
{
    // The models outlive nothing they show: unbind them before the tables go.
    for (ui::TableModel *m : {liveModel_, selectionModel_, unhandledModel_, gsmModel_, unknownModel_})
        m->setTable(nullptr);
    view_->cancel();
}

ViewPeriod TReceivedPage::period() const
{
    return {SelBegDT->date(), SelBegT->time(), SelEndDT->date(), SelEndT->time()};
}

void TReceivedPage::setPeriod(const ViewPeriod &p)
{
    SelBegDT->setDate(p.begDate);
    SelBegT->setTime(p.begTime);
    SelEndDT->setDate(p.endDate);
    SelEndT->setTime(p.endTime);
}

// The grid lets go first, then the models drop their tables, so no view is left reading a table
// that the next step empties or refills. Ordered rows are copies and are simply cleared.
void TReceivedPage::unbindEventsGrid()
{
    EventsGrid->setModel(nullptr);
    liveModel_->setTable(nullptr);
    selectionModel_->setTable(nullptr);
    orderedModel_->clear();
}

void TReceivedPage::showMessages()
{
    for (const ViewMessage &m : view_->messages())
        ui::Dialogs::noticeBox({m.caption, m.text, ui::Button::Ok, iconOf(m.icon), m.topMost}, this, {});
}

void TReceivedPage::SVBtnClick()
{
    // A selection holds the table until its end; a page change meanwhile waits for the next click.
    if (view_->running())
        return;
    unbindEventsGrid();
    // A filter left by the previous account selection is lifted first, so the unknown-events grid
    // shows its full list again unless this run sets a new one.
    if (!accountFilter_.isEmpty()) {
        events_->UnknownTbl.clearFilter();
        accountFilter_.clear();
    }
    RecCnt->clear();
    LogName->clear();
    // From here on kind_ means the kind last run, not the one marked in SelGroup. The operator may
    // mark another kind while a selection runs, and selectionFinished and the title clicks must
    // still go by the one that was started.
    kind_ = SelGroup->itemIndex();
    QWidget *tab = Mes_TIControl->currentWidget();
    if (tab == GSMSheet) {
        showGsmTests();
        return;
    }
    // The remaining tabs have no view to start: their grids are left as they are and the previous
    // selection is just emptied.
    if (tab != TISheet) {
        view_->emptySelection();
        showMessages();
        return;
    }

    // The time is read once, so the check before the question and the start of the selection judge
    // the period against the same moment.
    const QDateTime now = sys::Clock::now();
    ViewPeriod p = period();
    QString value;
    // The check works on a copy and its message is dropped. The period itself goes to start
    // untouched, and start's own messages are the ones shown.
    ViewPeriod probe = p;
    ViewMessage ignored;
    // The value is asked only for a period that passes its check.
    if (kind_ >= KindAccount && kind_ <= KindObject && CheckViewPeriod(probe, now, &ignored)) {
        const KindBox box = SelectionKindBox(kind_);
        value = ui::Dialogs::inputBox(box.caption, box.prompt, QString());
    }
    const bool running = view_->start(kind_, value, p, now);
    // Puts back into the editors whatever period start left in p, so the operator sees the limits
    // that were used.
    setPeriod(p);
    if (running) {
        // The button stays off until selectionFinished turns it on again. That handler also reads
        // accountFilter_, so both must be set before finished is delivered.
        SVBtn->setEnabled(false);
        if (kind_ == KindAccount)
            accountFilter_ = UnknownAccountFilterValue(value);
        return;
    }
    // No selection is running on this path, which is also the one the live kind takes, so there is
    // nothing to print.
    BtnPrintMes->setEnabled(false);
    const bool periodRefused = std::any_of(view_->messages().begin(), view_->messages().end(),
                                           [](const ViewMessage &m) {
                                               return m.caption == QLatin1String("Ошибка задания периода просмотра");
                                           });
    accountFilter_.clear();
    if (kind_ == KindCurrent && !periodRefused)
        showLiveJournal();
    showMessages();
}

void TReceivedPage::showLiveJournal()
{
    // Releasing the toggle also comes through SVBtnClick, which has already emptied the grid;
    // returning here is what switches the live view off. A tab change with the button up ends here
    // too.
    if (!SVBtn->isChecked())
        return;
    db::Table &t = events_->EvntsTbl;
    // Newest first when the journal has that order (a journal without it keeps its order).
    if (hasIndex(t, QStringLiteral("byEventTimeDesc")))
        t.setIndex(QStringLiteral("byEventTimeDesc"));
    liveModel_->setTable(&t);
    bind(EventsGrid, liveModel_);
    // Positioned on the newest event: the first row newest first, else the last one.
    if (t.indexName() == QLatin1String("byEventTimeDesc")) {
        // The move comes after bind, when the grid already uses the table model's selection model.
        t.first();
    } else {
        t.last();
        EventsGrid->scrollToBottom();
    }
}

void TReceivedPage::selectionFinished()
{
    // The table is bound only now that it is complete; during the run SVBtnClick has left the grid
    // without a model.
    selectionModel_->setTable(&view_->mEvents());
    bind(EventsGrid, selectionModel_);
    RecCnt->setText(QString::number(view_->RecCnt()));
    LogName->clear();
    // Both conditions must hold: the view permits printing, and the kind is a selection rather
    // than the live journal.
    BtnPrintMes->setEnabled(view_->printAllowed() && kind_ >= KindAll && kind_ <= KindObject);
    SVBtn->setEnabled(true);
    if (kind_ == KindAccount && !accountFilter_.isEmpty() && events_->UnknownTbl.isOpen()) {
        // The unknown-events list is narrowed to the account just selected. The value goes in as a
        // parameter, so quotes in what the operator typed cannot alter the condition.
        events_->UnknownTbl.setFilter(QStringLiteral("\"Account\" = :PAcc"),
                                      {{QStringLiteral("PAcc"), accountFilter_}});
        events_->UnknownTbl.first();
    } else {
        // An empty accountFilter_ tells the next SVBtnClick that there is no filter to lift.
        accountFilter_.clear();
    }
    showMessages();
}

void TReceivedPage::showGsmTests()
{
    // SVBtnClick has detached the events grid before this call, so the selection table can be
    // emptied.
    view_->emptySelection();
    showMessages();
    switch (kind_) {
    case KindCurrent:
        // Returns the grid to the whole test table after an earlier query result may have replaced
        // it.
        bind(GridGSM, gsmModel_);
        break;
    case KindAll:
    case KindAccount: {
        QString value;
        if (kind_ == KindAccount) {
            const KindBox box = GsmTestsAccountBox();
            value = ui::Dialogs::inputBox(box.caption, box.prompt, QString());
        }
        // When no result comes back, the grid keeps its previous contents. Otherwise the rows are
        // copied before the query is closed, so the grid does not depend on it.
        if (SelectGsmTests(*gsmQuery_, events_->TraficDB, kind_, value, period())) {
            gsmQueryModel_->setRows(*gsmQuery_);
            gsmQuery_->close();
            bind(GridGSM, gsmQueryModel_);
        }
        break;
    }
    default:
        break; // the GSM grid keeps what it showed
    }
}

// A change of kind just clears the old view and sets up the controls; nothing is listed until
// SVBtn is pressed. Clicking the kind already marked does the same.
void TReceivedPage::SelGroupClick(int kind)
{
    unbindEventsGrid();
    BtnPrintMes->setEnabled(false);
    // setChecked does not emit clicked, so lifting the toggle here does not run SVBtnClick.
    SVBtn->setChecked(false);
    if (kind == KindCurrent) {
        GroupBox2->hide();
        SVBtn->setCheckable(true);
    } else {
        GroupBox2->show();
        // For selections the button is a plain push button, so its checked state is a reliable
        // sign of the live view, which showLiveJournal and the hints depend on.
        SVBtn->setCheckable(false);
    }
}

void TReceivedPage::preset(PeriodPreset which, QPushButton *button)
{
    ViewPeriod p = period();
    // The preset is reckoned from today's date on the application clock and applied to the period
    // now in the editors, which is then written back whole.
    ApplyPeriodPreset(p, which, sys::Clock::now().date());
    setPeriod(p);
    // A mouse click has already marked the button; this keeps the mark right when the handler is
    // called directly.
    button->setChecked(true);
}

void TReceivedPage::D_BtnClick() { preset(PeriodPreset::Day, D_Btn); }
void TReceivedPage::W_BtnClick() { preset(PeriodPreset::Week, W_Btn); }
void TReceivedPage::M_BtnClick() { preset(PeriodPreset::Month, M_Btn); }

void TReceivedPage::EventsGridTitleBtnClick(int column)
{
    if (kind_ == KindCurrent) {
        // With the live view off the grid has no model, and the click must not reorder the journal
        // unseen.
        if (EventsGrid->model() == liveModel_ && liveModel_->table()) {
            toggleTimeIndex(events_->EvntsTbl);
            liveModel_->refresh();
        }
        return;
    }
    // A selection: the rows of mEvents within the period as it stands now, in the column's order; a
    // column without an order keeps the rows as shown.
    const QString order = SelectionOrder(column);
    // Besides a column without an order, a selection still being filled or not open at all is left
    // alone.
    if (order.isEmpty() || view_->running() || !view_->mEvents().isOpen())
        return;
    const ViewPeriod p = period();
    // One query object serves all title clicks. It is closed and its parameters dropped before the
    // new text, since the order column is part of that text.
    orderQuery_->close();
    orderQuery_->clearParams();
    // A parameter cannot stand for a column in "order by", so the order is put into the text; it
    // comes from SelectionOrder, not from typed input. Both time limits are inclusive, so an event
    // stamped exactly p.start() or p.end() is kept.
    orderQuery_->setSql(
        QStringLiteral("select * from \"mEvents\" where (\"EventTime\" >= :P1) and (\"EventTime\" <= :P2) "
                       "order by %1")
            .arg(order));
    orderQuery_->setParam(QStringLiteral("P1"), p.start());
    orderQuery_->setParam(QStringLiteral("P2"), p.end());
    orderQuery_->open();
    orderedModel_->setRows(*orderQuery_);
    orderQuery_->close();
    // From now on the grid shows copied rows instead of the selection table. The next SVBtnClick
    // or SelGroupClick clears them.
    EventsGrid->setModel(orderedModel_);
}

void TReceivedPage::GridGSMTitleBtnClick(int)
{
    // Reordering applies when the grid shows the test table itself. Rows copied from a query keep
    // their order, and the clicked column does not matter because the toggle is by time alone.
    if (kind_ != KindCurrent || GridGSM->model() != gsmModel_ || !events_->TestsGSMTbl.isOpen())
        return;
    toggleTimeIndex(events_->TestsGSMTbl);
    gsmModel_->refresh();
}

QString TReceivedPage::countHint(int rows) { return QStringLiteral("Количество записей - %1").arg(rows); }

bool TReceivedPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        // A grid without a model counts as 0 rows, which is the normal state of EventsGrid before
        // a view runs.
        auto rows = [](QTableView *g) { return g->model() ? g->model()->rowCount() : 0; };
        if (watched == EventsGrid->viewport())
            EventsGrid->setToolTip(SVBtn->isChecked() ? countHint(rows(EventsGrid)) : QString());
        else if (watched == GridGSM->viewport() || watched == T99Grid->viewport())
            GridGSM->setToolTip(countHint(rows(GridGSM)));
        else if (watched == DBGrid3->viewport())
            DBGrid3->setToolTip(countHint(rows(DBGrid3)));
    }
    // The event is passed on, so setting a hint does not take the mouse move away from the grid.
    return QWidget::eventFilter(watched, event);
}

void AttachReceivedPage(TVeskForm *form, TVeskDataModule *events)
{
    // A second call while a page exists does nothing, so the controls and status labels are not
    // added twice.
    if (!form || !events || ReceivedPage)
        return;
    // The page "Поступившие" holds the empty tab control the window was made with.
    QWidget *received = form->EventPages ? form->EventPages->parentWidget() : nullptr;
    if (!received)
        return;
    ReceivedPage = new TReceivedPage(form, events);
    // The page takes the place of that tab control.
    form->EventPages->hide();
    // The page is made without a parent, and this layout gives it one: the "Поступившие" page then
    // owns and destroys it.
    received->layout()->addWidget(ReceivedPage);
    // Clearing the pointer on destruction keeps it from dangling and lets a later call attach a
    // new page.
    QObject::connect(ReceivedPage, &QObject::destroyed, [] { ReceivedPage = nullptr; });
}

} // namespace halvorne
