#pragma once
// Plan pictures of an object: the access-road plan "<object number>.bmp" and up to six panel plans
// "<object number><panel account><letter>.bmp" (letters a to f), all bitmaps in the plans folder of
// the settings store (Path2Bmp), where the workstations find them too. A missing plan is picked in
// the open-file dialog and moved into the plans folder under its standard name.
#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QString>
#include <array>

namespace halvorne
{

// The letters of the panel plans, in the order they are shown.
inline constexpr std::array<char, 6> PlanLetters{'a', 'b', 'c', 'd', 'e', 'f'};

// The access-road plan's file in `folder`: empty when the folder is blank or the number negative.
QString AccessPlanPath(const QString &folder, int objId);
// The plan `letter` (a to f) of the panel `account` of object `objId`: empty when the folder is
// blank, the number negative, the letter not one of a to f, or the account not 1 to 6 characters of
// digits and A-F (upper case, as the editor stores it). The name is built from nothing else, so the
// file stays inside the folder.
QString PanelPlanPath(const QString &folder, int objId, const QString &account, char letter);

// The picture of a plan file: null when the file is missing or is not a readable BMP bitmap.
QImage LoadPlan(const QString &path);

// Moves the picture `source` to the plan file `target` (a path built above): the source must be a
// readable BMP bitmap; it is copied under a temporary name in the plans folder, the copy takes the
// plan's name only when no file has it (an existing plan is never replaced), and only then is the
// source removed. Anything else leaves both files as they were.
enum class PlanMove { Moved, NotBitmap, TargetExists, Failed };
PlanMove MovePictureIn(const QString &source, const QString &target, QString *error = nullptr);

// The picture of a plan window: drawn scaled into its area keeping its proportions; clicked like a
// button (the panel window enlarges a plan on a click).
class PlanImage : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PlanImage(QWidget *parent = nullptr);
    void setPicture(const QImage &image);
    void clearPicture();
    const QImage &picture() const { return image_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
};

// The window "План подъезда" with the image `Acces`.
class TMapFormSP : public QDialog
{
    Q_OBJECT
public:
    explicit TMapFormSP(QWidget *parent = nullptr);
    // The plans folder and the object whose plan the next activation shows.
    void setPlan(const QString &folder, int objId);
    // Shows the plan, or (missing) hides the image and asks for a picture through `SaveAcess`.
    void FormActivate();

    PlanImage *Acces;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString folder_;
    int objId_ = -1;
};

// The window of a panel's plans with the images `PlanA` to `PlanF`.
class TCntrFormSP : public QDialog
{
    Q_OBJECT
public:
    explicit TCntrFormSP(QWidget *parent = nullptr);
    void setPanel(const QString &folder, int objId, const QString &account);
    // The letters a to f in turn: a plan present is shown; a missing one hides its image and asks for
    // a picture through `SaveCheme`; a cancelled dialog ends the pass (later images stay hidden).
    void FormActivate();
    void PlanAClick();
    void PlanBClick();
    void PlanCClick();
    void PlanDClick();
    void PlanEClick();
    void PlanFClick();

    PlanImage *PlanA, *PlanB, *PlanC, *PlanD, *PlanE, *PlanF;
    std::array<PlanImage *, 6> images() const { return {PlanA, PlanB, PlanC, PlanD, PlanE, PlanF}; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void planClick(int index);
    QString folder_, account_;
    int objId_ = -1;
};

// The enlarged panel plan `FullPlan`, showing the file `FullPlanFileName`.
class TFullDislFormSP : public QDialog
{
    Q_OBJECT
public:
    explicit TFullDislFormSP(QWidget *parent = nullptr);
    void FormActivate();

    PlanImage *FullPlan;

protected:
    void showEvent(QShowEvent *event) override;
};

// The panel plan the enlarged window shows.
extern QString FullPlanFileName;

} // namespace halvorne
