/*
 * Shows two dialogs over the workstation's database: current violations to acknowledge, and the
 * expected guard times of objects by weekday. Both reach the database through the global
 * WorkStDataModule and rebuild their grid model from scratch on a reload. In the first, a click
 * acknowledges the object of that row, brings the data module up to date and reloads the list,
 * which closes the dialog once it is empty. In the second, day_ and order_ hold the view; the
 * handlers change them and call reopen(), which runs the query and restores the selection.
 */
#include "workstation/ui/Violations.h"

#include "platform/sys/Clock.h"
#include "workstation/data/WorkStDataModule.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ws
{

namespace
{

// Null while there is no data module, which callers take as nothing to do. The shared pointer they
// receive keeps the database alive for the length of their work.
std::shared_ptr<db::Database> database()
{
    return WorkStDataModule ? WorkStDataModule->WorkStDB : nullptr;
}

// Without a data module the message is dropped.
void logError(const QString &message)
{
    if (WorkStDataModule)
        WorkStDataModule->LogError(message);
}

} // namespace

// ---- TWarnForm -----------------------------------------------------------------------------------

TWarnForm::TWarnForm(QWidget *parent) : QDialog(parent), model_(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("WarnForm"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // While the dialog is open, the application's other windows take no input.
    setWindowModality(Qt::ApplicationModal);
    auto *v = new QVBoxLayout(this);
    WarnGrid = new QTableView;
    WarnGrid->setObjectName(QStringLiteral("WarnGrid"));
    WarnGrid->setModel(model_);
    WarnGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    WarnGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    WarnGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WarnGrid->horizontalHeader()->hide();
    WarnGrid->verticalHeader()->hide();
    // Rows have a fixed height because RefreshWarnList() computes the grid's height as a multiple
    // of it.
    WarnGrid->verticalHeader()->setDefaultSectionSize(PanelHeight);
    WarnGrid->horizontalHeader()->setStretchLastSection(true);
    QPalette p = WarnGrid->palette();
    p.setColor(QPalette::Highlight, QColor(0, 0, 255)); // the selected panel
    p.setColor(QPalette::HighlightedText, Qt::white);
    WarnGrid->setPalette(p);
    v->addWidget(WarnGrid);
    // Only the row number is passed on; WarnGridClick() finds the object in rows_, so rows_ and
    // the model must keep the same order.
    connect(WarnGrid, &QTableView::clicked, this, [this](const QModelIndex &i) { WarnGridClick(i.row()); });
}

// Reloads the violations and resizes the grid to fit. Without a database, or when the query fails,
// the previous rows stay on screen and the dialog stays open.
void TWarnForm::RefreshWarnList()
{
    auto dbh = database();
    if (!dbh)
        return;
    try {
        // If the query throws, the assignment does not happen, so rows_ still matches what the
        // grid shows.
        rows_ = ViolationRows(dbh);
    } catch (const std::exception &e) {
        logError(QStringLiteral("RefreshWarnList: ") + QString::fromLocal8Bit(e.what()));
        return;
    }
    const int n = int(rows_.size());
    if (n == 0) {
        model_->clear();
        panels_ = 0;
        close();
        return;
    }
    setWindowTitle(QStringLiteral("Нарушение ожидаемого режима наблюдения ( %1 )").arg(n));
    // Taken before clear(), which resets the model and loses the current index.
    const int current = WarnGrid->currentIndex().row();
    model_->clear();
    for (const ViolationRow &r : std::as_const(rows_)) {
        QList<QStandardItem *> cells{new QStandardItem(QString::number(r.objRef)), new QStandardItem(r.name),
                                     new QStandardItem(r.textATS), new QStandardItem(r.textDTS)};
        model_->appendRow(cells);
    }
    model_->setHorizontalHeaderLabels({QStringLiteral("ObjRef"), QStringLiteral("Name"),
                                       QStringLiteral("TextATS"), QStringLiteral("TextDTS")});
    // The grid grows with the list up to MaxPanels rows and scrolls beyond that. Two rows, if
    // within the limit, give 2 * PanelHeight plus the frame above and below.
    panels_ = std::min(n, MaxPanels);
    WarnGrid->setFixedHeight(panels_ * PanelHeight + 2 * WarnGrid->frameWidth());
    // Keeps the position, not the object: if the row at index 2 drops out, the one that moves up
    // to index 2 becomes current. A position past the new end leaves nothing selected.
    if (current >= 0 && current < n)
        WarnGrid->setCurrentIndex(model_->index(current, 0));
}

// Acknowledges the clicked violation, then refreshes everything that depends on it. The count is
// asked first because the violations may have ended since the grid was filled.
void TWarnForm::WarnGridClick(int row)
{
    auto dbh = database();
    if (!dbh)
        return;
    try {
        if (ViolationCount(dbh) == 0) {
            // The hook is optional; the dialog closes with or without it.
            if (setWarnButtonVisible)
                setWarnButtonVisible(false);
            close();
            return;
        }
        // A row outside rows_ acknowledges nothing, but the refresh below still runs.
        if (row >= 0 && row < rows_.size()) {
            try {
                AcknowledgeViolations(dbh, rows_.at(row).objRef);
            } catch (const std::exception &e) {
                // The count below is taken all the same; the dispatcher clicks again.
                logError(QStringLiteral("WarnGridClick: ") + QString::fromLocal8Bit(e.what()));
            }
        }
        // No null check is needed here: database() gave a handle, which it does only when
        // WorkStDataModule exists.
        WorkStDataModule->ObjModeTbl.refresh();
        // Must follow the acknowledgement, so that the stored value already reflects it.
        WorkStDataModule->SeenViolations = UnacknowledgedViolations(dbh);
    } catch (const std::exception &e) {
        logError(QStringLiteral("WarnGridClick: ") + QString::fromLocal8Bit(e.what()));
    }
    // Runs after a logged failure too, so the grid shows what the database holds now.
    RefreshWarnList();
}

// ---- TSheduleForm --------------------------------------------------------------------------------

TSheduleForm::TSheduleForm(QWidget *parent) : QDialog(parent), model_(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("SheduleForm"));
    setWindowTitle(QStringLiteral("Ожидаемое время охраны"));
    setWindowModality(Qt::ApplicationModal);
    auto *v = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    DayMinusBtn = new QPushButton(QStringLiteral("<"));
    DayMinusBtn->setObjectName(QStringLiteral("DayMinusBtn"));
    DayMinusBtn->setToolTip(QStringLiteral("Предыдущий день недели"));
    DayLabel = new QLabel;
    DayLabel->setObjectName(QStringLiteral("DayLabel"));
    DayPlusBtn = new QPushButton(QStringLiteral(">"));
    DayPlusBtn->setObjectName(QStringLiteral("DayPlusBtn"));
    DayPlusBtn->setToolTip(QStringLiteral("Следующий день недели"));
    SortLabel = new QLabel;
    SortLabel->setObjectName(QStringLiteral("SortLabel"));
    head->addWidget(DayMinusBtn);
    head->addWidget(DayLabel, 1, Qt::AlignCenter);
    head->addWidget(DayPlusBtn);
    head->addWidget(SortLabel);
    v->addLayout(head);
    SheduleGrid = new QTableView;
    SheduleGrid->setObjectName(QStringLiteral("SheduleGrid"));
    SheduleGrid->setModel(model_);
    SheduleGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SheduleGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SheduleGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SheduleGrid->verticalHeader()->hide();
    SheduleGrid->horizontalHeader()->setSectionsClickable(true);
    v->addWidget(SheduleGrid, 1);
    connect(DayMinusBtn, &QPushButton::clicked, this, &TSheduleForm::DayMinusBtnClick);
    connect(DayPlusBtn, &QPushButton::clicked, this, &TSheduleForm::DayPlusBtnClick);
    connect(SheduleGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TSheduleForm::SheduleGridTitleBtnClick);
    resize(560, 600);
}

// Starts each showing afresh: today's weekday, order by object, first row selected.
// ScheduleWeekday() converts from Qt's numbering, where Monday is 1.
void TSheduleForm::FormShow()
{
    day_ = ScheduleWeekday(sys::Clock::today().dayOfWeek());
    ShowScheduleDay(day_);
    order_ = ScheduleOrder::ObjRef;
    SortLabel->setText(ScheduleOrderLabel(order_));
    reopen();
}

// Changes only the label; the caller sets day_ and reloads the grid.
void TSheduleForm::ShowScheduleDay(int day)
{
    DayLabel->setText(ScheduleDayName(day));
    QPalette p = DayLabel->palette();
    // Red marks the two ends of the numbering, 1 and 7, so the argument must be a converted day,
    // not Qt's own number.
    p.setColor(QPalette::WindowText, day == 1 || day == 7 ? QColor(255, 0, 0) : QColor(0, 0, 0));
    DayLabel->setPalette(p);
}

// Returns the object number stored in the first cell of the current row, or 0 when no row is
// current.
int TSheduleForm::currentObject() const
{
    const int row = SheduleGrid->currentIndex().row();
    return row >= 0 ? model_->index(row, 0).data(Qt::UserRole).toInt() : 0;
}

void TSheduleForm::DayMinusBtnClick()
{
    // Wraps around the week: 5 becomes 4, and 1 becomes 7.
    day_ = day_ <= 1 ? 7 : day_ - 1;
    ShowScheduleDay(day_);
    // A change of day drops the chosen sort order and returns to the order by object.
    order_ = ScheduleOrder::ObjRef;
    // The argument is evaluated before reopen() clears the model, so the object selected on the
    // old day can be found again on the new one.
    reopen(currentObject());
    SortLabel->setText(ScheduleOrderLabel(order_));
    SheduleGrid->setFocus();
}

void TSheduleForm::DayPlusBtnClick()
{
    // Wraps the other way: 7 becomes 1.
    day_ = day_ >= 7 ? 1 : day_ + 1;
    ShowScheduleDay(day_);
    order_ = ScheduleOrder::ObjRef;
    reopen(currentObject());
    SortLabel->setText(ScheduleOrderLabel(order_));
    SheduleGrid->setFocus();
}

void TSheduleForm::SheduleGridTitleBtnClick(int column)
{
    if (column < 1 || column > 5)
        return; // "ПН" keeps the order
    // Columns 1 to 5 map to enum values 0 to 4, so column 2 gives value 1. ScheduleOrder must
    // therefore list its values in the order of these columns.
    order_ = static_cast<ScheduleOrder>(column - 1);
    SortLabel->setText(ScheduleOrderLabel(order_));
    reopen(currentObject());
}

// Reloads the grid for day_ and order_ and selects the row of objRef, or the first row if that
// object is not listed.
void TSheduleForm::reopen(int objRef)
{
    model_->clear();
    // clear() removes the headers as well. Setting them before the database check leaves an empty
    // grid with titles when there is no database or the query fails.
    model_->setHorizontalHeaderLabels({QStringLiteral("ПН"), QStringLiteral("Объект"), QStringLiteral("ТС-"),
                                       QStringLiteral("ТС+"), QStringLiteral("ОС-"), QStringLiteral("ОС+")});
    auto dbh = database();
    if (!dbh)
        return;
    try {
        SortQry.setDatabase(dbh);
        PrepareSortQry(SortQry, day_, order_);
        SortQry.open();
    } catch (const std::exception &e) {
        logError(QStringLiteral("SortQry: ") + QString::fromLocal8Bit(e.what()));
        return;
    }
    const auto time = [this](const char *field) {
        // A value such as "08:30:00" is cut to "08:30".
        return SortQry.text(QString::fromLatin1(field)).left(5); // "hh:mm"
    };
    int go = -1;
    for (SortQry.first(); !SortQry.eof(); SortQry.next()) {
        const int obj = SortQry.integer(QStringLiteral("ObjRef"));
        auto *number = new QStandardItem(QString::number(obj));
        // The number is also stored as an integer, which currentObject() reads back without
        // parsing the displayed text.
        number->setData(obj, Qt::UserRole);
        model_->appendRow({number, new QStandardItem(SortQry.text(QStringLiteral("Name"))),
                           new QStandardItem(time("EarlyOpen1")), new QStandardItem(time("EarlyClose1")),
                           new QStandardItem(time("LateOpen1")), new QStandardItem(time("LateClose1"))});
        // The first match wins if an object has several rows.
        if (obj == objRef && go < 0)
            go = model_->rowCount() - 1;
    }
    if (model_->rowCount() > 0)
        SheduleGrid->setCurrentIndex(model_->index(go >= 0 ? go : 0, 0));
}

} // namespace ws
