/*
 * Builds two reports behind buttons: a protocol of one object over a period, and an arming table.
 * Edits in the controls flow through signals into protocol_, and the print handler builds its
 * query from a copy of that struct. The arming table has a single worker, armingRun, shared by the
 * button and the timer; whether O_Btn is enabled tells it to show boxes and a preview or to work
 * silently. The timer path runs from TimerAckMRCTimer through nightly_.tick() to the callback
 * given in the constructor.
 */
#include "workstation/ui/Reports.h"

#include "platform/db/Database.h"
#include "platform/report/Report.h"
#include "platform/sys/Clock.h"
#include "workstation/data/ArmingTable.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/SpyProtocol.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace ws
{

TReports::TReports(Hooks hooks, QObject *parent, const QString &registryFile)
    : QObject(parent), O_Btn(new QPushButton(QStringLiteral("С/П"))),
      protocolBudget(SpyCollection::DefaultBudget), hooks_(std::move(hooks)),
      nightly_([this](const QDate &day) { nightly(day); }, registryFile)
{
    O_Btn->setObjectName(QStringLiteral("O_Btn"));
    O_Btn->setToolTip(QStringLiteral("Табель постановки/снятия"));
    connect(O_Btn, &QPushButton::clicked, this, &TReports::O_BtnClick);
    // The dates of ProtocolSettings start out null. Today in both, with the default times 00:00
    // and 23:59, makes the current day the first period offered.
    const QDate today = sys::Clock::today();
    protocol_.begDate = today;
    protocol_.endDate = today;
}

TReports::~TReports()
{
    // The button belongs to the window it was placed in; one never placed goes with this object.
    if (!O_Btn->parent())
        delete O_Btn;
}

void TReports::addProtocolControls(QFormLayout *form)
{
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    LogoGroup = new QGroupBox(QStringLiteral("  Отчет по объекту   "));
    LogoGroup->setObjectName(QStringLiteral("LogoGroup"));
    LogoButtons = new QButtonGroup(LogoGroup);
    auto *lv = new QGridLayout(LogoGroup);
    const QStringList items = SpyKindItems();
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i]);
        b->setObjectName(QStringLiteral("LogoGroup%1").arg(i));
        LogoButtons->addButton(b, i);
        // Fills columns of three from top to bottom: item 4 lands in row 1, column 1.
        lv->addWidget(b, i % 3, i / 3);
    }
    // idClicked reports user clicks, not setChecked(), so showing the settings never comes back
    // through this connection.
    connect(LogoButtons, &QButtonGroup::idClicked, this, [this](int id) { protocol_.kind = id; });
    auto time = [](const char *name) {
        auto *t = new QTimeEdit;
        t->setObjectName(QString::fromLatin1(name));
        t->setDisplayFormat(QStringLiteral("hh:mm"));
        return t;
    };
    auto date = [](const char *name) {
        auto *d = new QDateEdit;
        d->setObjectName(QString::fromLatin1(name));
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        return d;
    };
    SelBegT = time("SelBegT");
    SelBegDT = date("SelBegDT");
    SelEndT = time("SelEndT");
    SelEndDT = date("SelEndDT");
    PrinBtn = new QPushButton(QStringLiteral("Отчет"));
    PrinBtn->setObjectName(QStringLiteral("PrinBtn"));
    PrinBtn->setToolTip(QStringLiteral("Печать протокола"));
    grid->addWidget(LogoGroup, 0, 0, 2, 1);
    grid->addWidget(SelBegT, 0, 1);
    grid->addWidget(SelBegDT, 0, 2);
    grid->addWidget(SelEndT, 1, 1);
    grid->addWidget(SelEndDT, 1, 2);
    grid->addWidget(PrinBtn, 0, 3, 2, 1);
    form->addRow(box);
    // Fills the editors before their change signals are connected, so the first display cannot
    // write into protocol_.
    showProtocolSettings();
    connect(SelBegT, &QTimeEdit::timeChanged, this, [this](QTime t) { protocol_.begTime = t; });
    connect(SelEndT, &QTimeEdit::timeChanged, this, [this](QTime t) { protocol_.endTime = t; });
    connect(SelBegDT, &QDateEdit::dateChanged, this, [this](QDate d) { protocol_.begDate = d; });
    connect(SelEndDT, &QDateEdit::dateChanged, this, [this](QDate d) { protocol_.endDate = d; });
    connect(PrinBtn, &QPushButton::clicked, this, &TReports::PrinBtnClick);
}

void TReports::showProtocolSettings()
{
    // The controls exist only after addProtocolControls(); until then the settings can change with
    // nothing to show them in.
    if (!LogoGroup)
        return;
    const ProtocolSettings s = protocol_; // the signals below write back what they show
    // A kind without a button of that id leaves the checked button as it was.
    if (QAbstractButton *b = LogoButtons->button(s.kind))
        b->setChecked(true);
    SelBegT->setTime(s.begTime);
    SelBegDT->setDate(s.begDate);
    SelEndT->setTime(s.endTime);
    SelEndDT->setDate(s.endDate);
    // An editor limits a date to its own range and signals the limited value; this puts back
    // exactly what was asked for.
    protocol_ = s;
}

void TReports::logError(const QString &where, const std::exception &e)
{
    // The hook is optional, and without it the message is dropped. The result reads like
    // "PrinBtnClick: reason".
    if (hooks_.logError)
        hooks_.logError(where + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
}

void TReports::PrinBtnClick()
{
    // One copy serves the question, the query and the report, so they agree on the period even if
    // protocol_ changes while a box is open.
    const ProtocolSettings s = protocol_;
    SpyQuery query;
    query.kind = s.kind;
    query.start = QDateTime(s.begDate, s.begTime);
    query.end = QDateTime(s.endDate, s.endTime);
    // 1. The question.
    if (Box(SpyConfirmCaption(), SpyConfirmText(query.start, query.end), ui::Button::Yes | ui::Button::No,
            ui::Icon::Question) != ui::Button::Yes)
        return;
    // 4. The object.
    bool confirmed = false;
    const QString answer =
        ui::Dialogs::inputBox(QStringLiteral("Номер объекта"), QStringLiteral("Введите номер объекта:"),
                              QStringLiteral("1000"), &confirmed);
    // The parser gets both the text and the confirmation flag and alone decides whether they name
    // an object. If not, its error text is shown and the database is not touched.
    const SpyObjectAnswer object = ParseSpyObjectAnswer(answer, confirmed);
    if (!object.ok) {
        Box(QStringLiteral("Ошибка"), object.error, ui::Button::Ok, ui::Icon::Error);
        return;
    }
    query.object = object.object;
    // Equal start and end pass. A start of 10:00 with an end of 09:59 on the same day is refused.
    if (query.end < query.start) {
        Box(SpyConfirmCaption(), SpyBadPeriodText(), ui::Button::Ok, ui::Icon::Warning);
        return;
    }
    // 2, 5-10. The rows, then the report; every box after the transaction.
    QList<QVariantMap> rows;
    // Rows and flag are carried out of the try block in outer variables, because run is destroyed
    // at its end and the boxes must come after that.
    bool budget = false;
    try {
        SpyCollection run(hooks_.database());
        const SpyCollection::Result r =
            run.collect(query, hooks_.logsFolder ? hooks_.logsFolder() : QString(), protocolBudget);
        budget = r.budgetExceeded;
        rows = run.rows();
    } catch (const std::exception &e) {
        logError(QStringLiteral("PrinBtnClick"), e);
        Box(SpyConfirmCaption(), QString::fromLocal8Bit(e.what()), ui::Button::Ok, ui::Icon::Error);
        return;
    }
    // Exceeding the budget is a warning, not a failure: the preview still follows with the rows
    // that were collected.
    if (budget)
        Box(SpyBudgetCaption(), SpyBudgetText(), ui::Button::Ok, ui::Icon::Warning);
    report::preview(SpyReport(query, rows, sys::Clock::now()), hooks_.window);
}

void TReports::O_BtnClick()
{
    armingRun(sys::Clock::today());
}

// Updates the tables for the given day, then previews them if the button was enabled on entry.
// Failures of the update are logged in both modes but shown in a box only in the interactive one.
void TReports::armingRun(const QDate &day)
{
    const bool show = O_Btn->isEnabled();
    std::shared_ptr<db::Database> database = hooks_.database();
    try {
        UpdateArmingTables(*database, day);
    } catch (const std::exception &e) {
        logError(QStringLiteral("O_BtnClick"), e);
        if (show)
            Box(QStringLiteral("Табель постановки/снятия"), QString::fromLocal8Bit(e.what()), ui::Button::Ok,
                ui::Icon::Error);
        return;
    }
    // Reads through the same database handle that was just updated.
    if (show)
        report::preview(ClOpReport(*database), hooks_.window);
}

void TReports::nightly(const QDate &day)
{
    // Disabling the button is the signal to armingRun() that nobody should be asked or shown
    // anything; it must come before the call, which reads the state first.
    O_Btn->setEnabled(false);
    armingRun(day);
    O_Btn->setEnabled(true);
    // Qt counts Monday as 1 and Sunday as 7. The day passed in decides, not today, so a run made
    // up later is still judged and named by the day it stands for.
    if (day.dayOfWeek() != 7)
        return;
    const QString folder = hooks_.logsFolder ? hooks_.logsFolder() : QString();
    try {
        // mkpath() also succeeds when the folder already exists. A missing folder and a failed
        // write both become exceptions, so the single catch below logs either.
        if (folder.isEmpty() || !QDir().mkpath(folder))
            throw std::runtime_error("no logs folder");
        const QString path = QDir(folder).filePath(ArmingFileName(day));
        if (!ClOpReport(*hooks_.database()).savePdf(path))
            throw std::runtime_error(("cannot write " + path).toStdString());
    } catch (const std::exception &e) {
        logError(QStringLiteral("TimerAckMRCTimer"), e);
    }
}

// Passes on the day that tick() returns. An exception is logged and turned into an empty result,
// so it does not escape into the timer's event handling.
std::optional<QDate> TReports::TimerAckMRCTimer()
{
    try {
        return nightly_.tick();
    } catch (const std::exception &e) {
        logError(QStringLiteral("TimerAckMRCTimer"), e);
        return std::nullopt;
    }
}

} // namespace ws
