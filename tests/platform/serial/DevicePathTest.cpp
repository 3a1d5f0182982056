#include "platform/serial/FakePort.h"
#include "platform/serial/Port.h"
#include "platform/serial/QtPort.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

class DevicePath : public ::testing::Test
{
protected:
    void TearDown() override
    {
        serial::setPortMapFile(QString());
        qunsetenv("STATION_COM3");
        qunsetenv("STATION_COM4");
    }
};

TEST_F(DevicePath, DefaultIsTheStandardSerialDevice)
{
    EXPECT_EQ(serial::devicePathFor(1), "/dev/ttyS0");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyS3");
    EXPECT_EQ(serial::devicePathFor(59), "/dev/ttyS58");
    EXPECT_TRUE(serial::devicePathFor(0).isEmpty());
    EXPECT_TRUE(serial::devicePathFor(-2).isEmpty());
}

TEST_F(DevicePath, EnvironmentAndMapFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString map = dir.filePath("ports.ini");
    {
        QSettings s(map, QSettings::IniFormat);
        s.setValue("Ports/COM3", "/dev/ttyUSB0");
        s.setValue("Ports/COM4", "/dev/ttyUSB1");
    }
    serial::setPortMapFile(map);
    EXPECT_EQ(serial::portMapFile(), map);
    EXPECT_EQ(serial::devicePathFor(3), "/dev/ttyUSB0");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyUSB1");
    EXPECT_EQ(serial::devicePathFor(5), "/dev/ttyS4"); // not in the map

    // The environment overrides the map.
    qputenv("STATION_COM3", "/dev/pts/77");
    EXPECT_EQ(serial::devicePathFor(3), "/dev/pts/77");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyUSB1");

    // A map file that is not there is no map.
    serial::setPortMapFile(dir.filePath("missing.ini"));
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyS3");
}

TEST_F(DevicePath, PortFollowsItsComNumberUnlessGivenAPath)
{
    serial::FakePort port;
    port.setComNumber(4);
    EXPECT_EQ(port.devicePath(), "/dev/ttyS3");
    qputenv("STATION_COM4", "/dev/ttyACM0");
    EXPECT_EQ(port.devicePath(), "/dev/ttyACM0");
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.openedDevice(), "/dev/ttyACM0");
    port.close();
    port.setDevicePath("/dev/explicit");
    EXPECT_EQ(port.devicePath(), "/dev/explicit");
    port.setDevicePath(QString());
    EXPECT_EQ(port.devicePath(), "/dev/ttyACM0");
}

TEST(Ticks, SecondsToTicksAsTheProgramsCount)
{
    struct Case {
        int seconds;
        int ticks;
    };
    const Case cases[] = {{0, 0}, {1, 18}, {10, 182}, {80, 1456}, {3600, 65543}};
    for (const Case &c : cases)
        EXPECT_EQ(serial::secondsToTicks(c.seconds), c.ticks) << c.seconds;
    EXPECT_EQ(serial::ticksToMs(1), 55);
    EXPECT_EQ(serial::ticksToMs(100), 5500);
}

TEST(PortFactory, TestsCanHandOutFakePorts)
{
    QObject owner;
    serial::Port *real = serial::createPort(&owner);
    EXPECT_NE(qobject_cast<serial::QtPort *>(real), nullptr);
    EXPECT_EQ(real->parent(), &owner);

    std::vector<serial::FakePort *> made;
    serial::setPortFactory([&](QObject *parent) {
        auto *p = new serial::FakePort(parent);
        made.push_back(p);
        return p;
    });
    serial::Port *fake = serial::createPort(&owner);
    serial::setPortFactory({});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(fake, made[0]);
    EXPECT_EQ(fake->parent(), &owner);
    EXPECT_NE(qobject_cast<serial::QtPort *>(serial::createPort(&owner)), nullptr);
}

} // namespace
