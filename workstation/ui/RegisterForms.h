#pragma once
// The dialogs of the object register: the zones of a panel (TEventForm), the access-road plan
// (TMapForm), the panel's lock-out schemes (TCntrForm) and one of them enlarged (TFullDislForm), and
// the object's persons with the mark of the one who armed it (TListForm). Each is a window of its
// own that the register keeps and shows again; `Activate` fills it as the window's activation did.
#include "workstation/data/Register.h"

#include <QDialog>
#include <QLabel>
#include <functional>

class QTableWidget;

namespace ws
{

// A picture stretched over its label; a click reports itself.
class PlanPicture : public QLabel
{
    Q_OBJECT
public:
    explicit PlanPicture(const QString &name, QWidget *parent = nullptr);
    // Loads `file`; false (and the picture emptied) when it is missing or no picture.
    bool load(const QString &file);
    const QPixmap &picture() const { return picture_; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rescale();
    QPixmap picture_;
};

class TEventForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEventForm(QWidget *parent = nullptr);
    // The caption "Описание шлейфов ППК <account>" and the panel's zones (code, description).
    void Activate(const TRegister &reg, int objRef, const QString &account);
    QTableWidget *Grid;
};

class TMapForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMapForm(QWidget *parent = nullptr);
    // Loads the plan of object `Tag` from `folder`; the picture is hidden when there is none.
    void Activate(const QString &folder);
    int Tag = 0;
    PlanPicture *Image;
};

class TFullDislForm : public QDialog
{
    Q_OBJECT
public:
    explicit TFullDislForm(QWidget *parent = nullptr);
    void Activate(const QString &file);
    PlanPicture *Image;
};

class TCntrForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCntrForm(QWidget *parent = nullptr);
    // The account is the window's caption, as every caller hands it over. Without a zone row of
    // the account nothing changes; otherwise the caption "Схема блокировки ППК <account>" and the six
    // schemes of the zone row's object. False when nothing changed.
    bool Activate(const TRegister &reg, const QString &folder);
    // A click on a scheme: the picture saved as "zoom.bmp" in `zoomFolder`, then the enlarged view.
    void PlanClick(int which);
    PlanPicture *Plans[6]; // PlanA .. PlanF
    TFullDislForm *FullDisl;
    QString zoomFolder;
    // Shows a window of the dialog (tests replace it to look without showing).
    std::function<void(QDialog &)> showWindow;
};

class TListForm : public QDialog
{
    Q_OBJECT
public:
    explicit TListForm(QWidget *parent = nullptr);
    // "Список представителей по объекту " <name> "": the arming time while the object is armed, and
    // the object's persons with the armer's mark.
    void Activate(TRegister &reg, int objRef);
    // A click on a person's row: that person armed the object.
    void PersonClick(int row);
    QLabel *ArmedLbl, *TimeArmedLbl;
    QTableWidget *Grid;
    // Errors of the mark go here (the register view shows them).
    std::function<void(const QString &)> onError;

private:
    TRegister *reg_ = nullptr;
    int objRef_ = 0;
    std::vector<Person> persons_;
};

} // namespace ws
