/*
 * Finds, shows and imports the BMP plans of an object from one plans folder. File names are built
 * from the object number, account and plan letter and must stay directly in that folder. A dialog
 * receives its object before it is shown; its show event then queues FormActivate, which loads the
 * plans and, for a missing one, asks for a picture and moves it in. Clicking a small plan puts its
 * path into the shared FullPlanFileName and opens the full-size dialog, which reads the path when
 * it activates.
 */
#include "server/console/PlanForms.h"
#include "server/console/ConsoleWidgets.h"

#include "platform/ui/Dialogs.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace halvorne
{

// Holds one path at a time: planClick writes it before opening the full-size dialog, and that
// dialog reads it later from the event loop.
QString FullPlanFileName;

namespace
{

// The file `name` inside `folder`; empty unless it lands directly in that folder.
QString insideFolder(const QString &folder, const QString &name)
{
    if (folder.trimmed().isEmpty())
        return QString();
    const QDir dir(QDir::cleanPath(folder));
    const QString path = QDir::cleanPath(dir.filePath(name));
    // absolutePath() gives the parent of a path, so the dummy leaf "/x" makes both sides
    // comparable. With folder "/plans", "12.bmp" has the parent "/plans" and passes, while
    // "../12.bmp" cleans to "/12.bmp" with the parent "/" and gives an empty string.
    if (QFileInfo(path).absolutePath() != QFileInfo(dir.absolutePath() + QStringLiteral("/x")).absolutePath())
        return QString();
    return path;
}

bool validLetter(char letter)
{
    return letter >= 'a' && letter <= 'f';
}

QString nativeError()
{
    // errno must be read right after the failed call, since a later library call may overwrite it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Gives the finished copy `temp` the name `target` only when nothing has that name: a hard link fails
// when the name is taken. A folder whose file system has no hard links takes a rename after a check.
PlanMove publish(const QString &temp, const QString &target, QString *error)
{
    const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(target);
    // link() tests and takes the name in one step, so an existing plan cannot be overwritten. On
    // success the temporary name still exists beside the target; the caller's QTemporaryFile
    // removes it, and the data lives on under the target name.
    if (::link(from.constData(), to.constData()) == 0)
        return PlanMove::Moved;
    if (errno == EEXIST)
        return PlanMove::TargetExists;
    // These codes mean that hard links are not supported here and lead to the rename below.
    // Another code, such as a full disk or denied access, is a real failure and is reported.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        if (error)
            *error = nativeError();
        return PlanMove::Failed;
    }
    if (QFileInfo::exists(target))
        return PlanMove::TargetExists;
    if (QFile::rename(temp, target))
        return PlanMove::Moved;
    if (error)
        *error = QStringLiteral("не удалось переименовать \"%1\"").arg(temp);
    // QFile::rename does not replace an existing file. Looking again tells a name taken since the
    // check above from a rename that failed for another reason.
    return QFileInfo::exists(target) ? PlanMove::TargetExists : PlanMove::Failed;
}

QString pictureFilter(bool withAllFiles)
{
    return withAllFiles ? QStringLiteral("Рисунки BMP (*.bmp)") : QStringLiteral("Рисунки (*.bmp)");
}

// Shows `path` in `image`, or hides the image when the plan is missing or not a bitmap. True when
// shown; `present` tells whether a file of that name exists.
bool showPlan(PlanImage *image, const QString &path, bool *present = nullptr)
{
    // A false result has two causes, and `present` separates them: a missing file may be asked
    // for, while a file that exists but cannot be read as BMP is left alone.
    const QImage picture = LoadPlan(path);
    const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
    if (present)
        *present = exists;
    if (picture.isNull()) {
        // The old picture is dropped too, so a reused dialog cannot keep the plan of its previous
        // object.
        image->clearPicture();
        image->hide();
        if (exists)
            LogError(QStringLiteral("Схема \"%1\" не является рисунком BMP").arg(path));
        return false;
    }
    image->setPicture(picture);
    image->show();
    return true;
}

// The picture chosen for the missing plan `target`, moved into the plans folder and shown. False
// when the dialog was cancelled.
bool pickPlan(PlanImage *image, const QString &target, const QString &dialogCaption,
              const QStringList &filters, const QString &boxCaption)
{
    // The result says whether the user chose a file, not whether the move worked. After a refused
    // or failed move it is still true, so a caller going through several plans continues with the
    // next one.
    const QString chosen = ui::Dialogs::openFileName(dialogCaption, QString(), filters);
    if (chosen.isEmpty())
        return false;
    QString error;
    switch (MovePictureIn(chosen, target, &error)) {
    case PlanMove::Moved:
        break;
    case PlanMove::NotBitmap:
        ShowBox(boxCaption, QStringLiteral("Файл \"%1\" не является рисунком BMP.").arg(chosen), BoxOk,
                BoxIcon::Error);
        break;
    case PlanMove::TargetExists:
        ShowBox(boxCaption, QStringLiteral("Схема \"%1\" уже есть и не заменяется.").arg(target), BoxOk,
                BoxIcon::Error);
        break;
    case PlanMove::Failed:
        LogError(QStringLiteral("Перенос рисунка \"%1\" в \"%2\": %3").arg(chosen, target, error));
        ShowBox(boxCaption, QStringLiteral("Рисунок не перенесен в папку схем: %1").arg(error), BoxOk,
                BoxIcon::Error);
        break;
    }
    // Runs after each outcome: when the target already existed, that plan is shown; when the move
    // left no file, the image stays hidden.
    showPlan(image, target);
    return true;
}

PlanImage *planImage(const char *name)
{
    auto *image = named(new PlanImage, name);
    image->hide();
    return image;
}

} // namespace

QString AccessPlanPath(const QString &folder, int objId)
{
    if (objId < 0)
        return QString();
    return insideFolder(folder, QString::number(objId) + QStringLiteral(".bmp"));
}

QString PanelPlanPath(const QString &folder, int objId, const QString &account, char letter)
{
    // The account is one to six upper-case hexadecimal digits, so it cannot bring a slash or a dot
    // into the file name. Object 12, account "0A1" and letter 'b' give "120A1b.bmp".
    static const QRegularExpression accountRule(QStringLiteral("^[0-9A-F]{1,6}$"));
    if (objId < 0 || !validLetter(letter) || !accountRule.match(account).hasMatch())
        return QString();
    return insideFolder(folder,
                        QString::number(objId) + account + QLatin1Char(letter) + QStringLiteral(".bmp"));
}

QImage LoadPlan(const QString &path)
{
    // A null image is the one failure signal for an empty path, a missing file and content that
    // does not decode as BMP.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path, "bmp");
    reader.setAutoDetectImageFormat(false); // read as BMP only, whatever the content claims
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

PlanMove MovePictureIn(const QString &source, const QString &target, QString *error)
{
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("недопустимое имя схемы");
        return PlanMove::Failed;
    }
    if (LoadPlan(source).isNull())
        return PlanMove::NotBitmap;
    // An early answer that spares the copying; the binding test is the one in publish, because the
    // name can be taken in between.
    if (QFileInfo::exists(target))
        return PlanMove::TargetExists;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return PlanMove::Failed;
    }
    // The copy is made in the target's own folder because neither a hard link nor a plain rename
    // can cross file systems. If a later step fails, the destructor of `copy` deletes the
    // unfinished file and the source is untouched.
    QTemporaryFile copy(QFileInfo(target).absolutePath() + QStringLiteral("/.plan-XXXXXX"));
    if (!copy.open()) {
        if (error)
            *error = copy.errorString();
        return PlanMove::Failed;
    }
    const QByteArray bytes = in.readAll();
    // The copy must be complete and on disk before it gets its final name, because the source is
    // deleted afterwards. fsync follows flush, since flush hands Qt's buffer to the system but
    // does not force it to disk.
    if (in.error() != QFileDevice::NoError || copy.write(bytes) != bytes.size() || !copy.flush() ||
        ::fsync(copy.handle()) != 0) {
        if (error)
            *error = copy.errorString();
        return PlanMove::Failed;
    }
    copy.close();
    // QTemporaryFile creates its file for the owner alone; the finished plan must also be readable
    // by other accounts.
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const PlanMove result = publish(copy.fileName(), target, error);
    if (result != PlanMove::Moved)
        return result;
    // The plan is in place; only now does the picture leave its old place.
    in.close();
    // A source that cannot be deleted is logged, yet the result stays Moved because the plan is
    // already in place.
    if (!QFile::remove(source))
        LogError(QStringLiteral("Рисунок \"%1\" скопирован в \"%2\", но не удален").arg(source, target));
    return PlanMove::Moved;
}

// ---------------------------------------------------------------------------------------------

PlanImage::PlanImage(QWidget *parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
}

void PlanImage::setPicture(const QImage &image)
{
    image_ = image;
    update();
}

void PlanImage::clearPicture()
{
    image_ = QImage();
    update();
}

QSize PlanImage::sizeHint() const
{
    if (image_.isNull())
        return QSize(160, 120);
    // Fits the picture into 320 x 240 with its proportions kept: 1600 x 600 becomes 320 x 120.
    return image_.size().scaled(QSize(320, 240), Qt::KeepAspectRatio);
}

void PlanImage::paintEvent(QPaintEvent *)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Centres the scaled picture: a square one in an 800 x 600 widget is drawn 600 x 600 at (100,
    // 0).
    const QRect area(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(area, image_);
}

// ---------------------------------------------------------------------------------------------

TMapFormSP::TMapFormSP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MapFormSP"));
    setWindowTitle(QStringLiteral("План подъезда"));
    Acces = planImage("Acces");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Acces);
    resize(800, 600);
}

void TMapFormSP::setPlan(const QString &folder, int objId)
{
    // Stores the values without loading anything, so it must be called before the dialog is shown.
    folder_ = folder;
    objId_ = objId;
}

void TMapFormSP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window,
    // and must not start the file question again. The queued call lets showing finish before a
    // file dialog can open, and is dropped if this dialog is destroyed first.
    if (!event->spontaneous())
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TMapFormSP::FormActivate()
{
    const QString path = AccessPlanPath(folder_, objId_);
    bool present = false;
    // The question is asked for a valid path with no file behind it. A file that is not a bitmap
    // ends here, hidden and not replaced.
    if (path.isEmpty() || showPlan(Acces, path, &present) || present)
        return;
    pickPlan(Acces, path, QStringLiteral("План подъезда"), {pictureFilter(false)},
             QStringLiteral("План подъезда"));
}

// ---------------------------------------------------------------------------------------------

TCntrFormSP::TCntrFormSP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CntrFormSP"));
    PlanA = planImage("PlanA");
    PlanB = planImage("PlanB");
    PlanC = planImage("PlanC");
    PlanD = planImage("PlanD");
    PlanE = planImage("PlanE");
    PlanF = planImage("PlanF");
    auto *grid = new QGridLayout(this);
    const auto all = images();
    // Three images to a row: index 4 lands in row 1, column 1.
    for (int i = 0; i < int(all.size()); ++i)
        grid->addWidget(all[i], i / 3, i % 3);
    connect(PlanA, &QAbstractButton::clicked, this, &TCntrFormSP::PlanAClick);
    connect(PlanB, &QAbstractButton::clicked, this, &TCntrFormSP::PlanBClick);
    connect(PlanC, &QAbstractButton::clicked, this, &TCntrFormSP::PlanCClick);
    connect(PlanD, &QAbstractButton::clicked, this, &TCntrFormSP::PlanDClick);
    connect(PlanE, &QAbstractButton::clicked, this, &TCntrFormSP::PlanEClick);
    connect(PlanF, &QAbstractButton::clicked, this, &TCntrFormSP::PlanFClick);
    resize(900, 600);
}

void TCntrFormSP::setPanel(const QString &folder, int objId, const QString &account)
{
    folder_ = folder;
    objId_ = objId;
    account_ = account;
}

void TCntrFormSP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TCntrFormSP::FormActivate()
{
    const auto all = images();
    // All images are reset first because the loop below can return early, which would leave plans
    // of the previous panel visible.
    for (PlanImage *image : all) {
        image->clearPicture();
        image->hide();
    }
    for (int i = 0; i < int(all.size()); ++i) {
        const char letter = PlanLetters[i];
        const QString path = PanelPlanPath(folder_, objId_, account_, letter);
        // Folder, object and account are the same for each letter, so when they are invalid the
        // remaining letters would fail as well.
        if (path.isEmpty())
            return;
        bool present = false;
        if (showPlan(all[i], path, &present) || present)
            continue; // a file that is no bitmap stays hidden and is not replaced
        // Cancelling one choice ends the whole run, so the user is not asked for the remaining
        // letters.
        if (!pickPlan(all[i], path, QStringLiteral("Схема блокировок: план %1").arg(QLatin1Char(letter)),
                      {pictureFilter(true), QStringLiteral("Все файлы (*)")}, windowTitle()))
            return;
    }
}

void TCntrFormSP::planClick(int index)
{
    // The same index selects the image and its letter, so images() and PlanLetters must keep the
    // same order.
    PlanImage *image = images()[index];
    if (image->isHidden() || image->picture().isNull())
        return;
    FullPlanFileName = PanelPlanPath(folder_, objId_, account_, PlanLetters[index]);
    auto *full = new TFullDislFormSP(this);
    // open() returns at once, so the dialog outlives this call and deletes itself when closed.
    full->setAttribute(Qt::WA_DeleteOnClose);
    full->setWindowTitle(windowTitle());
    full->open();
}

void TCntrFormSP::PlanAClick()
{
    planClick(0);
}
void TCntrFormSP::PlanBClick()
{
    planClick(1);
}
void TCntrFormSP::PlanCClick()
{
    planClick(2);
}
void TCntrFormSP::PlanDClick()
{
    planClick(3);
}
void TCntrFormSP::PlanEClick()
{
    planClick(4);
}
void TCntrFormSP::PlanFClick()
{
    planClick(5);
}

// ---------------------------------------------------------------------------------------------

TFullDislFormSP::TFullDislFormSP(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FullDislFormSP"));
    FullPlan = planImage("FullPlan");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FullPlan);
    resize(1024, 768);
}

void TFullDislFormSP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TFullDislFormSP::FormActivate()
{
    // Shows the plan or stays empty; unlike the other two dialogs, it does not ask for a missing
    // file.
    showPlan(FullPlan, FullPlanFileName);
}

} // namespace halvorne
