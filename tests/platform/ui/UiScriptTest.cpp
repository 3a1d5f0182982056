/*
 * Checks the script that operates a running window as a user would: text lines are turned into
 * steps, which look a control up by its object name and act on it only if a user could. A failed
 * step is noted with its reason and the next one still runs. Scripts run either whole, from an
 * event loop until done is emitted, or one step at a time through runStep, which gives its result
 * and reason at once. Boxes that a step opens are answered by the installed answerer, from the
 * lines the script has queued before. The last tests cover starting from environment variables,
 * waiting with "await" and the log.
 */
#include "platform/ui/UiScript.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/Roles.h"
#include "platform/ui/ScriptedAnswerer.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// A field-named grid model: two columns "Id" and "Name".
class FieldModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    // Steps name a grid's columns by field, and the script finds them through this role. Other
    // roles and the vertical header go to the base class, so the visible headers stay as usual.
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == ui::FieldNameRole)
            return section == 0 ? QStringLiteral("Id") : QStringLiteral("Name");
        return QStandardItemModel::headerData(section, o, role);
    }
};

// A small window with one control of each kind the script knows.
struct Window {
    // Owns the window; the controls below become its children through the layouts and the tab
    // widget.
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    QTabWidget *tabs = new QTabWidget;
    QLineEdit *edit = new QLineEdit;
    QLineEdit *disabledEdit = new QLineEdit;
    QComboBox *combo = new QComboBox;
    QCheckBox *check = new QCheckBox(QStringLiteral("Приписан"));
    QPlainTextEdit *memo = new QPlainTextEdit;
    QPushButton *button = new QPushButton(QStringLiteral("Удалить"));
    QPushButton *dialogButton = new QPushButton(QStringLiteral("Окно"));
    QWidget *nav = new QWidget;
    // A child of the navigator widget, so a "nav" step finds it by its name inside ObjListNav.
    QPushButton *navPost = new QPushButton(QStringLiteral("Post"), nav);
    QTableView *grid = new QTableView;
    FieldModel *model = new FieldModel(3, 2);
    QAction *save = new QAction(QStringLiteral("Сохранить"));
    // Counted by the signal handlers below, so a test can tell a real click or edit from a value
    // that was merely set.
    int clicks = 0, posts = 0, saves = 0, edits = 0, activations = 0;
    QString finished;
    QString dialogText;

    Window()
    {
        top->setObjectName("Top");
        tabs->setObjectName("Control");
        edit->setObjectName("AccntEdit");
        // Lets a test show that typed text is cut: "12ab5678" becomes "12ab56".
        edit->setMaxLength(6);
        disabledEdit->setObjectName("Locked");
        disabledEdit->setEnabled(false);
        combo->setObjectName("CntrTypeEdit");
        combo->addItems({"Первый", "Второй"});
        check->setObjectName("CntrEnabled");
        memo->setObjectName("Comment");
        button->setObjectName("BtnDeleteObj");
        dialogButton->setObjectName("OpenDialog");
        nav->setObjectName("ObjListNav");
        navPost->setObjectName("Post");
        grid->setObjectName("ObjGrid");
        save->setObjectName("SaveAction");
        save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        // The shortcut works only when its action belongs to a widget of the window; no menu or
        // tool bar holds it here.
        top->addAction(save);
        save->setParent(top.get());
        for (int r = 0; r < 3; ++r) {
            // The rows get the ids 10, 11 and 12, so id 11 is row 1, with the name "Объект 1".
            model->setItem(r, 0, new QStandardItem(QString::number(10 + r)));
            model->setItem(r, 1, new QStandardItem(QStringLiteral("Объект %1").arg(r)));
        }
        grid->setModel(model);
        auto *page1 = new QWidget;
        auto *l = new QVBoxLayout(page1);
        for (QWidget *w : std::initializer_list<QWidget *>{edit, disabledEdit, combo, check, memo, button,
                                                           dialogButton, nav, grid})
            l->addWidget(w);
        // The first tab added becomes the current one, so the controls on the second page are
        // hidden until a test or a "page" step turns to it.
        tabs->addTab(new QWidget, QStringLiteral("Поступившие"));
        tabs->addTab(page1, QStringLiteral("Описание объектов"));
        tabs->addTab(new QWidget, QStringLiteral(" Расписание"));
        // A hidden tab exists but cannot be chosen by a user, which a "page" step has to respect.
        tabs->setTabVisible(2, false);
        auto *tl = new QVBoxLayout(top.get());
        tl->addWidget(tabs);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(navPost, &QPushButton::clicked, [this] { ++posts; });
        QObject::connect(save, &QAction::triggered, [this] { ++saves; });
        // textEdited is emitted for typing but not for setText, so this counts only changes made
        // as a user makes them.
        QObject::connect(edit, &QLineEdit::textEdited, [this] { ++edits; });
        QObject::connect(edit, &QLineEdit::editingFinished, [this] { finished = edit->text(); });
        // activated is likewise emitted only for a choice by the user, not for setCurrentIndex.
        QObject::connect(combo, &QComboBox::activated, [this] { ++activations; });
        // A modal window that the next steps of the script operate.
        QObject::connect(dialogButton, &QPushButton::clicked, [this] {
            // exec() runs a nested event loop, so the click that opened the dialog does not return
            // until it closes. The following steps must run from inside that loop.
            QDialog d(top.get());
            d.setObjectName("Modal");
            auto *e = new QLineEdit(&d);
            e->setObjectName("DialogEdit");
            auto *ok = new QPushButton(QStringLiteral("OK"), &d);
            ok->setObjectName("DialogOk");
            auto *dl = new QVBoxLayout(&d);
            dl->addWidget(e);
            dl->addWidget(ok);
            QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
            // The text is taken over only on OK; after Escape dialogText keeps its old value.
            if (d.exec() == QDialog::Accepted)
                dialogText = e->text();
        });
        // Steps refuse hidden controls, so the window has to be shown before a script runs.
        top->show();
    }
};

// Runs a script to its end (bounded).
QStringList run(ui::UiScript &script)
{
    QEventLoop loop;
    // Connected before start(), so the end of the script cannot be missed.
    QObject::connect(&script, &ui::UiScript::done, &loop, &QEventLoop::quit);
    // A script that hangs ends here after ten seconds. The timer is tied to the loop and is
    // dropped when the loop is destroyed first.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    script.start();
    loop.exec();
    // Tells a script that ended from one cut off by the timer, which may have no failures to show
    // either.
    EXPECT_TRUE(script.finished());
    return script.failures();
}

QString readAll(const QString &path)
{
    QFile f(path);
    // A file that was never written gives this marker, so it is not mistaken for an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(UiScript, DrivesEveryKindOfControl)
{
    Window w;
    QTemporaryDir dir;
    const QString dumpGrid = dir.filePath("grid.txt");
    const QString dumpEdit = dir.filePath("edit.txt");
    const QString dumpCheck = dir.filePath("check.txt");
    const QString dumpTabs = dir.filePath("tabs.txt");
    const QString dumpColour = dir.filePath("colour.txt");
    // The memo's background is set to a known colour, for the "colour" step to read back as
    // "#c81020".
    QPalette red = w.memo->palette();
    red.setColor(w.memo->backgroundRole(), QColor(0xC8, 0x10, 0x20));
    w.memo->setPalette(red);
    // The order matters: "page" must come first to make the controls reachable, and "locate" must
    // make a row current before "cell" can write to it. The dumps come last and so show the
    // results.
    ui::UiScript script({
        "page Control Описание объектов",
        "# a comment and a blank line are skipped",
        "",
        "set AccntEdit 12ab5678", // the edit keeps 6 characters, as typing would
        "set CntrTypeEdit Второй",
        "set CntrEnabled 1",
        "set Comment первая\\nвторая",
        "click BtnDeleteObj",
        "nav ObjListNav Post",
        "locate ObjGrid Id 11",
        "cell ObjGrid Name Склад",
        "key Ctrl+S",
        "wait 20",
        "dump ObjGrid " + dumpGrid,
        "dump AccntEdit " + dumpEdit,
        "dump CntrEnabled " + dumpCheck,
        "dump Control " + dumpTabs,
        "colour Comment " + dumpColour,
    });
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(w.tabs->currentIndex(), 1);
    EXPECT_EQ(w.edit->text(), "12ab56");
    // Shows that the step also finished the edit, as leaving the field would, and did not only
    // change its text.
    EXPECT_EQ(w.finished, "12ab56");
    // Only a minimum is checked, because the number of signals depends on whether the text is
    // entered at once or by character.
    EXPECT_GE(w.edits, 1);
    EXPECT_EQ(w.combo->currentIndex(), 1);
    EXPECT_EQ(w.activations, 1);
    EXPECT_TRUE(w.check->isChecked());
    // The script line holds a backslash and an "n", which the step turns into a line break, since
    // a step itself is one line.
    EXPECT_EQ(w.memo->toPlainText(), "первая\nвторая");
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(w.posts, 1);
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(w.grid->currentIndex().row(), 1);
    // One line for each row, with tabs between the columns. Row 1 shows that "locate" chose id 11
    // and "cell" replaced only its name.
    EXPECT_EQ(readAll(dumpGrid), "10\tОбъект 0\n11\tСклад\n12\tОбъект 2\n");
    EXPECT_EQ(readAll(dumpEdit), "12ab56");
    EXPECT_EQ(readAll(dumpCheck), "1");
    // For a tab widget the dump gives the caption of the current page.
    EXPECT_EQ(readAll(dumpTabs), "Описание объектов");
    EXPECT_EQ(readAll(dumpColour), "#c81020");
}

TEST(UiScript, StepsAUserCannotDoFailAndTheScriptGoesOn)
{
    Window w;
    // Makes the grid read-only to a user although the model itself would accept the change.
    w.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A current cell exists, so the "cell" step fails for being read-only and not for lack of a
    // row.
    w.grid->setCurrentIndex(w.model->index(0, 0));
    w.button->setEnabled(false);
    w.tabs->setCurrentIndex(1);
    ui::UiScript script({
        "page Control Расписание",  // hidden tab
        "page Control Нет такой",   // missing tab
        "click BtnDeleteObj",       // disabled
        "click Missing",            // no such widget
        "set Locked 5",             // disabled edit
        "set CntrTypeEdit Третий",  // not offered
        "nav ObjListNav Insert",    // no such navigator button
        "locate ObjGrid Id 99",     // no such row
        "cell ObjGrid Name X",      // read-only grid
        "locate ObjGrid Nothing 1", // no such column
        "frobnicate",               // unknown step
        "wait x",                   // not a number
        "set AccntEdit 77",         // still runs after the failures
    });
    const QStringList failures = run(script);
    // Thirteen steps, of which only the last succeeds. The failures are in the order of the steps,
    // so index 8 belongs to the ninth step, "cell".
    ASSERT_EQ(failures.size(), 12) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains("cannot be chosen"));
    EXPECT_TRUE(failures[2].contains("disabled"));
    EXPECT_TRUE(failures[8].contains("read-only"));
    EXPECT_EQ(w.clicks, 0);
    // The two refused "page" steps left the current page alone.
    EXPECT_EQ(w.tabs->currentIndex(), 1);
    EXPECT_EQ(w.edit->text(), "77");

    // Controls on a page that is not shown cannot be reached.
    w.tabs->setCurrentIndex(0);
    // The edit itself is enabled; only its page is not the current one, and the reason given is
    // "hidden".
    ui::UiScript hidden({"set AccntEdit 5"});
    const QStringList hiddenFailures = run(hidden);
    ASSERT_EQ(hiddenFailures.size(), 1);
    EXPECT_TRUE(hiddenFailures[0].contains("hidden"));
}

TEST(UiScript, OperatesTheModalWindowThatAStepOpened)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    // The second and third steps run while the first is still inside the dialog's exec(). The
    // fourth runs after it has closed and finds its control in the main window again.
    ui::UiScript script({"click OpenDialog", "set DialogEdit внутри", "click DialogOk", "set AccntEdit 1"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(w.dialogText, "внутри");
    EXPECT_EQ(w.edit->text(), "1");
}

TEST(UiScript, EscapeClosesTheModalWindow)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    ui::UiScript script({"click OpenDialog", "set DialogEdit x", "key Esc", "set AccntEdit 2"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    // The "x" was typed into the dialog, but Escape rejects it, so the text is not taken over.
    EXPECT_EQ(w.dialogText, "");
    EXPECT_EQ(w.edit->text(), "2");
}

TEST(UiScript, AnswerLinesQueueAnswersForTheNextBoxes)
{
    // The answer lines of the script queue into the installed answerer, so it has to be in place
    // before the script starts.
    ui::ScopedScriptedAnswerer answers;
    Window w;
    QString chosen;
    ui::Button pressed = ui::Button::None;
    // One click opens two boxes in turn: the message box takes "press Yes" and the save dialog
    // takes the file line.
    QObject::connect(w.button, &QPushButton::clicked, [&] {
        pressed = ui::Dialogs::messageBox("Предупреждение", "Удалить объект ?",
                                          ui::Buttons(ui::Button::Yes) | ui::Button::No);
        chosen = ui::Dialogs::saveFileName("Сохранение", QString(), {"Текстовый файл (*.txt)"}, "txt");
    });
    w.tabs->setCurrentIndex(1);
    // The answers stand before the click, because the boxes open during the click and need them by
    // then.
    ui::UiScript script({"press Yes", "file /tmp/list", "click BtnDeleteObj"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(pressed, ui::Button::Yes);
    EXPECT_EQ(chosen, "/tmp/list.txt");
    EXPECT_TRUE(answers->failures().isEmpty());
}

TEST(UiScript, FromTheEnvironmentLogsEveryStepAndQuits)
{
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("ui.txt");
    const QString logPath = dir.filePath("dialogs.log");
    {
        // The inner block closes the file, so its text is on disk before the script is read.
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("press Yes\nclick BtnDeleteObj\nclick Nowhere\nquit\n");
    }
    // Both variables must be set before the script is started from them.
    qputenv("STATION_UI_SCRIPT", scriptPath.toUtf8());
    qputenv("STATION_DIALOG_LOG", logPath.toUtf8());
    // As at a program's start: no answerer left over from an earlier case.
    ui::setAnswerer(nullptr);
    Window w;
    w.tabs->setCurrentIndex(1);
    QObject::connect(w.button, &QPushButton::clicked, [] {
        ui::Dialogs::messageBox("Предупреждение", "Удалить объект ?", ui::Button::Yes | ui::Button::No);
    });
    bool quitCalled = false;
    QEventLoop loop;
    // The second argument is called by the "quit" step, so the test can end its own loop instead
    // of the application.
    ui::UiScript *script = ui::startUiScriptFromEnvironment(
        w.top.get(),
        [&] {
            quitCalled = true;
            loop.quit();
        },
        0);
    ASSERT_NE(script, nullptr);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Removed again, because the environment is shared by all tests of this process.
    qunsetenv("STATION_UI_SCRIPT");
    qunsetenv("STATION_DIALOG_LOG");
    ui::setAnswerer(nullptr);
    EXPECT_TRUE(quitCalled);
    // A step is logged before it runs, so the box appears after the click that opened it. The
    // failure line follows its step and names the reason, and the script still reaches "quit".
    EXPECT_EQ(readAll(logPath).toStdString(), "script\tpress Yes\n"
                                              "script\tclick BtnDeleteObj\n"
                                              "Предупреждение\tУдалить объект ?\n"
                                              "script\tclick Nowhere\n"
                                              "script\tfailed: click Nowhere: no \"Nowhere\"\n"
                                              "script\tquit\n");
}

TEST(UiScript, WithoutTheVariableNothingStarts)
{
    // Makes the test independent of a value set outside; without the variable no script object is
    // created.
    qunsetenv("STATION_UI_SCRIPT");
    QObject parent;
    EXPECT_EQ(ui::startUiScriptFromEnvironment(&parent), nullptr);
}

TEST(DialogScript, FileLinesAnswerFileDialogs)
{
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("answers.txt");
    {
        // File and button answers may be mixed, and a cancel has its own line.
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("file /srv/plans\ncancel-file\npress Retry\n");
    }
    qputenv("STATION_DIALOG_SCRIPT", scriptPath.toUtf8());
    ASSERT_TRUE(ui::installScriptFromEnvironment());
    // The script was already read during the installation, so the answers below do not need the
    // variable any more.
    qunsetenv("STATION_DIALOG_SCRIPT");
    EXPECT_EQ(ui::Dialogs::folderName("Выбор папки плана и схем"), "/srv/plans");
    EXPECT_EQ(ui::Dialogs::openFileName("Открыть"), "");
    EXPECT_EQ(ui::Dialogs::messageBox("Ошибка", "Повторить?", ui::Button::Retry | ui::Button::Cancel),
              ui::Button::Retry);
    // The installed answerer is reachable only through its base type; the cast gives access to the
    // list of failures.
    auto *scripted = dynamic_cast<ui::ScriptedAnswerer *>(&ui::answerer());
    ASSERT_NE(scripted, nullptr);
    EXPECT_TRUE(scripted->failures().isEmpty());
    // Removes the global answerer, so that later tests do not get its answers.
    ui::setAnswerer(nullptr);
}

TEST(UiScript, SetChoosesAnItemOfARadioGroupByNumberOrCaptionAsAClickDoes)
{
    QWidget top;
    top.setObjectName("RadioTop");
    auto *group = new QGroupBox(QStringLiteral("Вид выборки"), &top);
    group->setObjectName("SelGroup");
    auto *layout = new QVBoxLayout(group);
    QButtonGroup buttons;
    QList<QRadioButton *> items;
    for (const char *caption : {"&Все", "По объекту", "По событию"}) {
        auto *r = new QRadioButton(QString::fromUtf8(caption), group);
        layout->addWidget(r);
        // The id is the size of the list before the button is appended, so the ids 0, 1 and 2
        // match the positions.
        buttons.addButton(r, int(items.size()));
        items << r;
    }
    items[2]->setEnabled(false);
    QList<int> clicked;
    // idClicked is emitted for a click but not for setChecked, so the list shows how an item was
    // chosen.
    QObject::connect(&buttons, &QButtonGroup::idClicked, [&](int id) { clicked << id; });
    top.show();

    struct Case {
        const char *step;
        bool done;
        int checked; // the item checked afterwards
    };
    // The cases share one group and build on each other: a refused step must leave the item
    // checked before it, which is why the last four all expect 1.
    const Case cases[] = {
        {"set SelGroup 1", true, 1},
        {"set SelGroup Все", true, 0},        // caption without its accelerator mark
        {"set SelGroup По объекту", true, 1}, // a caption of several words
        {"set SelGroup 3", false, 1},         // no such item
        {"set SelGroup По району", false, 1}, // no such caption
        {"set SelGroup 2", false, 1},         // a disabled item cannot be clicked
        {"set SelGroup -1", false, 1},
    };
    // The script is empty because runStep is called directly and no event loop is needed.
    ui::UiScript script({});
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(script.runStep(QString::fromUtf8(c.step), &why), c.done)
            << c.step << ": " << why.toStdString();
        EXPECT_EQ(buttons.checkedId(), c.checked) << c.step;
    }
    // Each successful step was a click, as a user's.
    EXPECT_EQ(clicked, (QList<int>{1, 0, 1}));
}

// "click" on a grid clicks its current cell, so "locate" followed by "click" clicks the cell of the
// row found, in the column of the field named.
TEST(UiScript, ClickOnAGridClicksTheCellThatLocateMadeCurrent)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    QList<QModelIndex> clicked;
    QObject::connect(w.grid, &QAbstractItemView::clicked, [&](const QModelIndex &i) { clicked << i; });
    ui::UiScript script({});
    QString why;
    // No current cell yet: nothing to click.
    w.grid->setCurrentIndex(QModelIndex());
    // Clicking needs a current cell; the step fails with a reason instead of choosing a cell by
    // itself.
    EXPECT_FALSE(script.runStep(QStringLiteral("click ObjGrid"), &why));
    EXPECT_TRUE(why.contains("no current cell")) << why.toStdString();
    EXPECT_TRUE(clicked.isEmpty());

    // The value runs to the end of the line, so "Объект 2" with its blank is one value. It is
    // found in row 2, column 1.
    ASSERT_TRUE(script.runStep(QStringLiteral("locate ObjGrid Name Объект 2"), &why)) << why.toStdString();
    ASSERT_TRUE(script.runStep(QStringLiteral("click ObjGrid"), &why)) << why.toStdString();
    // Searching by Id moves the current cell to column 0 of row 1, so the next click lands in
    // another column than the first.
    ASSERT_TRUE(script.runStep(QStringLiteral("locate ObjGrid Id 11"), &why)) << why.toStdString();
    ASSERT_TRUE(script.runStep(QStringLiteral("click ObjGrid"), &why)) << why.toStdString();
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[0].row(), 2);
    EXPECT_EQ(clicked[0].column(), 1);
    EXPECT_EQ(clicked[1].row(), 1);
    EXPECT_EQ(clicked[1].column(), 0);

    // A grid the user cannot reach is not clicked.
    w.grid->setEnabled(false);
    EXPECT_FALSE(script.runStep(QStringLiteral("click ObjGrid"), &why));
    w.grid->setEnabled(true);
    // The grid is enabled again but now lies on a page that is not shown, which is refused just
    // the same.
    w.tabs->setCurrentIndex(0);
    EXPECT_FALSE(script.runStep(QStringLiteral("click ObjGrid"), &why));
    EXPECT_EQ(clicked.size(), 2);
}

// "menu" triggers the enabled item of a caption, "&" and blanks ignored, in a popup menu filled
// when it pops up as in a menu bar's submenu; a popup that is open closes as after a click.
TEST(UiScript, MenuTriggersTheEnabledItemOfThatCaption)
{
    QWidget top;
    top.setObjectName("MenuTop");
    auto *popup = new QMenu(&top);
    popup->setObjectName("CallMNPopupMenu");
    auto *bar = new QMenuBar(&top);
    bar->setObjectName("MainMenu");
    QMenu *find = bar->addMenu(QStringLiteral("&Поиск"));
    find->setObjectName("FindMenu");
    QStringList triggered;
    // Collects the data instead of the caption, to show that the action of the right item was
    // triggered.
    QObject::connect(popup, &QMenu::triggered, [&](QAction *a) { triggered << a->data().toString(); });
    QObject::connect(find, &QMenu::triggered, [&](QAction *a) { triggered << a->text(); });
    popup->addAction(QStringLiteral(" ГБР-7"))->setData(QStringLiteral(" ГБР-7"));
    // In a menu text "&&" stands for one visible "&", so the step's line has to use the single
    // one.
    popup->addAction(QStringLiteral(" Иванов && сын"))->setData(QStringLiteral("Иванов & сын"));
    popup->addSeparator();
    QAction *off = popup->addAction(QStringLiteral("Отключено"));
    off->setEnabled(false);
    // The item sought lies one level below FindMenu and two below the menu bar, so it is found
    // only if submenus are searched.
    QMenu *sub = find->addMenu(QStringLiteral("Сортировка"));
    sub->addAction(QStringLiteral("По &номеру"));
    top.show();
    // popup() returns at once, unlike exec(), so the steps can run while the menu is open.
    popup->popup(QPoint(10, 10));

    struct Case {
        const char *step;
        bool done;
        const char *why; // part of the reason of a refusal
    };
    const Case cases[] = {
        {"menu CallMNPopupMenu ГБР-7", true, ""},        // surrounding blanks of the caption ignored
        {"menu CallMNPopupMenu Иванов & сын", true, ""}, // a doubled "&" shows one
        {"menu CallMNPopupMenu Отключено", false, "disabled"},
        {"menu CallMNPopupMenu Петров", false, "no item"},
        {"menu NoSuchMenu ГБР-7", false, "no \"NoSuchMenu\""},
        {"menu MainMenu По номеру", true, ""}, // a menu bar: submenus are searched
        {"menu FindMenu По номеру", true, ""},
    };
    ui::UiScript script({});
    // The steps run in this order on the same menus, and each refusal must name its own reason.
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(script.runStep(QString::fromUtf8(c.step), &why), c.done)
            << c.step << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << c.step << ": " << why.toStdString();
    }
    // A menu's triggered signal is also emitted for actions of its submenus, so FindMenu reports
    // the item twice: once reached through the menu bar and once directly. The refused steps leave
    // no entry.
    EXPECT_EQ(triggered, (QStringList{" ГБР-7", "Иванов & сын", "По &номеру", "По &номеру"}));
    EXPECT_FALSE(popup->isVisible()) << "the popup closes as after a click";
}

TEST(UiScript, PageChoosesATabOfATabBar)
{
    QWidget top;
    top.setObjectName("BarTop");
    auto *bar = new QTabBar(&top);
    bar->setObjectName("StaticControl");
    bar->addTab(QStringLiteral("Тревога"));
    bar->addTab(QStringLiteral("&Журнал"));
    bar->addTab(QStringLiteral("Опрос"));
    bar->setTabVisible(2, false);
    QList<int> changes;
    // Connected after the tabs were added, because adding the first tab already changes the
    // current one.
    QObject::connect(bar, &QTabBar::currentChanged, [&](int i) { changes << i; });
    top.show();
    ui::UiScript script({});
    QString why;
    // The caption is given without the "&" of "&Журнал", as a user sees it.
    EXPECT_TRUE(script.runStep(QStringLiteral("page StaticControl Журнал"), &why)) << why.toStdString();
    EXPECT_FALSE(script.runStep(QStringLiteral("page StaticControl Опрос"), &why));
    EXPECT_TRUE(why.contains("cannot be chosen")) << why.toStdString();
    EXPECT_FALSE(script.runStep(QStringLiteral("page StaticControl Пожар"), &why));
    // With the whole bar disabled, even an existing and visible tab is refused.
    bar->setEnabled(false);
    EXPECT_FALSE(script.runStep(QStringLiteral("page StaticControl Тревога"), &why));
    EXPECT_EQ(bar->currentIndex(), 1);
    // Only the first step changed the tab; the refused ones did not even change it for a moment.
    EXPECT_EQ(changes, (QList<int>{1}));
}

// After a modal window closes, keys reach the window that was active before it, though the platform
// has activated none.
TEST(UiScript, KeysAfterAModalWindowClosedReachTheWindowActiveBeforeIt)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    w.top->activateWindow();
    // The edit has the focus before the dialog opens, so it is where the key should arrive after
    // the dialog has closed.
    w.edit->setFocus();
    QList<int> keys;
    // Notes each key press on its way to the edit and returns false, so the edit still handles the
    // event.
    struct Filter : QObject {
        QList<int> *keys;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                *keys << static_cast<QKeyEvent *>(e)->key();
            return false;
        }
    } filter;
    filter.keys = &keys;
    w.edit->installEventFilter(&filter);
    // The key comes after the dialog was closed by a click in the script. F2 types no character
    // and so leaves the edit's text alone.
    ui::UiScript script({"click OpenDialog", "set DialogEdit x", "click DialogOk", "key F2"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(w.dialogText, "x");
    // Asks only whether F2 is among the keys, so other key presses do not disturb the test.
    EXPECT_TRUE(keys.contains(Qt::Key_F2));
}

// "await" holds the script until another program makes the file; the window works on meanwhile.
TEST(UiScript, AwaitHoldsTheNextStepsUntilTheFileExists)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    QTemporaryDir dir;
    // The file does not exist yet, so "await" has something to wait for.
    const QString signal = dir.filePath("go");
    int ticks = 0;
    bool clickedBeforeFile = false;
    QObject::connect(w.button, &QPushButton::clicked,
                     [&] { clickedBeforeFile = !QFileInfo::exists(signal); });
    // Plays the part of the other program. It shares the event loop with the script, so it can
    // tick only if "await" does not block that loop.
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] {
        // The fifth tick, after about 100 ms, creates the file; comparing with "==" does it just
        // once.
        if (++ticks == 5) {
            QFile f(signal);
            f.open(QIODevice::WriteOnly);
        }
    });
    other.start(20);
    ui::UiScript script({"await " + signal, "click BtnDeleteObj"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    // Needed beside the next check, which would also pass if the button had never been clicked.
    EXPECT_EQ(w.clicks, 1);
    EXPECT_FALSE(clickedBeforeFile);
    EXPECT_GE(ticks, 5);
}

// "await <name>" holds the script until the control can be reached (a button enabled by a timer).
TEST(UiScript, AwaitANameHoldsTheNextStepsUntilTheControlCanBeReached)
{
    Window w;
    w.tabs->setCurrentIndex(1);
    w.button->setEnabled(false);
    // The button is enabled after 100 ms. Without the "await" step the click would come too early
    // and fail as disabled.
    QTimer::singleShot(100, w.button, [&] { w.button->setEnabled(true); });
    ui::UiScript script({"await BtnDeleteObj", "click BtnDeleteObj"});
    const QStringList failures = run(script);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(w.clicks, 1);
}

TEST(UiScript, PasswordsReachTheDialogLogOnlyAsStars)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("dialogs.log");
    qputenv("STATION_DIALOG_LOG", logPath.toUtf8());
    ui::setAnswerer(nullptr);
    Window w;
    w.tabs->setCurrentIndex(1);
    // The echo mode marks this edit as a password field, and its value must then be hidden in the
    // log; the combo box value below stays readable.
    w.edit->setEchoMode(QLineEdit::Password);
    // The second password has 7 characters and would be cut by the limit of 6 that Window sets.
    w.edit->setMaxLength(32);
    ui::LoginResult login;
    QObject::connect(w.button, &QPushButton::clicked, [&] {
        login = ui::Dialogs::loginBox("Регистрация", "Регистрация оператора", {"Иванов"});
    });
    // Passwords come by two ways: as the answer queued for a login box and as text set in an edit.
    // The last step is the counterexample with an ordinary value.
    ui::UiScript script(
        {"login Иванов тайна-1", "click BtnDeleteObj", "set AccntEdit тайна-2", "set CntrTypeEdit Второй"});
    const QStringList failures = run(script);
    qunsetenv("STATION_DIALOG_LOG");
    ui::setAnswerer(nullptr);
    // The password still reaches the box and the edit.
    EXPECT_TRUE(login.ok);
    EXPECT_EQ(login.password, "тайна-1");
    EXPECT_EQ(w.edit->text(), "тайна-2");
    const QString log = readAll(logPath);
    // The user name stays readable. Eight stars stand for a password of seven characters, so the
    // line does not show its length.
    EXPECT_TRUE(log.contains("script\tlogin Иванов ********\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("script\tset AccntEdit ********\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("script\tset CntrTypeEdit Второй\n")) << "other values are logged as typed";
    // Searches the whole log, so a password would also be found in a line written for the box
    // itself.
    EXPECT_FALSE(log.contains("тайна-1")) << log.toStdString();
    EXPECT_FALSE(log.contains("тайна-2")) << log.toStdString();
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}
