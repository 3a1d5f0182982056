/*
 * Builds a small window whose fixed captions fill the left column, while the two value labels
 * beside them stay empty until SetWork fills them.
 */
#include "server/console/CheckForm.h"

#include <QGridLayout>

namespace halvorne
{

QString TCheckForm::CaptionText()
{
    return QStringLiteral("Запуск приложения \"Сервер извещений\"");
}

TCheckForm::TCheckForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(CaptionText());
    auto *grid = new QGridLayout(this);
    Label1 = new QLabel(QStringLiteral("         Проверка и упаковка рабочих таблиц        "));
    Label1->setObjectName(QStringLiteral("Label1"));
    grid->addWidget(Label1, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("  Таблица:")), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("  База данных:")), 2, 0);
    TableLabel = new QLabel;
    TableLabel->setObjectName(QStringLiteral("TableLbl"));
    AliasLabel = new QLabel;
    AliasLabel->setObjectName(QStringLiteral("AliasLbl"));
    grid->addWidget(TableLabel, 1, 1);
    grid->addWidget(AliasLabel, 2, 1);
}

void TCheckForm::SetWork(const QString &table, const QString &alias)
{
    // setText only schedules a repaint, so while the caller is busy with a long step the new names
    // are drawn once events are processed.
    TableLabel->setText(table);
    AliasLabel->setText(alias);
}

} // namespace halvorne
