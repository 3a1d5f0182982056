#pragma once
// Progress window of the start-up check of the tables.
#include <QDialog>
#include <QLabel>

namespace halvorne
{

class TCheckForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCheckForm(QWidget *parent = nullptr);
    static QString CaptionText(); // "Запуск приложения "Сервер извещений""
    QLabel *Label1, *TableLabel, *AliasLabel; // step text, table, folder
    void SetWork(const QString &table, const QString &alias);
};

} // namespace halvorne
