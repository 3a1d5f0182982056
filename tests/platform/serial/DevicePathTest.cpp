/*
 * Checks how a COM number leads to a device path and how ports use it. An environment variable for
 * the number comes first, then the map in the registry store, then the standard device. FakePort
 * shows which device an open would have used, without any hardware. The remaining cases check the
 * tick arithmetic and the replaceable factory behind createPort.
 */
#include "platform/serial/FakePort.h"
#include "platform/serial/Port.h"
#include "platform/serial/QtPort.h"
#include "platform/sys/Registry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Each case gets a registry store of its own (a temporary configuration folder).
class DevicePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid());
        oldConfig_ = qgetenv("STATION_CONFIG_DIR");
        qputenv("STATION_CONFIG_DIR", config_.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so anything left here would change the
        // paths that later tests see. TearDown also runs after a failed assertion in the test
        // body.
        qputenv("STATION_CONFIG_DIR", oldConfig_);
        qunsetenv("STATION_COM3");
        qunsetenv("STATION_COM4");
    }
    QTemporaryDir config_;
    QByteArray oldConfig_;
};

TEST_F(DevicePath, DefaultIsTheStandardSerialDevice)
{
    // COM numbers start at 1 and ttyS devices at 0, so COM n is ttyS(n-1). Zero and negative
    // numbers have no device and give an empty path.
    EXPECT_EQ(serial::devicePathFor(1), "/dev/ttyS0");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyS3");
    EXPECT_EQ(serial::devicePathFor(59), "/dev/ttyS58");
    EXPECT_TRUE(serial::devicePathFor(0).isEmpty());
    EXPECT_TRUE(serial::devicePathFor(-2).isEmpty());
}

TEST_F(DevicePath, EnvironmentOverridesTheRegistryMap)
{
    ASSERT_TRUE(serial::setDeviceForCom(3, "/dev/ttyUSB0"));
    // A value written by hand (an installer, an administrator) counts the same.
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(serial::kPortMapKey), true));
        // The lower-case name and the spaces round the path are deliberate: the lookup below must
        // ignore both.
        ASSERT_TRUE(reg.writeString("com4", " /dev/ttyUSB1 "));
    }
    EXPECT_EQ(serial::devicePathFor(3), "/dev/ttyUSB0");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyUSB1");
    EXPECT_EQ(serial::devicePathFor(5), "/dev/ttyS4"); // not in the map

    // The environment overrides the map.
    qputenv("STATION_COM3", "/dev/pts/77");
    EXPECT_EQ(serial::devicePathFor(3), "/dev/pts/77");
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyUSB1");

    // Removing a mapping brings the default back; so does an empty value.
    ASSERT_TRUE(serial::setDeviceForCom(4, QString()));
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyS3");
    ASSERT_TRUE(serial::setDeviceForCom(4, QString())); // nothing to remove: still fine
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(serial::kPortMapKey), true));
        ASSERT_TRUE(reg.writeString("COM4", ""));
    }
    EXPECT_EQ(serial::devicePathFor(4), "/dev/ttyS3");
    EXPECT_FALSE(serial::setDeviceForCom(0, "/dev/ttyUSB9"));
}

TEST_F(DevicePath, AnOpenFollowsAChangedMap)
{
    serial::FakePort port;
    port.setComNumber(2);
    ASSERT_TRUE(serial::setDeviceForCom(2, "/dev/ttyUSB7"));
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.openedDevice(), "/dev/ttyUSB7");
    port.close();
    // The path is looked up again at each open, so a changed map takes effect on the next open
    // without a new port object.
    ASSERT_TRUE(serial::setDeviceForCom(2, "/dev/ttyACM3"));
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.openedDevice(), "/dev/ttyACM3");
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
    // A path set on the port wins even over the environment; clearing it returns the port to its
    // COM number.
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
    // The PC timer runs at 1193182 / 65536, about 18.2065 ticks a second, and the result is cut,
    // not rounded: 80 s is 1456.5 and gives 1456. A flat 18.2 would give 65520 for an hour instead
    // of 65543.
    const Case cases[] = {{0, 0}, {1, 18}, {10, 182}, {80, 1456}, {3600, 65543}};
    for (const Case &c : cases)
        EXPECT_EQ(serial::secondsToTicks(c.seconds), c.ticks) << c.seconds;
    EXPECT_EQ(serial::ticksToMs(1), 55);
    // Back to milliseconds a tick counts as a whole 55, so 100 ticks are 5500 ms.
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
    // The factory is reset before the assertions, because it holds a reference to the local vector
    // and must not outlive this test if one of them fails.
    serial::setPortFactory({});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(fake, made[0]);
    EXPECT_EQ(fake->parent(), &owner);
    EXPECT_NE(qobject_cast<serial::QtPort *>(serial::createPort(&owner)), nullptr);
}

} // namespace
