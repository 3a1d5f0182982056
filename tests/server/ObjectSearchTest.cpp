// The object search of the register editor and the plan pictures: the plan file names and the move
// of a chosen picture on real files, the plan windows offscreen, and the six searches on the page of
// the real main window driven by the UI script.
#include "ServerFixture.h"
#include "support/Poll.h"

#include "common/SettingsStore.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/console/FindForm.h"
#include "server/console/ObjectEditor.h"
#include "server/console/PlanForms.h"
#include "server/console/VeskForm.h"
#include "server/data/EditDataModule.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// A bitmap of its own colour, so a test can tell which file a window shows.
QImage picture(QColor colour, int width = 40, int height = 30)
{
    // A new QImage has undefined pixels, so the fill is needed. The format has no alpha, and a
    // pixel read back compares equal to the colour given.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void saveBitmap(const QString &path, QColor colour)
{
    // The format is named explicitly, so the content is BMP whatever the path ends in. A failed
    // assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(picture(colour).save(path, "BMP")) << path.toStdString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The file is closed when f goes out of scope, so the bytes are on disk by the time the caller
    // reads them.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
    // instead of stopping the test.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QColor shownColour(const PlanImage *image)
{
    // One corner pixel is enough because the test pictures have a single colour. Without a picture
    // the result is an invalid QColor, which equals none of the test colours.
    return image->picture().isNull() ? QColor() : image->picture().pixelColor(0, 0);
}

int fileBoxes(const ui::ScriptedAnswerer &answers)
{
    // Only file dialogs are counted. Messages and input boxes are recorded in the same list and
    // would otherwise blur how often a picture was asked for.
    int n = 0;
    for (const ui::BoxRecord &b : answers.boxes())
        n += b.kind == ui::BoxRecord::Kind::File;
    return n;
}

// Runs `open`, which shows a modal window, and `inside` with that window once its activation has run;
// then closes the window. False when no modal window came up.
bool whileModal(const std::function<void()> &open, const std::function<void(QDialog *)> &inside)
{
    // The windows open window-modal and return at once (they are opened before the click returns,
    // so a short look is enough); the test acts in them from the event loop once what their show
    // queued has run.
    open();
    QDialog *w = nullptr;
    // The window is looked for up to 2 seconds. Tests that expect no window rely on the false
    // returned after that time, and `inside` is then not called.
    if (!testsupport::pollUntil(
            [&] {
                w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                return w != nullptr;
            },
            2000))
        return false;
    // The marker is queued behind the calls that the show has already posted, so once it has run
    // they have run too. The loop is bounded at 20 seconds so that a stuck event loop cannot hang
    // the test.
    bool queuedRan = false;
    QMetaObject::invokeMethod(
        w, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    QElapsedTimer waited;
    waited.start();
    while (!queuedRan && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // `inside` may close or delete the window itself. The QPointer turns null on deletion, so
    // reject is not called on a dead object.
    QPointer<QDialog> alive(w);
    inside(w);
    if (alive)
        w->reject();
    // Events posted by the closing run here, before the caller opens the next window or checks
    // results.
    QCoreApplication::processEvents();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Plan files.

TEST(PlanFiles, NamesAreBuiltOnlyFromTheNumberACheckedAccountAndTheLetter)
{
    const QString folder = QStringLiteral("/srv/plans");
    // The name is the object number, the account and the letter joined without separators: 12,
    // 1234 and a give 121234a.bmp.
    EXPECT_EQ(PanelPlanPath(folder, 12, QStringLiteral("1234"), 'a'),
              QStringLiteral("/srv/plans/121234a.bmp"));
    // A folder that already ends in a slash gets no second one, and object number 0 is accepted,
    // as is the last letter, f.
    EXPECT_EQ(PanelPlanPath(folder + QLatin1Char('/'), 0, QStringLiteral("00AF"), 'f'),
              QStringLiteral("/srv/plans/000AFf.bmp"));
    EXPECT_EQ(AccessPlanPath(folder, 12), QStringLiteral("/srv/plans/12.bmp"));
    struct Refused {
        const char *account;
        int objId;
        char letter;
    };
    // Each row spoils one part of an otherwise accepted set: path characters, an empty or
    // seven-character account, small hex letters, a blank, a negative number, or a letter outside
    // a to f. Refusal is reported as an empty path.
    const Refused refused[] = {{"../x", 12, 'a'},    {"..", 12, 'a'},   {"12/34", 12, 'a'}, {"", 12, 'a'},
                               {"1234567", 12, 'a'}, {"12ab", 12, 'a'}, {"12 4", 12, 'a'},  {"1234", -1, 'a'},
                               {"1234", 12, 'g'},    {"1234", 12, '/'}};
    for (const Refused &r : refused)
        EXPECT_TRUE(PanelPlanPath(folder, r.objId, QString::fromUtf8(r.account), r.letter).isEmpty())
            << r.account << " " << r.objId << " " << r.letter;
    // A missing folder is refused as well. Otherwise the result would be a bare file name,
    // resolved against the current directory. A folder of blanks counts as missing.
    EXPECT_TRUE(PanelPlanPath(QString(), 12, QStringLiteral("1234"), 'a').isEmpty());
    EXPECT_TRUE(AccessPlanPath(QStringLiteral("  "), 12).isEmpty());
    EXPECT_TRUE(AccessPlanPath(folder, -3).isEmpty());
}

TEST(PlanFiles, OnlyReadableBitmapsAreShown)
{
    QTemporaryDir dir;
    // All names end in .bmp, so the verdict has to come from the content and not from the
    // extension.
    const QString bmp = dir.filePath(QStringLiteral("1.bmp")), png = dir.filePath(QStringLiteral("2.bmp")),
                  text = dir.filePath(QStringLiteral("3.bmp")), cut = dir.filePath(QStringLiteral("4.bmp"));
    saveBitmap(bmp, Qt::red);
    ASSERT_TRUE(picture(Qt::red).save(png, "PNG"));
    writeFile(text, "не рисунок");
    // Thirty bytes end inside the headers of a bitmap: the start looks right, but there is no
    // pixel data.
    writeFile(cut, readFile(bmp).left(30));
    EXPECT_FALSE(LoadPlan(bmp).isNull());
    // The loop adds two cases without any content: a file that does not exist, and the folder
    // itself.
    for (const QString &bad : {png, text, cut, dir.filePath(QStringLiteral("5.bmp")), dir.path()})
        EXPECT_TRUE(LoadPlan(bad).isNull()) << bad.toStdString();
}

TEST(PlanFiles, AChosenPictureIsCopiedInThenRemovedAndNeverReplacesAPlan)
{
    QTemporaryDir plans, pictures;
    const QString source = pictures.filePath(QStringLiteral("scan.bmp"));
    const QString target = AccessPlanPath(plans.path(), 7);
    saveBitmap(source, Qt::blue);
    // The bytes are kept now because the source is gone after a successful move.
    const QByteArray bytes = readFile(source);

    EXPECT_EQ(MovePictureIn(source, target), PlanMove::Moved);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(readFile(target), bytes);
    // Nothing of the copy is left beside the plan.
    EXPECT_EQ(QDir(plans.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("7.bmp")});

    // An existing plan stays, and so does the picture.
    saveBitmap(source, Qt::green);
    const QByteArray other = readFile(source);
    // The second picture is green while the plan is blue, so unchanged bytes on both sides show
    // that neither file was touched.
    EXPECT_EQ(MovePictureIn(source, target), PlanMove::TargetExists);
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(readFile(source), other);

    // A file that is not a bitmap is not moved.
    const QString text = pictures.filePath(QStringLiteral("notes.bmp"));
    writeFile(text, "текст");
    // Number 8 has no plan yet, so the refusal comes from the content and not from an occupied
    // target.
    EXPECT_EQ(MovePictureIn(text, AccessPlanPath(plans.path(), 8)), PlanMove::NotBitmap);
    EXPECT_TRUE(QFileInfo::exists(text));
    EXPECT_FALSE(QFileInfo::exists(AccessPlanPath(plans.path(), 8)));

    // A plans folder that cannot take the copy keeps the picture where it was.
    EXPECT_EQ(MovePictureIn(source, pictures.filePath(QStringLiteral("missing/9.bmp"))), PlanMove::Failed);
    // The source is still the green picture refused above. A failed copy must not lead to its
    // removal.
    EXPECT_TRUE(QFileInfo::exists(source));
}

// ---------------------------------------------------------------------------------------------
// Plan windows.

class PlanWindows : public ::testing::Test
{
protected:
    // The path is built by the same function the forms use, so files prepared here are the ones a
    // form set to panel 1234 of object 12 looks for.
    QString plan(char letter) const
    {
        return PanelPlanPath(plans.path(), 12, QStringLiteral("1234"), letter);
    }
    // Plans and pictures have separate folders, so a move can be seen from both ends: gone from
    // one, present in the other.
    QTemporaryDir plans, pictures;
    ui::ScopedScriptedAnswerer answers;
};

// Plan a exists and b does not, so b is asked for. Cancelling there stops the pass before c,
// although c has a readable file.
TEST_F(PlanWindows, ACancelledDialogEndsThePass)
{
    saveBitmap(plan('a'), Qt::red);
    saveBitmap(plan('c'), Qt::green);
    TCntrFormSP form;
    form.setPanel(plans.path(), 12, QStringLiteral("1234"));
    answers->cancelFile();
    // The activation is called directly and the form is never shown. Hence the checks use
    // isHidden, which tells the form's own choice; isVisible would be false for every picture.
    form.FormActivate();
    EXPECT_FALSE(form.PlanA->isHidden());
    EXPECT_EQ(shownColour(form.PlanA), QColor(Qt::red));
    for (PlanImage *image : {form.PlanB, form.PlanC, form.PlanD, form.PlanE, form.PlanF})
        EXPECT_TRUE(image->isHidden()) << image->objectName().toStdString();
    EXPECT_TRUE(form.PlanC->picture().isNull()); // c was not loaded
    // The single dialog is the one for b. A second would mean that the pass went on after the
    // cancel.
    EXPECT_EQ(fileBoxes(*answers), 1);
    EXPECT_EQ(answers->boxes().last().fileKind, ui::FileRequest::Kind::Open);
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join(QLatin1Char('\n')).toStdString();
}

// One pass meets each outcome in turn: a is loaded, b is moved in, c is present but unreadable, d
// is offered a file that is no bitmap, and e is cancelled, so f is not reached.
TEST_F(PlanWindows, AChosenPictureIsMovedInAndShown)
{
    saveBitmap(plan('a'), Qt::red);
    writeFile(plan('c'), "испорчен"); // present but no bitmap: hidden, not replaced, no dialog
    const QString chosen = pictures.filePath(QStringLiteral("b.bmp"));
    saveBitmap(chosen, Qt::blue);
    const QString notBitmap = pictures.filePath(QStringLiteral("d.txt"));
    writeFile(notBitmap, "текст");
    TCntrFormSP form;
    form.setWindowTitle(QStringLiteral("Централь 1234"));
    form.setPanel(plans.path(), 12, QStringLiteral("1234"));
    // The message about the file that is no bitmap must be confirmed for the pass to go on. No
    // scripted answer is queued for it, so automatic OK handles it.
    answers->setAutoOk(true);
    // The answers are taken in the order of the dialogs. Plan c opens none, so the second answer
    // goes to d and the cancel to e.
    answers->chooseFile(chosen).chooseFile(notBitmap).cancelFile();
    form.FormActivate();
    EXPECT_EQ(shownColour(form.PlanB), QColor(Qt::blue));
    EXPECT_FALSE(form.PlanB->isHidden());
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_TRUE(QFileInfo::exists(plan('b')));
    EXPECT_TRUE(form.PlanC->isHidden());
    // An unreadable plan counts as present, so its bytes must survive the pass unchanged.
    EXPECT_EQ(readFile(plan('c')), QByteArray("испорчен"));
    // The file that is no bitmap stays where it was; d stays missing and the pass goes on to e.
    EXPECT_TRUE(form.PlanD->isHidden());
    EXPECT_TRUE(QFileInfo::exists(notBitmap));
    EXPECT_FALSE(QFileInfo::exists(plan('d')));
    EXPECT_TRUE(
        answers->texts().contains(QStringLiteral("Файл \"%1\" не является рисунком BMP.").arg(notBitmap)));
    EXPECT_EQ(fileBoxes(*answers), 3); // b, d, e (cancelled)
    EXPECT_TRUE(form.PlanF->isHidden());

    // The enlarged plan shows the file of the clicked letter.
    FullPlanFileName = plan('b');
    TFullDislFormSP full;
    // The activation reads the global FullPlanFileName, so the name has to be set before the call.
    full.FormActivate();
    EXPECT_EQ(shownColour(full.FullPlan), QColor(Qt::blue));
    // The same form is activated again with an unreadable file. The picture shown for b must then
    // be hidden, not left on screen under the new name.
    FullPlanFileName = plan('c');
    full.FormActivate();
    EXPECT_TRUE(full.FullPlan->isHidden());
}

// Three activations of one form cover the cases: asked and cancelled, asked and chosen, then found
// in the folder. A cancel leaves nothing behind that stops the next activation from asking again.
TEST_F(PlanWindows, TheAccessPlanIsShownOrAskedFor)
{
    TMapFormSP map;
    map.setPlan(plans.path(), 7);
    answers->cancelFile();
    map.FormActivate();
    EXPECT_TRUE(map.Acces->isHidden());
    // This is asserted because last() on an empty list is not allowed.
    ASSERT_EQ(fileBoxes(*answers), 1);
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("План подъезда"));

    const QString chosen = pictures.filePath(QStringLiteral("road.bmp"));
    saveBitmap(chosen, Qt::yellow);
    answers->chooseFile(chosen);
    map.FormActivate();
    EXPECT_EQ(shownColour(map.Acces), QColor(Qt::yellow));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_TRUE(QFileInfo::exists(plans.filePath(QStringLiteral("7.bmp"))));
    // Shown from the folder the next time, without a dialog.
    map.FormActivate();
    // The count stays at 2, one dialog cancelled and one answered, so the third activation opened
    // none.
    EXPECT_EQ(fileBoxes(*answers), 2);
    EXPECT_FALSE(map.Acces->isHidden());
}

// ---------------------------------------------------------------------------------------------
// The searches and the plan buttons on the editor page.

namespace
{

// Fixture that runs the server inside the test process and works on its real editor page. Steps go
// through the UI script, dialogs are answered by `answers`, and results are read from the current
// rows of the editing tables, which the searches move.
class SearchPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Server globals outlive a test within one process, so they are reset before a new
        // environment is built.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)");
        exec("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)");
        exec("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)");
        // The names and streets overlap on purpose: 7 and 12 share "апте" in different case, and 7
        // and 14 share a street. Object 0 is there for a typed number that cannot be read.
        exec("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
             "(0, 'Пульт', 'Станция', 1, 1, 0), (7, 'АПТЕКА №1', 'ул. Липовая, 3', 1, 1, 2), "
             "(9, 'Кафе', 'ул. Садовая, 9', 1, 1, 2), (12, 'Аптечный склад', 'пр. Мира, 1', 1, 1, 2), "
             "(14, 'Гараж', 'ул. Липовая, 5', 1, 1, 2)");
        // Object 7 has its number in the first SIM column and 9 in the second, so both columns
        // must be searched. Object 12 has two panels to show which becomes current, and 14 has an
        // account that gives no plan path.
        exec("insert into CentralList (ObjRef, Account, TypeRef, Name, Phone, PhoneM, PhoneM1) values "
             "(7, '07A', 100, 'Холл', '2223344', '38050111222', NULL), "
             "(9, '09B', 100, 'Зал', '5556677', NULL, '38067000111'), "
             "(12, '1234', 100, 'Склад', NULL, NULL, NULL), (12, '1235', 100, 'Двор', NULL, NULL, NULL), "
             "(14, '../x', 100, 'Подвал', NULL, NULL, NULL)");
        form = testsupport::StartServerInProcess();
        // The page pointer is a global that is expected to be set once the server has started, so
        // it is fetched only now.
        page = ObjectEditorPage;
        ASSERT_NE(page, nullptr);
        answers->setAutoOk(true);
        answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
        step("page Control Описание объектов");
    }
    void TearDown() override
    {
        // The server is stopped before the environment is destroyed, since it works on the station
        // that the environment holds.
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    void step(const QString &line)
    {
        // A failed step is reported with its line and reason, but the test goes on, so later
        // failures may only follow from the first one.
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    TEditDataModule *module() { return testsupport::CurrentServer()->editing(); }
    // The current row of the object table serves as the selection. The panel table follows it, so
    // currentPanel gives a panel of this object.
    int currentObject() { return module()->ObjListTbl.integer(QStringLiteral("ID")); }
    QString currentPanel() { return module()->CntrListTbl.text(QStringLiteral("Account")); }
    void setPlansFolder(const QString &folder)
    {
        // The setting is written while the server runs, and the next click on a plan button uses
        // it without a restart.
        settings::write(form->PassTbl, QStringLiteral("Path2Bmp"), folder);
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TObjectEditorPage *page = nullptr;
    ui::ScopedScriptedAnswerer answers;
    // The script starts empty because the steps are handed over one at a time through runStep,
    // with checks between them.
    ui::UiScript script{QStringList{}};
};

} // namespace

// Object names are compared along with the texts because the script clicks items by these names.
// The order of the entries counts too, and & marks the shortcut letter.
TEST_F(SearchPage, TheMenuOffersTheSixSearches)
{
    step("click FObjBtn");
    EXPECT_TRUE(page->SelPMenu->isVisible());
    QStringList items;
    for (QAction *a : page->SelPMenu->actions())
        items << a->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("ItemByName=Поиск по &названию объекта"),
                                  QStringLiteral("byAdress=Поиск по &адресу объекта"),
                                  QStringLiteral("ItemByNumber=Поиск по номеру &централи"),
                                  QStringLiteral("byPhone=Поиск по номеру телефона централи"),
                                  QStringLiteral("N1=Поиск по номеру мобильного"),
                                  QStringLiteral("byId=Поиск по номеру объекта")}));
    // The popup is closed here because no item was clicked that would have closed it.
    page->SelPMenu->hide();
}

TEST_F(SearchPage, PanelPhoneSimAndObjectNumber)
{
    struct Case {
        const char *item, *typed;
        int object;                  // -1: the list stays where it was
        const char *panel, *boxText; // the box shown, if any
    };
    // The table holds the limits too: 09b finds 09B, 11 digits are searched while 12 are refused,
    // and 00000009xyz is cut to 00000009, which is object 9. Object 12 comes with its first panel,
    // 1234.
    const Case cases[] = {
        {"ItemByNumber", "09b", 9, "09B", nullptr},
        {"ItemByNumber", "0000", -1, nullptr, nullptr}, // nothing matches: nothing shown
        {"byPhone", "2223344", 7, "07A", nullptr},
        {"byPhone", "999", -1, nullptr, "Такой номер телефона централи не найден."},
        {"N1", "38050111222", 7, "07A", nullptr}, // first SIM, 11 digits
        {"N1", "38067000111", 9, "09B", nullptr}, // second SIM
        {"N1", "380501112223", -1, nullptr, "Длина номера мобильного телефона больше 11 цифр!"},
        {"N1", "3805", -1, nullptr, "Такой номер мобильного телефона централи не найден."},
        {"byId", "12", 12, "1234", nullptr},
        {"byId", "abc", 0, nullptr, nullptr},       // not a number: object 0
        {"byId", "00000009xyz", 9, "09B", nullptr}, // the first 8 characters
        {"byId", "55", -1, nullptr, "Объект не найден"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.typed);
        // Each case starts on object 14, which no case expects to find, so still being there means
        // that the search moved nothing.
        step(QStringLiteral("locate ObjGrid ID 14"));
        // The records of the previous case are dropped before the new answer is queued, so the box
        // counts below belong to this case alone. The answer must be ready before the click that
        // opens the input box.
        answers->clear();
        answers->enter(QString::fromUtf8(c.typed));
        step(QStringLiteral("click %1").arg(QString::fromLatin1(c.item)));
        EXPECT_EQ(currentObject(), c.object < 0 ? 14 : c.object);
        if (c.panel) {
            EXPECT_EQ(currentPanel(), QString::fromLatin1(c.panel));
        }
        ASSERT_FALSE(answers->boxes().isEmpty());
        EXPECT_EQ(answers->boxes().first().kind, ui::BoxRecord::Kind::Input);
        // The input box comes first and a message, if any, second. A panel number that is not
        // found gives no message, unlike the other failed searches, so one box is expected there.
        if (c.boxText) {
            ASSERT_EQ(answers->boxes().size(), 2);
            EXPECT_EQ(answers->boxes().last().text, QString::fromUtf8(c.boxText));
        } else {
            EXPECT_EQ(answers->boxes().size(), 1) << answers->texts().join(QLatin1Char('|')).toStdString();
        }
        EXPECT_TRUE(answers->failures().isEmpty());
    }
    // Captions of the SIM boxes name the number typed; a refused number is not searched.
    answers->clear();
    // Twelve digits are one too many, so the last box is the refusal, with the typed number in its
    // caption.
    answers->enter(QStringLiteral("380501112223"));
    step("click N1");
    EXPECT_EQ(answers->boxes().first().caption,
              QStringLiteral("Поиск по номеру мобильного телефона централи"));
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Поиск телефона 380501112223"));
    // A cancelled box does nothing.
    answers->clear();
    answers->cancelInput();
    step("click byId");
    EXPECT_EQ(answers->boxes().size(), 1);
}

// The same dialog serves the name and the address search. The checks run inside whileModal because
// the script steps need the dialog open.
TEST_F(SearchPage, TheFindDialogMatchesInUpperCase)
{
    TFindForm *find = nullptr;
    EXPECT_TRUE(whileModal(
        [&] { step("click ItemByName"); },
        [&](QDialog *w) {
            find = qobject_cast<TFindForm *>(w);
            ASSERT_NE(find, nullptr);
            EXPECT_EQ(find->LabelBy->text(), QStringLiteral("Название объекта :"));
            // The small letters typed match both "АПТЕКА №1" and "Аптечный склад", because text
            // and names are compared in upper case.
            step("set FindEdit апте");
            step("click FBtn");
            // The count is asserted because the lines below use items 0 and 1; a missing item
            // would be a null pointer.
            ASSERT_EQ(find->FindList->count(), 2);
            EXPECT_EQ(find->FindList->item(0)->text(), QStringLiteral("7  АПТЕКА №1  ул. Липовая, 3"));
            EXPECT_EQ(find->FindList->item(1)->text(), QStringLiteral("12  Аптечный склад  пр. Мира, 1"));
            // The click handler is called with the second line, and the object table moves to 12
            // while the dialog is still open.
            find->FindListClick(find->FindList->item(1));
            EXPECT_EQ(currentObject(), 12);
            // An empty text finds nothing.
            find->FindEdit->clear();
            step("click FBtn");
            EXPECT_EQ(find->FindList->count(), 0);
        }));
    EXPECT_TRUE(whileModal([&] { step("click byAdress"); },
                           [&](QDialog *w) {
                               auto *f = qobject_cast<TFindForm *>(w);
                               ASSERT_NE(f, nullptr);
                               EXPECT_EQ(f->LabelBy->text(), QStringLiteral("Адрес объекта :"));
                               EXPECT_EQ(f->FindList->count(), 0); // emptied on show
                               step("set FindEdit ЛИПОВАЯ");
                               step("click FBtn");
                               QStringList found;
                               for (int i = 0; i < f->FindList->count(); ++i)
                                   found << f->FindList->item(i)->text();
                               // The address search puts the address ahead of the name in each
                               // line, the reverse of the name search.
                               EXPECT_EQ(found, (QStringList{QStringLiteral("7  ул. Липовая, 3  АПТЕКА №1"),
                                                             QStringLiteral("14  ул. Липовая, 5  Гараж")}));
                               f->FindListClick(f->FindList->item(1));
                               EXPECT_EQ(currentObject(), 14);
                           }));
    // The archive's tags search the archive's table, which is not open here: nothing is found.
    TFindForm archive(&module()->ObjListTbl);
    // The tag chooses the table and the field to search. The form is given the open object table,
    // yet an archive tag must not fall back on it.
    archive.Tag = 1001;
    archive.FindEdit->setText(QStringLiteral("аптека"));
    archive.FBtnClick();
    EXPECT_EQ(archive.FindList->count(), 0);
    // Called directly with the same tags, the search does find rows in the table it is handed: one
    // name contains "АПТЕКА" and two addresses "ЛИПОВАЯ". The empty result above is therefore the
    // form's doing. The text is passed in upper case here.
    EXPECT_EQ(FindObjects(module()->ObjListTbl, 1001, QStringLiteral("АПТЕКА")).size(), 1);
    EXPECT_EQ(FindObjects(module()->ObjListTbl, 1002, QStringLiteral("ЛИПОВАЯ")).size(), 2);
}

// A search moves the current row, which would disturb a row being edited, so the buttons are off
// until the edit ends.
TEST_F(SearchPage, NoSearchWhileARowIsInEdit)
{
    step("locate ObjGrid ID 7");
    step("nav ObjListNav Edit");
    EXPECT_FALSE(page->FObjBtn->isEnabled());
    EXPECT_FALSE(page->MapBtn->isEnabled());
    EXPECT_FALSE(page->BlokirBtn->isEnabled());
    answers->clear();
    // The menu item is clicked directly, past the disabled button. The step itself succeeds, but
    // no input box opens and the row stays in edit.
    step("click byId");
    EXPECT_TRUE(answers->boxes().isEmpty());
    EXPECT_EQ(module()->ObjListTbl.state(), db::State::Edit);
    step("nav ObjListNav Cancel");
    EXPECT_TRUE(page->FObjBtn->isEnabled());
    EXPECT_TRUE(page->MapBtn->isEnabled());
}

TEST_F(SearchPage, PanelPlansThroughTheButton)
{
    QTemporaryDir plans, pictures;
    // No plans folder: a box, no window.
    setPlansFolder(QString());
    step("locate ObjGrid ID 12");
    answers->clear();
    // The empty function is never reached here: without a folder no window comes up, and
    // whileModal returns false.
    EXPECT_FALSE(whileModal([&] { step("click BlokirBtn"); }, [](QDialog *) {}));
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Не задана папка планов и схем."));

    setPlansFolder(plans.path());
    // Plans a and c exist and b is missing, so the button leads to exactly one dialog, for b. The
    // cancel queued below answers it and ends the pass before c.
    saveBitmap(plans.filePath(QStringLiteral("121234a.bmp")), Qt::red);
    saveBitmap(plans.filePath(QStringLiteral("121234c.bmp")), Qt::green);
    answers->clear();
    answers->cancelFile();
    EXPECT_TRUE(whileModal([&] { step("click BlokirBtn"); },
                           [&](QDialog *w) {
                               auto *f = qobject_cast<TCntrFormSP *>(w);
                               ASSERT_NE(f, nullptr);
                               EXPECT_EQ(f->windowTitle(), QStringLiteral("Централь 1234"));
                               EXPECT_FALSE(f->PlanA->isHidden());
                               EXPECT_TRUE(f->PlanB->isHidden());
                               EXPECT_TRUE(f->PlanC->isHidden());
                               EXPECT_TRUE(f->PlanC->picture().isNull());
                           }));
    EXPECT_EQ(fileBoxes(*answers), 1);

    // An account that would lead out of the folder is refused before any dialog or file.
    step("locate ObjGrid ID 14");
    // This makes sure that moving to object 14 also made its panel current; otherwise the refusal
    // below would be tested with another account.
    ASSERT_EQ(currentPanel(), QStringLiteral("../x"));
    answers->clear();
    EXPECT_FALSE(whileModal([&] { step("click BlokirBtn"); }, [](QDialog *) {}));
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes().first().kind, ui::BoxRecord::Kind::Message);
    EXPECT_TRUE(answers->boxes().first().text.startsWith(QStringLiteral("Номер ППК \"../x\"")));
    // Only the two plans saved above are in the folder. Hidden entries are listed too, so a
    // leftover temporary copy would be counted.
    EXPECT_EQ(QDir(plans.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
}

TEST_F(SearchPage, AccessPlanThroughItsButton)
{
    QTemporaryDir plans, pictures;
    setPlansFolder(plans.path());
    const QString chosen = pictures.filePath(QStringLiteral("road.bmp"));
    saveBitmap(chosen, Qt::blue);
    step("locate ObjGrid ID 9");
    answers->clear();
    // The answer is queued before the click because the window asks for the picture as soon as it
    // is activated, before the checks inside run.
    answers->chooseFile(chosen);
    EXPECT_TRUE(whileModal([&] { step("click MapBtn"); },
                           [&](QDialog *w) {
                               auto *m = qobject_cast<TMapFormSP *>(w);
                               ASSERT_NE(m, nullptr);
                               EXPECT_EQ(m->windowTitle(), QStringLiteral("План подъзда Кафе"));
                               EXPECT_EQ(shownColour(m->Acces), QColor(Qt::blue));
                           }));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    // The access plan belongs to the whole object, so its name is the object number alone, without
    // account or letter.
    EXPECT_TRUE(QFileInfo::exists(plans.filePath(QStringLiteral("9.bmp"))));
}
