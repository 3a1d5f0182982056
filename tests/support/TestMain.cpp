// One main for every test program: a QCoreApplication (or QApplication where widgets are linked)
// lives for the whole run, so timers, sockets and serial notifications work in tests.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
