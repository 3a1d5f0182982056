#include "server/console/GsmPage.h"

#include "server/data/ServerSettings.h"
#include "server/intake/ConsoleFrames.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace halvorne
{

TGsmPage *GsmPage = nullptr;

TGsmPage::TGsmPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GsmPage"));
    auto *layout = new QVBoxLayout(this);
    // The boxes edit the settings object and follow it.
    ServerSettings &s = Settings();
    auto box = [this, layout, &s](const char *name, const QString &caption,
                                  bool (ServerSettings::*get)() const, void (ServerSettings::*set)(bool)) {
        auto *b = new QCheckBox(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setChecked((s.*get)());
        layout->addWidget(b);
        connect(b, &QCheckBox::toggled, &s, [&s, set](bool on) { (s.*set)(on); });
        connect(&s, &ServerSettings::changed, b, [b, &s, get, name](const QString &changed) {
            if (changed == QLatin1String(name)) {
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

    DBGrid13 = new QTableView(this);
    DBGrid13->setObjectName(QStringLiteral("DBGrid13"));
    DBGrid13->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(DBGrid13, 1);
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
    return item ? item->text() : QString();
}

void AttachGsmPage(QWidget *sheet, QAbstractItemModel *transceivers)
{
    if (!sheet || GsmPage)
        return;
    GsmPage = new TGsmPage;
    if (transceivers)
        GsmPage->DBGrid13->setModel(transceivers);
    sheet->layout()->addWidget(GsmPage);
    QObject::connect(GsmPage, &QObject::destroyed, [] { GsmPage = nullptr; });
}

} // namespace halvorne
