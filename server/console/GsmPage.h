#pragma once
// The GSM page of the server's console: the three event boxes and the level recording box (they
// edit the settings object), the level grid of the modules of both console-interface lines (filled
// through the status view, server/data/StatusView.h) and the transceivers heard since the start.
// None of the boxes is stored; all are off at start.
#include <QCheckBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QWidget>

namespace halvorne
{

class TGsmPage : public QWidget
{
    Q_OBJECT
public:
    explicit TGsmPage(QWidget *parent = nullptr);

    QCheckBox *NetFind;    // "Поиск сети": event on level 255
    QCheckBox *NetNo;      // "Нет сети": event on level 0
    QCheckBox *NetBad;     // "Хуже -80 дБм": event on levels 9..254
    QCheckBox *LevelCheck; // "Вкл. запись уровня": a LevelGSM.db row per level report
    // Rows "МСП 1".."МСП 15" (module address), columns "USP1, dbm" and "USP2, dbm" (line number).
    QTableWidget *LevelGrid;
    // The transceivers heard since the start (the model is TPblNet's TrTbl).
    QTableView *DBGrid13;

    // The level text of a module on line 1 or 2 (empty text empties the cell); out-of-range indexes
    // are ignored.
    void setLevel(int module, int line, const QString &text);
    QString level(int module, int line) const;
};

extern TGsmPage *GsmPage;

// Adds the page to the main window's pages (once); `transceivers` is shown in DBGrid13.
void AttachGsmPage(QWidget *sheet, QAbstractItemModel *transceivers = nullptr);

} // namespace halvorne
