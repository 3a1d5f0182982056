/*
 * Windows that show register data: zone descriptions, plan pictures, blocking schemes and an
 * object's representatives. Each is built empty and filled by Activate, which may be called again
 * to refill it. PlanPicture is the common picture part; it keeps the loaded original and derives
 * the shown pixmap from it. In the scheme window a clicked picture passes to the enlarged view
 * through a bitmap file. The list of representatives also writes: a click marks a person in the
 * register and reads everything back.
 */
#include "workstation/ui/RegisterForms.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ws
{

namespace
{

QTableWidget *readOnlyGrid(const QString &name, const QStringList &titles)
{
    auto *g = new QTableWidget(0, int(titles.size()));
    g->setObjectName(name);
    g->setHorizontalHeaderLabels(titles);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// The row must already exist, so callers set the row count first. The table owns the items and
// deletes the one it replaces, so refilling does not leak.
void setRow(QTableWidget *g, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c)
        g->setItem(row, c, new QTableWidgetItem(cells.at(c)));
}

} // namespace

// ---- PlanPicture ---------------------------------------------------------------------------------

PlanPicture::PlanPicture(const QString &name, QWidget *parent) : QLabel(parent)
{
    setObjectName(name);
    // A label with a pixmap otherwise takes the pixmap's size as its minimum, and the window could
    // grow but not shrink again.
    setMinimumSize(40, 40);
    setAlignment(Qt::AlignCenter);
}

bool PlanPicture::load(const QString &file)
{
    // Dropped first, so a missing or unreadable file leaves the picture empty instead of showing
    // the previous plan.
    picture_ = QPixmap();
    if (!file.isEmpty() && QFileInfo(file).isFile())
        picture_.load(file);
    rescale();
    return !picture_.isNull();
}

void PlanPicture::rescale()
{
    // Scales from the original, not from the pixmap on show, so repeated resizing does not add up
    // losses. The picture fills the label and its proportions are not kept.
    setPixmap(picture_.isNull() ? QPixmap()
                                : picture_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void PlanPicture::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    rescale();
}

void PlanPicture::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

// ---- TEventForm ----------------------------------------------------------------------------------

TEventForm::TEventForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EventForm"));
    setWindowTitle(QStringLiteral("Описание шлейфов сигнализации"));
    resize(520, 360);
    auto *v = new QVBoxLayout(this);
    Grid =
        readOnlyGrid(QStringLiteral("EventGrid"), {QStringLiteral("Код отчета"), QStringLiteral("Описание")});
    v->addWidget(Grid);
}

void TEventForm::Activate(const TRegister &reg, int objRef, const QString &account)
{
    setWindowTitle(QStringLiteral("Описание шлейфов ППК ") + account);
    const std::vector<ZoneRow> zones = reg.Zones(objRef, account);
    Grid->setRowCount(int(zones.size()));
    for (size_t i = 0; i < zones.size(); ++i)
        setRow(Grid, int(i), {zones[i].event, zones[i].name});
}

// ---- TMapForm ------------------------------------------------------------------------------------

TMapForm::TMapForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MapForm"));
    setWindowTitle(QStringLiteral("План подъезда"));
    resize(640, 480);
    auto *v = new QVBoxLayout(this);
    Image = new PlanPicture(QStringLiteral("Image1"));
    v->addWidget(Image);
}

void TMapForm::Activate(const QString &folder)
{
    // A plan that cannot be loaded hides the picture, and the window stays blank.
    Image->setVisible(Image->load(TRegister::PlanFile(folder, Tag)));
}

// ---- TFullDislForm -------------------------------------------------------------------------------

TFullDislForm::TFullDislForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FullDislForm"));
    resize(800, 600);
    auto *v = new QVBoxLayout(this);
    Image = new PlanPicture(QStringLiteral("Image1"));
    v->addWidget(Image);
}

void TFullDislForm::Activate(const QString &file)
{
    Image->load(file);
}

// ---- TCntrForm -----------------------------------------------------------------------------------

TCntrForm::TCntrForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CntrForm"));
    resize(760, 520);
    auto *g = new QGridLayout(this);
    for (int i = 0; i < 6; ++i) {
        // Number 4, for example, becomes "PlanE" in row 1, column 1 of a grid three wide. Its
        // number is captured by value below, so a click reports the right picture.
        Plans[i] = new PlanPicture(QStringLiteral("Plan") + QChar(QLatin1Char(char('A' + i))));
        Plans[i]->hide();
        g->addWidget(Plans[i], i / 3, i % 3);
        connect(Plans[i], &PlanPicture::clicked, this, [this, i] { PlanClick(i); });
    }
    FullDisl = new TFullDislForm(this);
    // Shown without exec(), so the scheme window stays usable beside the enlarged picture.
    showWindow = [](QDialog &d) {
        d.show();
        d.raise();
    };
}

bool TCntrForm::Activate(const TRegister &reg, const QString &folder)
{
    // The account comes in through the window title, which must hold nothing else. Success
    // replaces it with a longer caption, so the caller sets the bare account again before the next
    // call.
    const QString account = windowTitle();
    const int objRef = reg.ObjectOfAccount(account);
    if (objRef == 0)
        return false; // no zone row of the account: the window keeps what it showed
    setWindowTitle(QStringLiteral("Схема блокировки ППК ") + account);
    // The six scheme files differ by the letters a to f. A picture without a loadable file is
    // hidden, so gaps in the series leave gaps in the grid.
    for (int i = 0; i < 6; ++i)
        Plans[i]->setVisible(Plans[i]->load(
            TRegister::SchemeFile(folder, objRef, account, QChar(QLatin1Char(char('a' + i))))));
    return true;
}

void TCntrForm::PlanClick(int which)
{
    if (which < 0 || which > 5 || Plans[which]->picture().isNull())
        return;
    // One fixed file name serves all six pictures, and each click overwrites it. FullDisl loads
    // the file into memory at once, so an enlarged picture already on show does not depend on it.
    const QString zoom = QDir(zoomFolder).filePath(QStringLiteral("zoom.bmp"));
    // A failed write, such as to a read-only folder, ends the click before FullDisl is touched.
    if (!Plans[which]->picture().save(zoom, "BMP"))
        return;
    FullDisl->setWindowTitle(windowTitle());
    FullDisl->Activate(zoom);
    showWindow(*FullDisl);
}

// ---- TListForm -----------------------------------------------------------------------------------

TListForm::TListForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ListForm"));
    setWindowTitle(QStringLiteral("Список "));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(640, 320);
    auto *v = new QVBoxLayout(this);
    auto *h = new QHBoxLayout;
    ArmedLbl = new QLabel(QStringLiteral("Сдан под охрану"));
    ArmedLbl->setObjectName(QStringLiteral("ArmedLbl"));
    TimeArmedLbl = new QLabel;
    TimeArmedLbl->setObjectName(QStringLiteral("TimeArmedLbl"));
    h->addWidget(ArmedLbl);
    h->addWidget(TimeArmedLbl);
    h->addStretch();
    v->addLayout(h);
    Grid = readOnlyGrid(QStringLiteral("ListGrid"),
                        {QStringLiteral("Ставил"), QStringLiteral("Фамилия"), QStringLiteral("Имя"),
                         QStringLiteral("Отчество"), QStringLiteral("Должность")});
    v->addWidget(Grid);
    connect(Grid, &QTableWidget::cellClicked, this, [this](int row, int) { PersonClick(row); });
}

void TListForm::Activate(TRegister &reg, int objRef)
{
    // Kept for PersonClick, so the register must outlive the clicks on this window. The pointer is
    // not owned.
    reg_ = &reg;
    objRef_ = objRef;
    const ArmerInfo a = reg.Armer(objRef);
    setWindowTitle(QStringLiteral("Список представителей по объекту \" ") + a.name + QStringLiteral(" \""));
    ArmedLbl->setVisible(a.armed);
    TimeArmedLbl->setVisible(a.armed);
    // An armed object without a valid time keeps the label visible but empty.
    TimeArmedLbl->setText(a.armed && a.timeArmed.isValid()
                              ? a.timeArmed.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                              : QString());
    // The order must stay that of the grid rows, because PersonClick uses the row number as an
    // index into this list.
    persons_ = reg.Persons(objRef);
    Grid->setRowCount(int(persons_.size()));
    for (size_t i = 0; i < persons_.size(); ++i) {
        const Person &p = persons_[i];
        setRow(Grid, int(i), {p.armed ? QStringLiteral("✓") : QString(), p.Name1, p.Name2, p.Name3, p.Post});
    }
}

void TListForm::PersonClick(int row)
{
    if (!reg_ || row < 0 || row >= int(persons_.size()))
        return;
    // An exception must not escape into Qt's signal delivery, which does not support it; the text
    // goes to onError when one is set.
    try {
        reg_->MarkArmer(objRef_, persons_[size_t(row)].customerId);
    } catch (const std::exception &e) {
        if (onError)
            onError(QString::fromLocal8Bit(e.what()));
    }
    // Read back even after a failed write, so the ticks show what the register holds and not what
    // was clicked.
    Activate(*reg_, objRef_);
    // Puts the highlight on the clicked row after the refill. Selecting by code does not emit
    // cellClicked, so this does not mark the person again.
    Grid->selectRow(row);
}

} // namespace ws
