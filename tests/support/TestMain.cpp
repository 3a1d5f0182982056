// One main for every test program: an application object lives for the whole run, so timers,
// sockets and serial notifications work in tests. Programs with windows get a QApplication
// (offscreen platform) and the real boxes and player as the defaults, as the programs have them;
// the others a QCoreApplication.
#include <gtest/gtest.h>
#ifdef STATION_TEST_GUI
#include "platform/ui/QtDialogs.h"

#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv)
{
#ifdef STATION_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApp app(argc, argv);
#ifdef STATION_TEST_GUI
    ui::useWidgetDialogs();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
