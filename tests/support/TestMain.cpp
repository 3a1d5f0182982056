// One main for every test program: an application object lives for the whole run, so timers,
// sockets and serial notifications work in tests. Programs with windows get a QApplication
// (offscreen platform), the others a QCoreApplication.
#include <gtest/gtest.h>
#ifdef STATION_TEST_GUI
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
