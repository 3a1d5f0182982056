/*
 * Edits the GSM settings, shows the latest level of each module on two lines, and charts or
 * empties the recorded levels. The check boxes and the settings object update each other, while
 * setLevel fills the grid from outside. For a chart, VisLevelBtnClick takes module and line from
 * the current cell, reads the samples of the chosen period and hands them to TFormLevel, which
 * converts them with LevelChartValue. Viewing and emptying are both barred while recording is on.
 */
#include "server/console/GsmPage.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "server/data/ErrorLog.h"
#include "server/data/ServerSettings.h"
#include "server/intake/ConsoleFrames.h"
#include "server/intake/NetDataModule.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace halvorne
{

TGsmPage *GsmPage = nullptr;

TGsmPage::TGsmPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GsmPage"));
    auto *layout = new QVBoxLayout(this);
    // The boxes edit the settings object and follow it.
    ServerSettings &s = Settings();
    // Makes one box tied both ways to a setting. The name is both the object name and the key
    // compared with the changed signal, so it must match what the settings object sends; its
    // pointer is kept by the handler, so it has to be a literal.
    auto box = [this, layout, &s](const char *name, const QString &caption,
                                  bool (ServerSettings::*get)() const, void (ServerSettings::*set)(bool)) {
        auto *b = new QCheckBox(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setChecked((s.*get)());
        layout->addWidget(b);
        // With the settings object as context, the connection ends when either side is destroyed.
        connect(b, &QCheckBox::toggled, &s, [&s, set](bool on) { (s.*set)(on); });
        connect(&s, &ServerSettings::changed, b, [b, &s, get, name](const QString &changed) {
            if (changed == QLatin1String(name)) {
                // Without the blocker, setChecked would emit toggled and write the value straight
                // back into the settings.
                const QSignalBlocker quiet(b);
                b->setChecked((s.*get)());
            }
        });
        return b;
    };
    NetFind =
        box("NetFind", QStringLiteral("Поиск сети"), &ServerSettings::netFind, &ServerSettings::setNetFind);
    NetNo = box("NetNo", QStringLiteral("Нет сети"), &ServerSettings::netNo, &ServerSettings::setNetNo);
    NetBad =
        box("NetBad", QStringLiteral("Хуже -80 дБм"), &ServerSettings::netBad, &ServerSettings::setNetBad);
    LevelCheck = box("LevelCheck", QStringLiteral("Вкл. запись уровня"), &ServerSettings::levelRecord,
                     &ServerSettings::setLevelRecord);

    LevelGrid = new QTableWidget(usp::MaxModule, 2, this);
    LevelGrid->setObjectName(QStringLiteral("LevelGrid"));
    LevelGrid->setHorizontalHeaderLabels({QStringLiteral("USP1, dbm"), QStringLiteral("USP2, dbm")});
    QStringList rows;
    for (int m = 1; m <= usp::MaxModule; ++m)
        rows << QStringLiteral("МСП %1").arg(m);
    LevelGrid->setVerticalHeaderLabels(rows);
    LevelGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(LevelGrid, 1);

    // The chart period and the recorded levels.
    const QDate today = sys::Clock::now().date();
    auto *period = new QGridLayout;
    auto dateEdit = [this](const char *name, QDate d) {
        auto *e = new QDateEdit(d, this);
        e->setObjectName(QString::fromLatin1(name));
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        return e;
    };
    auto timeEdit = [this](const char *name, QTime t) {
        auto *e = new QTimeEdit(t, this);
        e->setObjectName(QString::fromLatin1(name));
        e->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return e;
    };
    S_DateL = dateEdit("S_DateL", today);
    S_TimeL = timeEdit("S_TimeL", QTime(0, 0, 0));
    F_DateL = dateEdit("F_DateL", today);
    // Together with the midnight start, the default period covers the whole of today.
    F_TimeL = timeEdit("F_TimeL", QTime(23, 59, 59));
    period->addWidget(new QLabel(QStringLiteral("с"), this), 0, 0);
    period->addWidget(S_DateL, 0, 1);
    period->addWidget(S_TimeL, 0, 2);
    period->addWidget(new QLabel(QStringLiteral("по"), this), 1, 0);
    period->addWidget(F_DateL, 1, 1);
    period->addWidget(F_TimeL, 1, 2);
    layout->addLayout(period);
    auto *buttons = new QHBoxLayout;
    const QString hint = QStringLiteral("Просмотр уровня сигнала в каналe GSM ");
    VisLevelBtn = new QPushButton(QStringLiteral("Просмотр записей"), this);
    VisLevelBtn->setObjectName(QStringLiteral("VisLevelBtn"));
    VisLevelBtn->setToolTip(hint);
    DelLevelBtn = new QPushButton(QStringLiteral("Удалить записи"), this);
    DelLevelBtn->setObjectName(QStringLiteral("DelLevelBtn"));
    DelLevelBtn->setToolTip(hint);
    buttons->addWidget(VisLevelBtn);
    buttons->addWidget(DelLevelBtn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(VisLevelBtn, &QPushButton::clicked, this, [this] { VisLevelBtnClick(); });
    connect(DelLevelBtn, &QPushButton::clicked, this, &TGsmPage::DelLevelBtnClick);
    // No viewing or emptying while levels are recorded.
    connect(&s, &ServerSettings::changed, this, [this](const QString &changed) {
        if (changed == QLatin1String("LevelCheck"))
            followRecording();
    });
    // The blocker above silences toggled when the settings change the box, so the changed signal
    // is needed as well. On a user's click the box's own handler was connected first, so the
    // setting is already new when followRecording reads it.
    connect(LevelCheck, &QCheckBox::toggled, this, [this] { followRecording(); });
    followRecording();
}

void TGsmPage::setLevel(int module, int line, const QString &text)
{
    if (module < 1 || module > usp::MaxModule || line < 1 || line > 2)
        return;
    QTableWidgetItem *item = LevelGrid->item(module - 1, line - 1);
    if (!item) {
        item = new QTableWidgetItem;
        LevelGrid->setItem(module - 1, line - 1, item);
    }
    item->setText(text);
}

QString TGsmPage::level(int module, int line) const
{
    if (module < 1 || module > usp::MaxModule || line < 1 || line > 2)
        return QString();
    const QTableWidgetItem *item = LevelGrid->item(module - 1, line - 1);
    // A cell that has had no level yet has no item and reads as empty, just like a number out of
    // range.
    return item ? item->text() : QString();
}

void TGsmPage::followRecording()
{
    const bool recording = Settings().levelRecord();
    VisLevelBtn->setEnabled(!recording);
    DelLevelBtn->setEnabled(!recording);
}

// Returns the opened window, or null when recording is on, the reading fails or the period holds
// no samples.
QDialog *TGsmPage::VisLevelBtnClick()
{
    // Repeated here because a direct call does not pass through the disabled button.
    if (Settings().levelRecord())
        return nullptr;
    // The current cell: its row is the module, its column the line.
    const QModelIndex cell = LevelGrid->currentIndex();
    const int module = cell.isValid() ? cell.row() + 1 : 1;
    const int line = cell.isValid() ? cell.column() + 1 : 1;
    const QString title = QStringLiteral("Com%1  МСП %2").arg(line).arg(module);
    QList<TFormLevel::Sample> samples;
    try {
        // Thrown so that a missing connection ends in the same error box as a failed query.
        if (!net_ || !net_->LocNetDB)
            throw std::runtime_error("нет соединения с таблицами LocalNetDB");
        // Both ends of the period are included, and rowid settles the order of samples with equal
        // times. A start later than the end matches no rows and leads to the "no data" box.
        db::Query q(
            net_->LocNetDB,
            QStringLiteral("select \"DateTime\", \"Level\" from \"LevelGSM\" where \"NetAdr\" = :PNA and "
                           "\"DateTime\" >= :P1 and \"DateTime\" <= :P2 and \"ComPort\" = :P3 "
                           "order by \"DateTime\", rowid"));
        q.setParam(QStringLiteral("PNA"), module);
        q.setParam(QStringLiteral("P1"), db::isoDateTime(QDateTime(S_DateL->date(), S_TimeL->time())));
        q.setParam(QStringLiteral("P2"), db::isoDateTime(QDateTime(F_DateL->date(), F_TimeL->time())));
        q.setParam(QStringLiteral("P3"), line);
        q.open();
        for (q.first(); !q.eof(); q.next())
            samples.append({q.dateTime(QStringLiteral("DateTime")), q.integer(QStringLiteral("Level"))});
    } catch (...) {
        ui::Dialogs::messageBox(title, QStringLiteral("Уровни не прочитаны: ") + CurrentErrorText(),
                                ui::Button::Ok, ui::Icon::Error);
        return nullptr;
    }
    // TFormLevel takes the first and last sample unconditionally, so an empty list must stop here.
    if (samples.isEmpty()) {
        ui::Dialogs::messageBox(title, QStringLiteral("Нет данных."), ui::Button::Ok, ui::Icon::Information);
        return nullptr;
    }
    // The window lives until it is closed; the console runs on meanwhile.
    auto *form = new TFormLevel(line, module, samples, window());
    // The window deletes itself on closing, so the returned pointer is good only until then.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

void TGsmPage::DelLevelBtnClick()
{
    if (Settings().levelRecord() || !net_)
        return;
    db::Table &t = net_->LevelTbl;
    try {
        t.close();
        // The table is emptied under exclusive access, so it is closed first and opened shared
        // again afterwards for normal use.
        t.open(db::OpenMode::Exclusive);
        t.emptyTable();
        t.close();
        t.open(db::OpenMode::Shared);
    } catch (...) {
        const QString why = CurrentErrorText();
        try {
            // The failure can come at any step. A table left closed or exclusive is opened shared
            // again; one that is still shared, as when the first close failed, stays as it is.
            if (!t.isOpen() || t.exclusive()) {
                t.close();
                t.open(db::OpenMode::Shared);
            }
        } catch (...) {
            // This second failure is only logged; the box still gives the reason the records were
            // not deleted.
            LogCurrentError(QStringLiteral("LevelGSM.db не открыта снова"));
        }
        ui::Dialogs::messageBox(QStringLiteral("Уровень GSM"), QStringLiteral("Записи не удалены: ") + why,
                                ui::Button::Ok, ui::Icon::Error);
    }
}

// Reads the byte as two decimal digits, one in each half, and multiplies by -10. A level of 8
// gives -80; 17 is 0x11, so its digits are 1 and 1 and it gives -110.
double LevelChartValue(int level)
{
    constexpr double floor = -130;
    const int hi = (level >> 4) & 0xF, lo = level & 0xF;
    // Zero would otherwise be drawn at the top of the chart, and a number above 255 could pass by
    // its low byte: 264 is 0x108 and would read as -80. A half above 9 is no decimal digit.
    if (level <= 0 || level >= 255 || hi > 9 || lo > 9)
        return floor;
    // Digits above 13 fall below the scale and are held at its bottom: 0x14 gives -140 and becomes
    // -130.
    return std::max(floor, -10.0 * (hi * 10 + lo));
}

// The samples must be non-empty and in time order, since the time axis is taken from the first and
// the last.
TFormLevel::TFormLevel(int line, int module, const QList<Sample> &samples, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormLevel"));
    setWindowTitle(QStringLiteral("Уровень сигнала по каналу GSM"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("Com%1  МСП %2").arg(line).arg(module));
    chart->setTitleBrush(QBrush(Qt::blue));
    chart->legend()->hide();
    series = new QLineSeries;
    series->setObjectName(QStringLiteral("LevelSeries"));
    // Stairs: each level holds until the next sample's time.
    double previous = 0;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const double v = LevelChartValue(samples[i].level);
        const qreal x = qreal(samples[i].time.toMSecsSinceEpoch());
        // Each later sample first repeats the old value at its own time. Levels -80 and then -90
        // give (t1, -80), (t2, -80), (t2, -90), so n samples make 2n-1 points, while values keeps
        // exactly n.
        if (i > 0)
            series->append(x, previous);
        series->append(x, v);
        values.append(v);
        previous = v;
    }
    chart->addSeries(series);
    auto *time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    const QDateTime first = samples.first().time, last = samples.last().time;
    // One sample, or several with the same time, would leave an axis of zero width, so it is
    // stretched to a minute.
    time->setRange(first, last > first ? last : first.addSecs(60));
    chart->addAxis(time, Qt::AlignBottom);
    // An axis can be attached only after both it and the series have been added to the chart.
    series->attachAxis(time);
    auto *level = new QValueAxis;
    // The lower end equals the floor of LevelChartValue, so unusable levels run along the bottom
    // edge. Ticks count up from it in tens.
    level->setRange(-130, 0);
    level->setTickType(QValueAxis::TicksDynamic);
    level->setTickAnchor(-130);
    level->setTickInterval(10);
    level->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(level, Qt::AlignLeft);
    series->attachAxis(level);
    // The view takes ownership of the chart, which in turn owns the series and the axes, so all of
    // them go with the window.
    LevelChart = new QChartView(chart, this);
    LevelChart->setObjectName(QStringLiteral("LevelChart"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LevelChart);
    resize(720, 420);
}

QString TFormLevel::title() const
{
    return LevelChart->chart()->title();
}

void TGsmPage::setTransport(TNetDataModule *net)
{
    net_ = net;
}

TNetDataModule *TGsmPage::transport() const
{
    return net_;
}

TGsmPage *AttachGsmPage(QWidget *sheet)
{
    // A second call returns the existing page, whatever the sheet; with neither sheet nor page the
    // result is null.
    if (!sheet || GsmPage)
        return GsmPage;
    GsmPage = new TGsmPage;
    // The sheet needs a layout beforehand and becomes the page's parent.
    sheet->layout()->addWidget(GsmPage);
    // Resets the global when the sheet deletes the page, so that it can be attached again.
    QObject::connect(GsmPage, &QObject::destroyed, [] { GsmPage = nullptr; });
    return GsmPage;
}

} // namespace halvorne
