/*
 * Checks wait windows, the default answerer and the default sound player inside the test process
 * itself, which needs a running QApplication. The wait window tests fill a WaitRequest, show it
 * and look the window up by object name among the top-level widgets, keeping the returned handle
 * because releasing it closes the window. The last tests change the process-wide answerer and
 * sound settings, so they call useWidgetDialogs again before they end.
 */
#include "platform/ui/WaitWindow.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/QtSound.h"
#include "platform/ui/Sound.h"
#include "platform/ui/UnattendedAnswerer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

// Finds a window by type and object name, hidden ones included, so visibility has to be checked
// separately. The pointer is not owned by the caller, and null means no such window exists.
ui::WaitWindow *shownWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<ui::WaitWindow *>(w); window && window->objectName() == objectName)
            return window;
    return nullptr;
}

// One row of the look test: the flags the window must have at least, and the layout margin
// expected on all four sides.
struct KindCase {
    ui::WaitRequest::Kind kind;
    Qt::WindowFlags flags;
    int margin;
};

class WaitWindowKind : public ::testing::TestWithParam<KindCase>
{
};

// Runs once per KindCase. The handle stays in scope to the end, so the window exists during all
// the checks.
TEST_P(WaitWindowKind, ShowsTheTextAtOnceWithTheLookOfItsKind)
{
    const KindCase c = GetParam();
    // Set before the window is shown, and not null, so that comparing cache keys below tells an
    // inherited icon from no icon at all.
    QApplication::setWindowIcon(QIcon(QPixmap(16, 16)));
    ui::WaitWindows waits;
    ui::WaitRequest request;
    request.text = QStringLiteral("Формирование состояния объектов.\n\rПодождите, пожалуйста...");
    request.objectName = QStringLiteral("ShutDownWait");
    request.kind = c.kind;
    const auto handle = waits.show(request);

    ui::WaitWindow *window = shownWindow(QStringLiteral("ShutDownWait"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible()) << "shown before show() returns";
    // The request breaks its lines with "\n\r" and the window must show a plain "\n", while
    // lastText further down must still return the request's text unchanged.
    EXPECT_EQ(window->text(), QStringLiteral("Формирование состояния объектов.\nПодождите, пожалуйста..."));
    // Masking with the expected flags lets the window carry further flags without failing the
    // test.
    EXPECT_EQ(window->windowFlags() & c.flags, c.flags);
    EXPECT_EQ(window->layout()->contentsMargins(), QMargins(c.margin, c.margin, c.margin, c.margin));
    // The request leaves cancellable at its default, so there must be no cancel button.
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("SplashCancel")), nullptr);
    if (c.kind == ui::WaitRequest::Kind::Dialog) {
        EXPECT_EQ(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    }
    EXPECT_FALSE(handle->cancelled());
    EXPECT_EQ(waits.lastText(), request.text);
    // Clears the application-wide icon so that it does not carry over into later tests.
    QApplication::setWindowIcon(QIcon());
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitWindowKind,
                         ::testing::Values(KindCase{ui::WaitRequest::Kind::Dialog,
                                                    Qt::Dialog | Qt::FramelessWindowHint, 20},
                                           KindCase{ui::WaitRequest::Kind::Splash,
                                                    Qt::SplashScreen | Qt::WindowStaysOnTopHint, 24}));

TEST(WaitWindow, CancelButtonSetsCancelledAndTheHandleClosesTheWindow)
{
    ui::WaitWindows waits;
    ui::WaitRequest request;
    request.text = QStringLiteral("Ожидание сервера извещений. Подождите, пожалуйста...");
    request.objectName = QStringLiteral("ServerWait");
    request.kind = ui::WaitRequest::Kind::Splash;
    request.cancellable = true;
    auto handle = waits.show(request);

    // A QPointer turns null when its object is destroyed, which makes the check after the reset
    // possible without touching a dangling pointer.
    QPointer<ui::WaitWindow> window = shownWindow(QStringLiteral("ServerWait"));
    ASSERT_TRUE(window);
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("SplashCancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Отказ"));
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(handle->cancelled());
    cancel->click();
    EXPECT_TRUE(handle->cancelled());

    // No events are processed between the reset and the checks, so the window must be destroyed
    // within the reset itself; a deletion put off to the event loop would fail here.
    handle.reset();
    EXPECT_FALSE(window) << "the window outlived its handle";
    EXPECT_EQ(shownWindow(QStringLiteral("ServerWait")), nullptr);
}

TEST(WaitWindow, CentredOverTheActiveWindow)
{
    QWidget main;
    main.setGeometry(100, 80, 600, 400);
    main.show();
    main.activateWindow();
    QElapsedTimer waited;
    waited.start();
    // Activation may arrive through the event loop, so events are processed in slices of up to 20
    // ms for at most about 2 s. The assertion after the loop stops the test if the window never
    // became active, as centring would then have no reference.
    while (QApplication::activeWindow() != &main && waited.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(QApplication::activeWindow(), &main);

    ui::WaitWindows waits;
    ui::WaitRequest request;
    request.text = QStringLiteral("Завершение работы. Подождите, пожалуйста...");
    request.objectName = QStringLiteral("Centred");
    request.centred = true;
    const auto handle = waits.show(request);
    ui::WaitWindow *window = shownWindow(QStringLiteral("Centred"));
    ASSERT_NE(window, nullptr);
    // The distance is the sum of the horizontal and vertical offsets, so one pixel of rounding in
    // each direction (1 + 1 = 2) passes and 3 fails. The centre of the main window's geometry is
    // (399, 279) as set above.
    EXPECT_LE((window->geometry().center() - main.geometry().center()).manhattanLength(), 2);
}

TEST(WaitWindow, NoWaitWindowsShowsNothing)
{
    ui::NoWaitWindows waits;
    ui::WaitRequest request;
    request.text = QStringLiteral("Подождите");
    request.objectName = QStringLiteral("Nothing");
    request.cancellable = true;
    const auto handle = waits.show(request);
    EXPECT_EQ(shownWindow(QStringLiteral("Nothing")), nullptr);
    EXPECT_FALSE(handle->cancelled());
    EXPECT_EQ(waits.lastText(), request.text);
}

// Without useWidgetDialogs() a box shows no window: it is answered as nobody answered it.
TEST(DefaultAnswerer, WithoutTheWidgetDialogsNoBoxIsShown)
{
    // Both the current and the default answerer are cleared, so the calls below meet the state of
    // a program that never chose one.
    ui::setAnswerer(nullptr);
    ui::setDefaultAnswerer(nullptr);
    const auto topLevels = QApplication::topLevelWidgets().size();
    const auto all = ui::Buttons(ui::Button::Yes) | ui::Button::No | ui::Button::Cancel;
    // The unattended answer depends on the buttons offered: Cancel when it is among them, Ok for a
    // box with the default buttons.
    EXPECT_EQ(ui::Dialogs::messageBox(QStringLiteral("C"), QStringLiteral("T"), all), ui::Button::Cancel);
    EXPECT_EQ(ui::Dialogs::messageBox(QStringLiteral("C"), QStringLiteral("T")), ui::Button::Ok);
    bool ok = true;
    EXPECT_EQ(ui::Dialogs::inputBox(QStringLiteral("C"), QStringLiteral("P"), QStringLiteral("d"), &ok),
              QString());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ui::Dialogs::loginBox(QStringLiteral("C"), QStringLiteral("H"), {QStringLiteral("a")}).ok);
    EXPECT_FALSE(ui::Dialogs::choice(QStringLiteral("C"), {QStringLiteral("a")}, 0).answered);
    // Comparing the number of top-level widgets before and after catches a window of any type left
    // behind by the calls above.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
    EXPECT_NE(dynamic_cast<ui::NoDialogs *>(&ui::answerer()), nullptr);
    // Puts the widget dialogs back for the tests that follow, and the next check confirms that the
    // switch took effect.
    ui::useWidgetDialogs();
    EXPECT_NE(dynamic_cast<ui::QtAnswerer *>(&ui::answerer()), nullptr);
}

// The widget-free answerers still see the offscreen platform of the program's QApplication.
TEST(DefaultAnswerer, TheOffscreenPlatformIsSeenWithoutTheGuiClasses)
{
    ASSERT_EQ(QApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_TRUE(ui::windowsUnseen());
}

// Clearing the player after each change of the default makes the next sound() call show what that
// default supplies: the silent player first, then the Qt one. The last reset leaves no player set
// for later tests.
TEST(DefaultSound, SilentUntilTheProgramTakesTheRealPlayer)
{
    ui::setSoundFactory({});
    ui::setSound(nullptr);
    EXPECT_NE(dynamic_cast<ui::SilentSound *>(&ui::sound()), nullptr);
    ui::useWidgetDialogs();
    ui::setSound(nullptr);
    EXPECT_NE(dynamic_cast<ui::QtSound *>(&ui::sound()), nullptr);
    ui::setSound(nullptr);
}

} // namespace
