#pragma once
#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace halvorne
{

// A captioned group of radio buttons with an item index, like the original radio group control.
class RadioGroup : public QWidget
{
    Q_OBJECT
public:
    RadioGroup(const QString &caption, const QStringList &items, QWidget *parent = nullptr);
    int itemIndex() const;
    void setItemIndex(int index); // -1 clears the choice
    int count() const;

signals:
    void clicked(int index);

private:
    QButtonGroup *group_;
};

} // namespace halvorne
