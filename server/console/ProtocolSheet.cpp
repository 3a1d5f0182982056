/*
 * Builds the protocol page of the console: the user picks a report kind, a panel choice and a
 * period, and the result is previewed, exported to text or DBF, or sent to a printer. The `run`
 * method asks for confirmation and a value, then either shows a report at once or starts a builder
 * or a view that reports back by signal to `built` or `receivedBuilt`. What the awaited result is
 * for is held in `pending_`, which Escape resets to `None`. Protocol rows lie in a database table
 * between building and output, so each export reads them from there and releases them after
 * success. Free functions lay out the reports, and a separate read-only dialog shows the change
 * log.
 */
#include "server/console/ProtocolSheet.h"

#include "common/Cp1251.h"
#include "platform/sys/Clock.h"
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/Dialogs.h"
#include "server/console/AccessSheets.h"
#include "server/console/ReceivedPage.h"
#include "server/console/VeskForm.h"
#include "server/data/ErrorLog.h"
#include "server/data/VeskDataModule.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDateEdit>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace halvorne
{

// Set by AttachProtocolSheet and cleared by the sheet's own destructor, so a non-null value means
// a living sheet.
TProtocolSheet *ProtocolSheet = nullptr;

namespace
{

// Whatever is not a warning is shown with the error icon, so a new kind of message icon needs its
// own case here.
ui::Icon iconOf(ViewMessage::Icon icon)
{
    return icon == ViewMessage::Warning ? ui::Icon::Warning : ui::Icon::Error;
}

QString intText(int v)
{
    return QString::number(v);
}

const QString kExportCaption = QStringLiteral("Экспорт протокола");

} // namespace

// ---------------------------------------------------------------- the report forms

QString SpyReportTitle(int kind)
{
    // The title serves as the report's name and as its first printed line; a kind outside these
    // five gives an empty title rather than an error.
    switch (kind) {
    case ProtoAlarms:
        return QStringLiteral("Отчет о тревожных сообщениях");
    case ProtoRequests:
        return QStringLiteral("Отчет о заявках");
    case ProtoArming:
        return QStringLiteral("Отчет о постановках/снятиях");
    case ProtoAll:
        return QStringLiteral("Отчет о всех извещениях");
    case ProtoFire:
        return QStringLiteral("Отчет о извещениях \"Пожар\"");
    default:
        return QString();
    }
}

// Each row becomes a block of five detail lines. The two lists passed to `addTexts` run in
// parallel, a text and its horizontal position, so a text added to one list needs a position in
// the other. The first line of a block sets the gap that parts it from the previous block, and the
// last one carries the frame.
report::Report SpyReport(int kind, const QVector<ProtocolRow> &rows, const QDateTime &printedAt)
{
    report::Report r(QStringLiteral("TSpyReport"), SpyReportTitle(kind));
    r.addLine(report::Band::Title, {{SpyReportTitle(kind), 0, 0, Qt::AlignHCenter, true, 12}});
    r.addTexts(report::Band::PageHeader, {ProtocolStampText(printedAt), QStringLiteral("Стр. %PAGE%")},
               {0, 160});
    // Only the alarm report and the report of all events print the call and arrival times of the
    // group. The other kinds print `NumberMN` alone, at position 22, where it also stands in the
    // longer line.
    const bool mobileGroup = kind == ProtoAlarms || kind == ProtoAll;
    int n = 0;
    for (const ProtocolRow &row : rows) {
        r.addTexts(report::Band::Detail, {intText(++n), row.Users, intText(row.ObjRef), row.ObjName},
                   {0, 12, 70, 90})
            .gapBefore = 2;
        r.addTexts(report::Band::Detail, {row.Account, row.Adres}, {12, 40});
        r.addTexts(report::Band::Detail,
                   {QStringLiteral("Сб"), ProtocolStampText(row.DateEvent), QStringLiteral("Оп"),
                    ProtocolStampText(row.DateOper), row.Event, row.Name},
                   {12, 18, 54, 60, 96, 110});
        if (mobileGroup)
            r.addTexts(report::Band::Detail,
                       {QStringLiteral("ВГ №"), row.NumberMN, ProtocolStampText(row.CallMN),
                        QStringLiteral("ПГ"), ProtocolStampText(row.ArrivalMN)},
                       {12, 22, 60, 96, 104});
        else
            r.addTexts(report::Band::Detail, {row.NumberMN}, {22});
        r.addTexts(report::Band::Detail, {row.Report}, {12}).frame = true;
    }
    return r;
}

// Two lines per object: the object itself, then when and by whom it was put on observation and
// taken off it. A null `DelayMon` leaves its column blank. The heading names the period by
// `ProtocolDateText` alone, while the rows use full stamps.
report::Report MonRepForm(const QVector<ObservationRow> &rows, const ProtocolPeriod &period)
{
    report::Report r(QStringLiteral("TMonRepForm"), QStringLiteral("Отчет \"В наблюдении\""));
    r.addLine(report::Band::Title,
              {{QStringLiteral("Список объектов, переведенных в режим \"Наблюдение\" с ") +
                    ProtocolDateText(period.start) + QStringLiteral(" по ") + ProtocolDateText(period.end),
                0, 0, Qt::AlignHCenter, true, 11}});
    for (const ObservationRow &row : rows) {
        r.addTexts(report::Band::Detail,
                   {intText(row.Id), row.Name, row.Account,
                    row.DelayMon.isNull() ? QString() : row.DelayMon.toString()},
                   {0, 15, 120, 150})
            .gapBefore = 2;
        r.addTexts(report::Band::Detail,
                   {ProtocolStampText(row.OnMonitorDate), row.OperatorOnMonitor,
                    ProtocolStampText(row.OffMonitorDate), row.OperatorOffMonitor},
                   {15, 55, 100, 140})
            .frame = true;
    }
    return r;
}

// One numbered line per test. The caller supplies the finished title, which `printGsmTests` builds
// from the filter and the period, so the layout here knows nothing of how the rows were chosen.
report::Report TestGsmReport(const QString &title, const QVector<GsmTestRow> &rows,
                             const QDateTime &printedAt)
{
    report::Report r(QStringLiteral("TQRprtTestGSM"), title);
    r.addLine(report::Band::Title, {{title, 0, 0, Qt::AlignHCenter, true, 11}});
    r.addTexts(report::Band::PageHeader, {ProtocolTimeText(printedAt), QStringLiteral("Стр. %PAGE%")},
               {0, 160});
    int n = 0;
    for (const GsmTestRow &row : rows)
        r.addTexts(report::Band::Detail, {intText(++n), ProtocolStampText(row.TestDateTime), row.Account},
                   {0, 15, 60});
    return r;
}

// Serves both the preview and the text export of received events, the latter by way of
// ReportTextLines, so a change of columns here changes the exported file as well.
report::Report ReceiveReport(const QVector<ReceivedRow> &rows, const QDateTime &printedAt)
{
    report::Report r(QStringLiteral("TQRReceive"), QStringLiteral("Поступившие извещения"));
    r.addLine(report::Band::Title,
              {{QStringLiteral("Поступившие извещения"), 0, 0, Qt::AlignHCenter, true, 12}});
    // The object's name is taken from the first row, which relies on all rows belonging to one
    // object, as `receivedBuilt` reads them. Without rows the heading line stays but is blank.
    r.addLine(report::Band::Title,
              {{rows.isEmpty() ? QString() : rows.first().ObjName, 0, 0, Qt::AlignHCenter, true, 11}});
    r.addTexts(report::Band::PageHeader, {ProtocolStampText(printedAt), QStringLiteral("Стр. %PAGE%")},
               {0, 160});
    int n = 0;
    for (const ReceivedRow &row : rows)
        r.addTexts(report::Band::Detail,
                   {intText(++n), ProtocolStampText(row.EventTime), row.Account, row.Event, row.EventName},
                   {0, 12, 50, 66, 80});
    r.addTexts(report::Band::Summary, {QStringLiteral("Всего извещений:"), intText(int(rows.size()))},
               {0, 40})
        .gapBefore = 4;
    r.addTexts(report::Band::Summary, {QStringLiteral("Инженер________________________________________")},
               {0})
        .gapBefore = 6;
    return r;
}

// Flattens a report to CP1251 text with a line for each report line and CR LF at its end. Every
// cell is followed by "; ", the last one too, so the cells "1" and "A" give "1; A; ". Positions,
// fonts and frames are lost.
QByteArray ReportTextLines(const report::Report &report)
{
    QByteArray out;
    for (const report::Line &line : report.lines()) {
        // Page headers hold the print time and the "%PAGE%" mark, which mean nothing in a text
        // without pages.
        if (line.band == report::Band::PageHeader)
            continue;
        QString text;
        for (const report::Cell &c : line.cells)
            text += c.text + QStringLiteral("; ");
        out += cp1251::encode(text) + "\r\n";
    }
    return out;
}

// The order of these eleven fields is the order in which ExportProtocolDbf hands over its values,
// so both lists must change together. A time needs 19 characters: 10 for the date, 1 for the space
// and 8 for the time.
QList<report::DbfField> EcspDbFields()
{
    using T = report::DbfField::Type;
    // The texts are as wide as their source fields; times are written as "dd.MM.yyyy hh:mm:ss".
    return {
        {QStringLiteral("ObjRef"), T::Numeric, 10, 0},     {QStringLiteral("ObjName"), T::Character, 150, 0},
        {QStringLiteral("Account"), T::Character, 6, 0},   {QStringLiteral("Event"), T::Character, 7, 0},
        {QStringLiteral("Name"), T::Character, 150, 0},    {QStringLiteral("Report"), T::Character, 127, 0},
        {QStringLiteral("Users"), T::Character, 50, 0},    {QStringLiteral("DateEvent"), T::Character, 19, 0},
        {QStringLiteral("DateOper"), T::Character, 19, 0}, {QStringLiteral("CallMN"), T::Character, 19, 0},
        {QStringLiteral("ArrivalMN"), T::Character, 19, 0}};
}

// Writes the rows that ForEachProtocolRow delivers into a DBF table at `path`. On failure it
// returns false and puts the reason into `why`; `rows` is set only after a successful commit. Both
// pointers may be null.
bool ExportProtocolDbf(db::Database &database, const QString &path, int *rows, QString *why)
{
    report::DbfWriter out(path, EcspDbFields(), [](const QString &t) { return cp1251::encode(t); });
    if (!out.isOpen()) {
        if (why)
            *why = out.error();
        return false;
    }
    bool ok = true;
    try {
        ForEachProtocolRow(database, [&](const ProtocolRow &r) {
            // Returning false from the callback reports the failed row to the walk over the table,
            // and `ok` carries the failure out of the lambda, where the walk's own result is not
            // looked at.
            ok = out.addRow({r.ObjRef, r.ObjName, r.Account, r.Event, r.Name, r.Report, r.Users,
                             ProtocolStampText(r.DateEvent), ProtocolStampText(r.DateOper),
                             ProtocolStampText(r.CallMN), ProtocolStampText(r.ArrivalMN)});
            return ok;
        });
    } catch (const std::exception &e) {
        if (why)
            *why = QString::fromUtf8(e.what());
        return false; // the writer removes its unfinished table
    }
    // After a failed row the commit is not even tried, because `||` stops at the first true
    // operand; in both cases the reason comes from the writer.
    if (!ok || !out.commit()) {
        if (why)
            *why = out.error();
        return false;
    }
    if (rows)
        *rows = out.rowCount();
    return true;
}

// ---------------------------------------------------------------- the change-log viewer

TFormLogo::TFormLogo(std::shared_ptr<db::Database> database, QWidget *parent)
    : QDialog(parent), LogoTbl(std::move(database), QStringLiteral("LogoOf"))
{
    setObjectName(QStringLiteral("FormLogo"));
    setWindowTitle(QStringLiteral("Просмотр изменений"));
    setWindowModality(Qt::ApplicationModal);
    // The viewer only reads: every change of the log through it is refused.
    auto refuse = [](db::Table &) {
        db::Table::abort(QStringLiteral("Журнал изменений только для просмотра"));
    };
    LogoTbl.beforeEdit = refuse;
    LogoTbl.beforeInsert = refuse;
    LogoTbl.beforeDelete = refuse;

    // The label is bound to a field of `LogoTbl`, so moving through the table with the navigator
    // changes the texts without code of this class. The object name is the control's own name.
    auto label = [this](const char *name, const QString &field) {
        auto *l = new ui::DbLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->bind(&LogoTbl, field);
        return l;
    };
    DBText1 = label("DBText1", QStringLiteral("DateStamp"));
    DBText1->setAlignment(Qt::AlignHCenter);
    OperLbl = new QLabel(QStringLiteral("Изменение"), this);
    OperLbl->setObjectName(QStringLiteral("OperLbl"));
    OperText = label("OperText", QStringLiteral("Operation"));
    DBText2 = label("DBText2", QStringLiteral("TableName"));
    DBText2->setAlignment(Qt::AlignHCenter);
    DBText2->setStyleSheet(QStringLiteral("color: red"));
    IdText = label("IdText", QStringLiteral("Id"));
    QFont bold = IdText->font();
    bold.setBold(true);
    IdText->setFont(bold);
    AccountText = label("AccountText", QStringLiteral("Account"));
    OldLbl = new QLabel(QStringLiteral("Было"), this);
    OldLbl->setObjectName(QStringLiteral("OldLbl"));
    NewLbl = new QLabel(QStringLiteral("Стало"), this);
    NewLbl->setObjectName(QStringLiteral("NewLbl"));
    // The two memos show the record before and after the change side by side. They are read-only
    // in the control itself, in addition to the refusals set on the table, and long lines scroll
    // instead of wrapping.
    auto memo = [this](const char *name, const QString &field) {
        auto *m = new ui::DbMemo(this);
        m->setObjectName(QString::fromLatin1(name));
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setReadOnly(true);
        m->bind(&LogoTbl, field);
        return m;
    };
    OldData = memo("OldData", QStringLiteral("RecordDef"));
    NewData = memo("NewData", QStringLiteral("NewRecord"));
    DBNavigator1 = new ui::DbNavigator(this);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    DBNavigator1->setVisibleButtons(
        {ui::DbNavigator::First, ui::DbNavigator::Prior, ui::DbNavigator::Next, ui::DbNavigator::Last});
    DBNavigator1->setTable(&LogoTbl);

    auto *layout = new QGridLayout(this);
    layout->addWidget(DBText1, 0, 0, 1, 2);
    auto *what = new QHBoxLayout;
    what->addWidget(OperLbl);
    what->addWidget(OperText);
    what->addWidget(DBText2, 1);
    what->addWidget(IdText);
    what->addWidget(AccountText);
    layout->addLayout(what, 1, 0, 1, 2);
    layout->addWidget(OldLbl, 2, 0);
    layout->addWidget(NewLbl, 2, 1);
    layout->addWidget(OldData, 3, 0);
    layout->addWidget(NewData, 3, 1);
    layout->addWidget(DBNavigator1, 4, 0, 1, 2);
}

TFormLogo::~TFormLogo()
{
    // The data-aware controls go before the table they watch.
    const QList<QWidget *> controls = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Members are destroyed before the QDialog base deletes its child widgets. Left to that order,
    // the labels, memos and navigator would outlive `LogoTbl` while still bound to it, so they are
    // deleted here by hand, and only then is the table closed.
    qDeleteAll(controls);
    LogoTbl.close();
}

// Runs on every show event. The table is normally closed by FormHide and opened anew here; if it
// is still open, it is refreshed instead. Either way the view starts at the first record. A
// failure is logged and shown in a box, and the window stays up without current data.
void TFormLogo::FormShow()
{
    try {
        if (!LogoTbl.isOpen())
            LogoTbl.open();
        else
            LogoTbl.refresh();
        LogoTbl.first();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("LogoOf: ") + QString::fromUtf8(e.what()));
        ui::Dialogs::messageBox(windowTitle(),
                                QStringLiteral("Журнал изменений не открыт: ") + QString::fromUtf8(e.what()),
                                ui::Button::Ok, ui::Icon::Error);
    }
    DBNavigator1->updateButtons();
}

void TFormLogo::FormHide()
{
    LogoTbl.close();
    DBNavigator1->updateButtons();
}

void TFormLogo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormLogo::hideEvent(QHideEvent *event)
{
    FormHide();
    QDialog::hideEvent(event);
}

// ---------------------------------------------------------------- the protocol controls

TProtocolSheet::TProtocolSheet(TVeskForm *form, TVeskDataModule *events)
    : QObject(form), form_(form), events_(events)
{
    // The builder works on the shared traffic database and its `RepCETbl` table, the place where
    // the exports later find the rows; `events` must therefore outlive this sheet.
    builder_ = std::make_unique<TProtocolBuilder>(events->TraficDB, events->RepCETbl);

    auto *page = new QGroupBox(QStringLiteral(" Протоколы "));
    page->setObjectName(QStringLiteral("ProtocolGroup"));
    auto *grid = new QGridLayout(page);
    LogoGroup = new RadioGroup(QStringLiteral(" Отчет  "), ProtocolKindItems());
    LogoGroup->setObjectName(QStringLiteral("LogoGroup"));
    LogoGroup->setToolTip(QStringLiteral("Выбор вида отчета"));
    // The two starting choices agree with what LogoGroupClick sets for a kind that leaves the
    // panel choice free. Changing the first kind means checking this pair again.
    LogoGroup->setItemIndex(ProtoAlarms);
    PPKGroup = new RadioGroup(QStringLiteral("Выбор"), PpkChoiceItems());
    PPKGroup->setObjectName(QStringLiteral("PPKGroup"));
    PPKGroup->setToolTip(QStringLiteral("Выбор ППК"));
    PPKGroup->setItemIndex(PpkOne);

    // The two date editors are not made here: they come from the main window and are moved into
    // this page's layout below, whereas the time editors are new.
    Date_S = form->Date_S;
    Date_F = form->Date_F;
    Date_S->setObjectName(QStringLiteral("Date_S"));
    Date_F->setObjectName(QStringLiteral("Date_F"));
    Date_S->setToolTip(QStringLiteral("Дата начала выборки"));
    Date_F->setToolTip(QStringLiteral("Дата окончания выборки"));
    Time_S = new QTimeEdit(QTime(0, 0));
    Time_S->setObjectName(QStringLiteral("Time_S"));
    Time_S->setToolTip(QStringLiteral("Время начала выборки"));
    // Together with the start at 00:00:00 this makes the default period cover whole days, the last
    // one up to its final second.
    Time_F = new QTimeEdit(QTime(23, 59, 59));
    Time_F->setObjectName(QStringLiteral("Time_F"));
    Time_F->setToolTip(QStringLiteral("Время окончания выборки"));
    for (QDateEdit *d : {Date_S, Date_F}) {
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        d->show();
    }
    for (QTimeEdit *t : {Time_S, Time_F})
        t->setDisplayFormat(QStringLiteral("hh:mm:ss"));

    PrinBtn = new QPushButton(QStringLiteral("Печать"));
    PrinBtn->setObjectName(QStringLiteral("PrinBtn"));
    PrinBtn->setToolTip(QStringLiteral("Печать протокола"));
    EcspBtn = new QPushButton(QStringLiteral("Экспорт"));
    EcspBtn->setObjectName(QStringLiteral("EcspBtn"));
    EcspBtn->setToolTip(QStringLiteral("Экспорт протокола"));
    // A left click builds a protocol first and then offers the menu; a right click opens the same
    // menu directly, for rows already held from an earlier build.
    EcspBtn->setContextMenuPolicy(Qt::CustomContextMenu);

    // The export menu: its actions belong to the page, so they are reachable while the menu is closed,
    // and it pops up without a loop of its own.
    SelEcsMenu = new QMenu(page);
    SelEcsMenu->setObjectName(QStringLiteral("SelEcsMenu"));
    EcsW = new QAction(QStringLiteral("Ms Word (*.txt)"), page);
    EcsW->setObjectName(QStringLiteral("EcsW"));
    EcsE = new QAction(QStringLiteral("Ms Excel (*.dbf)"), page);
    EcsE->setObjectName(QStringLiteral("EcsE"));
    SelEcsMenu->addAction(EcsW);
    SelEcsMenu->addAction(EcsE);

    auto *period = new QGridLayout;
    period->addWidget(new QLabel(QStringLiteral("С")), 0, 0);
    period->addWidget(Date_S, 0, 1);
    period->addWidget(Time_S, 0, 2);
    period->addWidget(new QLabel(QStringLiteral("По")), 1, 0);
    period->addWidget(Date_F, 1, 1);
    period->addWidget(Time_F, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(PrinBtn);
    buttons->addWidget(EcspBtn);
    buttons->addStretch(1);
    grid->addWidget(LogoGroup, 0, 0, 2, 1);
    grid->addWidget(PPKGroup, 0, 1);
    grid->addLayout(period, 1, 1);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // The sheet "Система" must exist and have a layout by now, since neither is checked. Adding
    // the page gives it its parent, and with it the widgets and layouts made above without one.
    form->settingSheet(QStringLiteral("Система"))->layout()->addWidget(page);

    connect(LogoGroup, &RadioGroup::clicked, this, &TProtocolSheet::LogoGroupClick);
    connect(PrinBtn, &QPushButton::clicked, this, &TProtocolSheet::PrinBtnClick);
    connect(EcspBtn, &QPushButton::clicked, this, &TProtocolSheet::EcspBtnClick);
    connect(EcspBtn, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { SelEcsMenu->popup(EcspBtn->mapToGlobal(at)); });
    connect(EcsW, &QAction::triggered, this, &TProtocolSheet::EcsWClick);
    connect(EcsE, &QAction::triggered, this, &TProtocolSheet::EcsEClick);
    connect(builder_.get(), &TProtocolBuilder::progress, this, &TProtocolSheet::showProgress);
    connect(builder_.get(), &TProtocolBuilder::finished, this, &TProtocolSheet::built);

    // The keys of the main window.
    LogoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), form);
    LogoKey->setObjectName(QStringLiteral("LogoKey"));
    LogoKey->setContext(Qt::WindowShortcut);
    connect(LogoKey, &QShortcut::activated, this,
            [this] { FormKeyDown(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); });
    AbortKey = new QShortcut(QKeySequence(Qt::Key_Escape), form);
    AbortKey->setObjectName(QStringLiteral("AbortKey"));
    AbortKey->setContext(Qt::WindowShortcut);
    connect(AbortKey, &QShortcut::activated, this, [this] { FormKeyDown(Qt::Key_Escape, Qt::NoModifier); });

    // The service key of the access pages shows the test of the event processing and the diagnostics.
    if (AccessSheets) {
        connect(AccessSheets, &TAccessSheets::serviceToggled, this, [form](bool shown) {
            if (auto *test = form->findChild<QWidget *>(QStringLiteral("TestGroup")))
                test->setVisible(shown);
            // The test group follows the switch both ways, while the diagnostics group is only
            // ever turned on here and stays visible when the switch goes off. Both are looked up
            // by name at each toggle, so they need not exist when the sheet is made.
            if (auto *diag = form->findChild<QWidget *>(QStringLiteral("DiagGroup")); diag && shown)
                diag->setVisible(true);
        });
    }

    // The printing of the received-events selection.
    if (ReceivedPage) {
        QPushButton *print = ReceivedPage->BtnPrintMes;
        print->setToolTip(QStringLiteral("Печать выбранных извещений (правая кнопка \"мыши\"- настройка)"));
        connect(print, &QPushButton::clicked, this, &TProtocolSheet::BtnPrintMesClick);
        print->installEventFilter(this);
    }
    updateButtons();
}

TProtocolSheet::~TProtocolSheet()
{
    // Clearing the global lets AttachProtocolSheet make a new sheet later and keeps others from
    // using a dead one. A build still under way is cancelled before the members go.
    if (ProtocolSheet == this)
        ProtocolSheet = nullptr;
    builder_->cancel();
}

// Joins each date with its time: 01.03 and 02.03 with the default times give 01.03 00:00:00 to
// 02.03 23:59:59. Nothing here checks that the start comes before the end.
ProtocolPeriod TProtocolSheet::period() const
{
    return {QDateTime(Date_S->date(), Time_S->time()), QDateTime(Date_F->date(), Time_F->time())};
}

// Prefers the view of the received-events page, so the selection also appears there. Without that
// page a private view is made on first use and kept, and its `finished` signal is connected just
// once, here.
TReceivedEventsView *TProtocolSheet::receivedView()
{
    if (ReceivedPage)
        return &ReceivedPage->view();
    if (!ownView_) {
        ownView_ = std::make_unique<TReceivedEventsView>(events_->TraficDB);
        connect(ownView_.get(), &TReceivedEventsView::finished, this, &TProtocolSheet::receivedBuilt);
    }
    return ownView_.get();
}

// Received events are made by a view and not by the builder, so for them only `pending_` tells
// that work is under way. After an export build the builder has stopped and `pending_` is `None`,
// which leaves the menu actions usable on the held rows.
bool TProtocolSheet::busy() const
{
    if (builder_->running())
        return true;
    return pending_ == Pending::ReceivedPrint || pending_ == Pending::ReceivedExport;
}

void TProtocolSheet::updateButtons()
{
    const bool free = !busy();
    for (QWidget *w : std::initializer_list<QWidget *>{PrinBtn, EcspBtn})
        w->setEnabled(free);
    EcsW->setEnabled(free);
    EcsE->setEnabled(free);
}

void TProtocolSheet::showProgress()
{
    if (ReceivedPage) {
        ReceivedPage->RecCnt->setText(builder_->RecCnt() > 0 ? QString::number(builder_->RecCnt())
                                                             : QString());
        ReceivedPage->LogName->setText(builder_->LogName());
    }
    updateButtons();
}

// An empty caption means there is nothing to say, so callers may pass on a message that was never
// filled in.
void TProtocolSheet::showBox(const ViewMessage &m)
{
    if (!m.caption.isEmpty())
        ui::Dialogs::messageBox(m.caption, m.text, ui::Button::Ok, iconOf(m.icon), m.topMost);
}

void TProtocolSheet::showBoxes(const QVector<ViewMessage> &boxes)
{
    for (const ViewMessage &m : boxes)
        showBox(m);
}

// The common end of a piece of work: the buttons are set first, so a listener of `protocolDone`
// finds them in their new state. A run refused at the confirmation or the value box ends without
// this signal.
void TProtocolSheet::done()
{
    updateButtons();
    emit protocolDone();
}

// Kinds that concern a single object force the choice to `PpkObject` and lock it. Any other kind
// unlocks it and goes back to `PpkOne`, so an earlier choice is lost on each click, even between
// two kinds that both leave it free.
void TProtocolSheet::LogoGroupClick(int kind)
{
    if (ProtocolKindFixesObject(kind)) {
        PPKGroup->setItemIndex(PpkObject);
        PPKGroup->setEnabled(false);
    } else {
        PPKGroup->setItemIndex(PpkOne);
        PPKGroup->setEnabled(true);
    }
}

void TProtocolSheet::PrinBtnClick()
{
    run(false);
}

void TProtocolSheet::EcspBtnClick()
{
    run(true);
}

// The steps run from cheap to costly: confirmation, value, then the database work. The period is
// copied to `period_` before it is confirmed, so the report that arrives later uses the dates the
// user agreed to, even if the editors have been changed since.
void TProtocolSheet::run(bool exporting)
{
    if (busy())
        return;
    period_ = period();
    if (ui::Dialogs::messageBox(ProtocolConfirmCaption(), ProtocolConfirmText(period_),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Question) != ui::Button::Yes)
        return;
    const int kind = LogoGroup->itemIndex();
    // The observation list depends on the period alone, so it branches off before any value is
    // asked. Both buttons lead to its preview; its text form comes from EcsWClick.
    if (kind == ProtoObservation) {
        printObservation();
        done();
        return;
    }
    const int ppk = PPKGroup->itemIndex();
    // The value box (none for "Все ППК"); an empty or wrong answer stops here with its box.
    const ProtocolAsk ask = ProtocolAskFor(kind, ppk);
    QString answer;
    bool confirmed = true;
    // GSM tests for an object skip the box: the empty answer and `confirmed` still true go on to
    // ProtocolFilterFromAnswer, which has to accept that pair.
    if (!ask.caption.isEmpty() && !(kind == ProtoGsmTest && ppk == PpkObject))
        answer = ui::Dialogs::inputBox(ask.caption, ask.prompt, ask.defaultText, &confirmed);
    ProtocolFilter filter;
    ViewMessage box;
    if (!ProtocolFilterFromAnswer(kind, ppk, answer, confirmed, &filter, &box)) {
        showBox(box);
        return;
    }
    if (kind == ProtoGsmTest) {
        printGsmTests(filter);
        done();
        return;
    }
    if (kind == ProtoReceived) {
        TReceivedEventsView *view = receivedView();
        object_ = filter.object;
        ViewPeriod p{period_.start.date(), period_.start.time(), period_.end.date(), period_.end.time()};
        // The purpose is noted before the start, so that receivedBuilt recognises the finish as
        // one it has to handle. If the start is refused, it is taken back below and the view's
        // messages are shown.
        pending_ = exporting ? Pending::ReceivedExport : Pending::ReceivedPrint;
        // The private view was connected when it was made. The page's view is connected here on
        // every run, and the unique connection keeps a second run from calling receivedBuilt twice
        // for one finish.
        if (ReceivedPage)
            connect(view, &TReceivedEventsView::finished, this, &TProtocolSheet::receivedBuilt,
                    Qt::UniqueConnection);
        const bool running = view->start(KindObject, QString::number(filter.object), p, sys::Clock::now());
        if (!running) {
            pending_ = Pending::None;
            showBoxes(view->messages());
        }
        updateButtons();
        return;
    }
    pending_ = exporting ? Pending::Export : Pending::Print;
    if (!builder_->start(kind, filter, period_)) {
        pending_ = Pending::None;
        showBoxes(builder_->messages());
    }
    updateButtons();
}

// Called at each end of the builder's work, whether a protocol was made, failed, was abandoned or
// its rows were emptied. `pending_` tells these apart: `None` means that nobody waits for a
// result, so only cleaning up and freeing the buttons remain.
void TProtocolSheet::built()
{
    if (pending_ == Pending::None) {
        // An abandoned protocol is emptied; an emptying has ended.
        if (builder_->held() && !builder_->ready())
            builder_->release();
        done();
        return;
    }
    // The purpose is taken and cleared before the boxes are shown, so the sheet no longer counts
    // as waiting while the user reads them.
    const Pending what = pending_;
    pending_ = Pending::None;
    if (ReceivedPage)
        ReceivedPage->LogName->clear();
    showBoxes(builder_->messages());
    if (!builder_->ready()) {
        // Abandoned or failed: nothing is presented as a protocol.
        builder_->release();
        done();
        return;
    }
    // A preview uses up the protocol: the rows are released even when reading or showing them
    // failed. An export keeps them until EcsWClick or EcsEClick has written its file.
    if (what == Pending::Print) {
        try {
            report::preview(
                SpyReport(builder_->kind(), ReadProtocolRows(*events_->TraficDB), sys::Clock::now()), form_);
        } catch (const std::exception &e) {
            LogError(QStringLiteral("Протокол: ") + QString::fromUtf8(e.what()));
            ui::Dialogs::messageBox(ProtocolConfirmCaption(), QString::fromUtf8(e.what()), ui::Button::Ok,
                                    ui::Icon::Error);
        }
        if (ReceivedPage)
            ReceivedPage->RecCnt->clear();
        builder_->release();
    } else {
        // The rows stay in RepCE for the export chosen from the menu.
        SelEcsMenu->popup(EcspBtn->mapToGlobal(QPoint(0, EcspBtn->height())));
    }
    done();
}

void TProtocolSheet::receivedBuilt()
{
    // The view belongs to the page, which also finishes selections of its own; those arrive here
    // too and must not open a report. The same test drops a finish that comes after Escape.
    if (pending_ != Pending::ReceivedPrint && pending_ != Pending::ReceivedExport)
        return;
    const Pending what = pending_;
    pending_ = Pending::None;
    TReceivedEventsView *view = receivedView();
    if (!ReceivedPage)
        showBoxes(view->messages()); // the page shows its own view's boxes
    if (!view->printAllowed()) {
        done();
        return;
    }
    try {
        // The rows are read again by the object and period kept from `run`, not taken from the
        // controls. The one report then feeds either the preview or the text file.
        const report::Report r =
            ReceiveReport(ReadReceivedRows(*events_->TraficDB, object_, period_), sys::Clock::now());
        if (what == Pending::ReceivedPrint) {
            report::preview(r, form_);
        } else {
            const QByteArray bytes = ReportTextLines(r);
            exportText(kExportCaption, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
        }
    } catch (const std::exception &e) {
        LogError(QStringLiteral("Протокол: ") + QString::fromUtf8(e.what()));
        ui::Dialogs::messageBox(ProtocolConfirmCaption(), QString::fromUtf8(e.what()), ui::Button::Ok,
                                ui::Icon::Error);
    }
    done();
}

void TProtocolSheet::printObservation()
{
    try {
        report::preview(MonRepForm(ReadObservationRows(*events_->TraficDB, period_), period_), form_);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("Протокол: ") + QString::fromUtf8(e.what()));
        ui::Dialogs::messageBox(ProtocolConfirmCaption(), QString::fromUtf8(e.what()), ui::Button::Ok,
                                ui::Icon::Error);
    }
}

void TProtocolSheet::printGsmTests(const ProtocolFilter &filter)
{
    try {
        report::preview(TestGsmReport(GsmTestTitle(filter, period_),
                                      ReadGsmTestRows(*events_->TraficDB, filter, period_),
                                      sys::Clock::now()),
                        form_);
    } catch (const std::exception &e) {
        LogError(QStringLiteral("Протокол: ") + QString::fromUtf8(e.what()));
        ui::Dialogs::messageBox(ProtocolConfirmCaption(), QString::fromUtf8(e.what()), ui::Button::Ok,
                                ui::Icon::Error);
    }
}

// Asks for a file name and lets `fill` write the contents through WriteExportFile. Returns true
// only if the file was written. A cancelled dialog gives false without a box, while a failure or
// an exception is logged and shown, so callers need no message of their own.
bool TProtocolSheet::exportText(const QString &caption, const std::function<bool(QIODevice &)> &fill)
{
    const QString path = ui::Dialogs::saveFileName(
        QStringLiteral("Сохранение текстового файла"), QString(),
        {QStringLiteral("Текстовый файл (*.txt)"), QStringLiteral("Все файлы (*.*)")}, QStringLiteral("txt"));
    if (path.isEmpty())
        return false;
    QString why;
    bool ok = false;
    try {
        ok = WriteExportFile(path, fill, &why);
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    }
    if (!ok) {
        LogError(QStringLiteral("Экспорт протокола в %1: %2").arg(path, why));
        ui::Dialogs::messageBox(caption, QStringLiteral("Файл \"%1\" не записан: %2").arg(path, why),
                                ui::Button::Ok, ui::Icon::Error);
    }
    return ok;
}

void TProtocolSheet::EcsWClick()
{
    if (busy())
        return;
    // The observation list is not kept in the protocol table: it is read afresh for the period now
    // in the editors, and there are no rows to release afterwards.
    if (LogoGroup->itemIndex() == ProtoObservation) {
        const ProtocolPeriod p = period();
        QVector<ObservationRow> rows;
        try {
            rows = ReadObservationRows(*events_->TraficDB, p);
        } catch (const std::exception &e) {
            ui::Dialogs::messageBox(kExportCaption, QString::fromUtf8(e.what()), ui::Button::Ok,
                                    ui::Icon::Error);
            return;
        }
        const QByteArray bytes = ObservationTextLines(rows);
        exportText(kExportCaption, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
        done();
        return;
    }
    db::Database &database = *events_->TraficDB;
    const bool written = exportText(kExportCaption, [&database](QIODevice &out) {
        bool ok = true;
        ForEachProtocolRow(database, [&](const ProtocolRow &r) {
            const QByteArray line = ProtocolTextLine(r);
            // A short write ends the walk and makes the whole export fail, so a file cut off by a
            // full disk is not reported as written.
            ok = out.write(line) == line.size();
            return ok;
        });
        return ok;
    });
    // A failed export keeps the rows for another try.
    if (written)
        builder_->release();
    done();
}

void TProtocolSheet::EcsEClick()
{
    if (busy())
        return;
    // No file name is asked: the table goes to a fixed name in the shared tables folder. On
    // failure the function returns before the release, so the rows remain for another try.
    const QString path = SharedTablesFolder(*events_->TraficDB) + QStringLiteral("/EcspDB.dbf");
    QString why;
    int rows = 0;
    if (!ExportProtocolDbf(*events_->TraficDB, path, &rows, &why)) {
        LogError(QStringLiteral("Экспорт протокола в %1: %2").arg(path, why));
        ui::Dialogs::messageBox(kExportCaption, QStringLiteral("Файл \"%1\" не записан: %2").arg(path, why),
                                ui::Button::Ok, ui::Icon::Error);
        done();
        return;
    }
    builder_->release();
    done();
}

void TProtocolSheet::BtnPrintMesClick()
{
    if (!ReceivedPage)
        return;
    TReceivedPage *page = ReceivedPage;
    if (ui::Dialogs::messageBox(QStringLiteral("Печать извещений"), ReceivedPrintConfirmText(page->period()),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Question) != ui::Button::Yes)
        return;
    // The rows as the grid shows them (the selection, or its order of a title click).
    QVector<PrintedEvent> events;
    if (QAbstractItemModel *m = page->EventsGrid->model()) {
        auto cell = [m](int row, int column) { return m->data(m->index(row, column)).toString(); };
        // The column numbers follow the grid's model: 0, 2, 3, 6 and 5, in the order of the fields
        // of `PrintedEvent`. Moving a column in the grid changes what is printed unless this list
        // is changed too.
        for (int r = 0; r < m->rowCount(); ++r)
            events.push_back({cell(r, 0), cell(r, 2), cell(r, 3), cell(r, 6), cell(r, 5)});
    }
    report::Report lines(QStringLiteral("Печать извещений"));
    // Four events to a line, as the line printer's condensed type held them.
    lines.setFontSize(5);
    for (const QString &line : ReceivedPrintLines(events))
        lines.addLine(report::Band::Detail, {{line, 0, 0, Qt::AlignLeft, false, 0}});
    bool printed = false;
    // With `STATION_REPORT_DIR` set, the report goes through `report::print` and no printer is
    // looked for. Otherwise a printer set up earlier by the right click is used, or the default
    // one is taken and kept for later prints. With neither, the box below appears.
    if (!qEnvironmentVariableIsEmpty("STATION_REPORT_DIR")) {
        printed = report::print(lines, form_);
    } else if (!QPrinterInfo::defaultPrinter().isNull() || printer_) {
        if (!printer_)
            printer_ = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
        printed = printer_->isValid() && lines.render(*printer_);
    }
    if (!printed)
        ui::Dialogs::messageBox(QStringLiteral("Печать отчета"), QStringLiteral("Принтер не подключен"),
                                ui::Button::Ok, ui::Icon::Error);
}

// The printer object is made once and kept by the sheet, so the settings chosen in the dialog
// apply to the next BtnPrintMesClick. The dialog holds only a plain pointer to it and deletes
// itself when closed.
void TProtocolSheet::BtnPrintMesMouseDown()
{
    // The printer set-up `PD`, without a loop of its own.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    auto *pd = new QPrintDialog(printer_.get(), form_);
    pd->setObjectName(QStringLiteral("PD"));
    pd->setAttribute(Qt::WA_DeleteOnClose);
    pd->open();
}

bool TProtocolSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (ReceivedPage && watched == ReceivedPage->BtnPrintMes && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        BtnPrintMesMouseDown();
        // Swallows the right press, so the button itself does not see it; all other events, the
        // left click among them, pass on unchanged.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TProtocolSheet::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // A protocol being made is abandoned: nothing of it is printed.
        const bool building = builder_->running() && !builder_->releasing();
        const bool receiving = pending_ == Pending::ReceivedPrint || pending_ == Pending::ReceivedExport;
        if (!building && !receiving)
            return;
        if (building)
            builder_->cancel();
        if (receiving)
            receivedView()->cancel();
        // From here on a late `finished` signal finds `None`: `built` then only releases the rows,
        // and `receivedBuilt` returns at once.
        pending_ = Pending::None;
        ui::Dialogs::messageBox(QStringLiteral("Печать протокола"), QStringLiteral("Печать прервана"),
                                ui::Button::Ok, ui::Icon::Information);
        updateButtons();
        return;
    }
    if (key == Qt::Key_S && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        // The viewer is made on the first use of the key and then reused; each opening reads the
        // log again through FormShow.
        if (!FormLogo)
            FormLogo = new TFormLogo(events_->TraficDB, form_);
        FormLogo->open(); // modal, without a loop of its own
    }
}

// Makes the sheet once: a second call, or one without a form or data module, does nothing. Call it
// after the access pages and the received-events page are set up, since the constructor connects
// to them only if they exist. The form owns the sheet.
void AttachProtocolSheet(TVeskForm *form, TVeskDataModule *events)
{
    if (ProtocolSheet || !form || !events)
        return;
    ProtocolSheet = new TProtocolSheet(form, events);
}

} // namespace halvorne
