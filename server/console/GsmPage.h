#pragma once
// The GSM page of the server's console: the three event boxes and the level recording box (they
// edit the settings object), the level grid of the modules of both console-interface lines (filled
// through the status view, server/data/StatusView.h), the recorded levels of one module over a
// period as a chart (TFormLevel) and the emptying of the recorded levels. None of the boxes is
// stored; all are off at start.
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLineSeries;
QT_END_NAMESPACE

namespace halvorne
{

class TNetDataModule;

class TGsmPage : public QWidget
{
    Q_OBJECT
public:
    explicit TGsmPage(QWidget *parent = nullptr);

    // The transport module whose LevelGSM.db the chart reads and the emptying empties (handed by the
    // server once the module is made; without it the chart finds no table and nothing is emptied).
    void setTransport(TNetDataModule *net);
    TNetDataModule *transport() const;

    QCheckBox *NetFind;    // "Поиск сети": event on level 255
    QCheckBox *NetNo;      // "Нет сети": event on level 0
    QCheckBox *NetBad;     // "Хуже -80 дБм": event on levels 9..254
    QCheckBox *LevelCheck; // "Вкл. запись уровня": a LevelGSM.db row per level report
    // Rows "МСП 1".."МСП 15" (module address), columns "USP1, dbm" and "USP2, dbm" (line number).
    QTableWidget *LevelGrid;

    // The level text of a module on line 1 or 2 (empty text empties the cell); out-of-range indexes
    // are ignored.
    void setLevel(int module, int line, const QString &text);
    QString level(int module, int line) const;

    // The period of the chart: start date and time, end date and time (dates today at start).
    QDateEdit *S_DateL, *F_DateL;
    QTimeEdit *S_TimeL, *F_TimeL;
    // "Просмотр записей" and "Удалить записи": enabled only while recording is off.
    QPushButton *VisLevelBtn, *DelLevelBtn;

    // The chart of the current cell's module (row = module - 1, column = line - 1) over the period:
    // a window, or the box "Нет данных." when no level was recorded. The window shown (none: no data).
    QDialog *VisLevelBtnClick();
    // Empties LevelGSM.db of the transport module (no question, no message; a failure is shown).
    void DelLevelBtnClick();

private:
    void followRecording();
    QPointer<TNetDataModule> net_;
};

// One recorded level on the chart's value axis, in dBm: the byte holds the level in tens of dBm
// as two BCD digits (0x08 is -80 dBm, 0x11 is -110 dBm); 0 (no network), 255 (searching), a byte
// that is no BCD number and anything below the axis are drawn at its lower end, -130.
double LevelChartValue(int level);

// The window "Уровень сигнала по каналу GSM": a stairs line of the levels of one module in their
// order, the value axis from -130 up in steps of 10, the sample times on the time axis.
class TFormLevel : public QDialog
{
    Q_OBJECT
public:
    struct Sample {
        QDateTime time;
        int level = 0;
    };
    TFormLevel(int line, int module, const QList<Sample> &samples, QWidget *parent = nullptr);

    QChartView *LevelChart;
    QLineSeries *series;
    // The values drawn, one per sample, in order.
    QList<double> values;
    QString title() const;
};

extern TGsmPage *GsmPage;

// Adds the page to the main window's pages (once). The page (none without the sheet).
TGsmPage *AttachGsmPage(QWidget *sheet);

} // namespace halvorne
