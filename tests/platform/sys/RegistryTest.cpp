/*
 * Checks a store of keys and typed values, addressed like the Windows registry but kept in an INI
 * file. openKey() sets an object's current key, and the plain reads and writes act on that key. A
 * write reaches the file at once, and reads pick up what other objects or processes have written.
 * The readOrCreate calls and computerName() name their own key and leave the current one as it
 * was. Each test has its own configuration folder, where the default file lies.
 */
#include "SysTestSupport.h"

#include "platform/sys/Registry.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>

using Type = sys::Registry::ValueType;

namespace
{

// The leading backslash makes the path count from the root, whatever key is open.
const QString autoVeskKey = "\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk";
// Without a leading backslash the path counts from the current key, or from the root when none is
// open.
const QString computerNameKey = "System\\CurrentControlSet\\control\\ComputerName\\ComputerName";

// Gives an empty text when the file cannot be opened.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The private folders exist before the test body runs, so a Registry built there without a path
// uses the file in them.
class RegistryTest : public ::testing::Test
{
protected:
    systest::PrivateFolders folders;
};

} // namespace

TEST_F(RegistryTest, DefaultFileLiesInTheConfigurationFolder)
{
    sys::Registry registry;
    EXPECT_EQ(registry.filePath(), folders.config() + "/registry.ini");
}

TEST_F(RegistryTest, EachWriteIsOnDiskAtOnceWithItsType)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey(autoVeskKey, true));
    ASSERT_TRUE(registry.writeBool("AutoVesk", false));
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", true));
    ASSERT_TRUE(registry.writeString("ModeRC", "0"));
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings", true));
    ASSERT_TRUE(registry.writeInteger("Count", -7));
    // Backslash, comma, semicolon and equals sign all have a meaning in an INI file, so this text
    // survives only if it is escaped or quoted.
    ASSERT_TRUE(registry.writeString("Path", "C:\\Station\\VeskDB\\, a; b=c"));

    const QString text = fileText(registry.filePath());
    // The first part of the path, SOFTWARE, is the INI section, so it is missing here. The rest of
    // the path and the value name form the entry, and the data carries its type in front: the last
    // AutoVesk is the value, the one before it the key.
    EXPECT_TRUE(text.contains("KESTA\\HALVORNE\\AutoVesk\\AutoVesk=bool:false")) << text.toStdString();
    EXPECT_TRUE(text.contains("KESTA\\HALVORNE\\ModeRC\\ModeRC=sz:0")) << text.toStdString();

    sys::Registry other; // a fresh reader
    ASSERT_TRUE(other.openKey(autoVeskKey, false));
    EXPECT_EQ(other.valueType("AutoVesk"), Type::Boolean);
    // The default is the opposite of what was stored, so the result must come from the file.
    EXPECT_FALSE(other.readBool("AutoVesk", true));
    ASSERT_TRUE(other.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", false));
    EXPECT_EQ(other.valueType("ModeRC"), Type::Text);
    EXPECT_EQ(other.readString("ModeRC"), "0");
    ASSERT_TRUE(other.openKey("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings", false));
    EXPECT_EQ(other.valueType("Count"), Type::Integer);
    EXPECT_EQ(other.readInteger("Count"), -7);
    EXPECT_EQ(other.readString("Path"), "C:\\Station\\VeskDB\\, a; b=c");
    EXPECT_EQ(other.valueType("Missing"), Type::Missing);
}

TEST_F(RegistryTest, PathsAndNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey(computerNameKey, true)); // relative to the root
    ASSERT_TRUE(registry.writeString("ComputerName", "DISP01"));
    EXPECT_EQ(registry.currentPath(), computerNameKey);

    sys::Registry reader;
    // Case differs and a slash stands among the backslashes, yet this is the same key.
    // currentPath() then gives the spelling used when the key was created.
    ASSERT_TRUE(reader.openKey("\\SYSTEM\\currentcontrolset\\Control/computername\\COMPUTERNAME", false));
    EXPECT_EQ(reader.currentPath(), computerNameKey);
    EXPECT_TRUE(reader.valueExists("computername"));
    EXPECT_EQ(reader.readString("COMPUTERNAME"), "DISP01");
    ASSERT_TRUE(reader.writeString("computerNAME", "DISP02")); // replaces, no second value
    EXPECT_EQ(reader.valueNames(), QStringList{"ComputerName"});
    // This object opened the key before the other one wrote, so it must not answer from an old
    // copy.
    EXPECT_EQ(registry.readString("ComputerName"), "DISP02");
}

TEST_F(RegistryTest, RelativeAndAbsoluteKeys)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA", true));
    ASSERT_TRUE(registry.openKey("HALVORNE\\WaitARM", true)); // below the current key
    ASSERT_TRUE(registry.writeString("WaitARM", "10"));
    EXPECT_EQ(registry.currentPath(), "SOFTWARE\\KESTA\\HALVORNE\\WaitARM");
    EXPECT_TRUE(registry.keyExists("\\SOFTWARE\\KESTA\\HALVORNE"));
    // WaitARM holds a value but no key below it, and values are not listed here.
    EXPECT_EQ(registry.keyNames(), QStringList());
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA", false));
    // Lists direct children: HALVORNE appears, WaitARM below it does not.
    EXPECT_EQ(registry.keyNames(), QStringList{"HALVORNE"});
    EXPECT_TRUE(registry.keyExists("HALVORNE\\WaitARM"));
    registry.closeKey();
    EXPECT_FALSE(registry.hasCurrentKey());
    // With no key open, the same form of path counts from the root.
    EXPECT_TRUE(registry.keyExists("SOFTWARE\\KESTA\\HALVORNE\\WaitARM"));
}

TEST_F(RegistryTest, MissingKeyWithoutCreateFailsAndKeepsTheCurrentKey)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey(autoVeskKey, true));
    ASSERT_TRUE(registry.writeBool("AutoVesk", true));
    EXPECT_FALSE(registry.keyExists("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC"));
    // A failed open leaves the former key current. A caller that ignores the result would go on
    // reading and writing there.
    EXPECT_FALSE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC", false));
    EXPECT_FALSE(registry.errorString().isEmpty());
    EXPECT_EQ(registry.currentPath(), "SOFTWARE\\KESTA\\HALVORNE\\AutoVesk");
    EXPECT_TRUE(registry.readBool("AutoVesk"));
}

TEST_F(RegistryTest, ReadsAcrossTypesAndDefaults)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey("\\Test", true));
    // One value for each kind of conversion. The reads below ask for types other than the stored
    // one, with defaults chosen so that a fallback can be told from a converted value.
    registry.writeString("text10", " 10 ");
    registry.writeString("textWord", "abc");
    registry.writeString("textTrue", "True");
    registry.writeString("textMinus1", "-1");
    registry.writeInteger("int0", 0);
    registry.writeInteger("int5", 5);
    registry.writeBool("boolTrue", true);
    registry.writeString("empty", "");

    // Blanks around a number are ignored.
    EXPECT_EQ(registry.readInteger("text10", 99), 10);
    EXPECT_EQ(registry.readInteger("textWord", 99), 99);
    EXPECT_EQ(registry.readInteger("boolTrue", 99), 1);
    EXPECT_EQ(registry.readInteger("nothing", 99), 99);
    // The value exists, but an empty text is no number, so the default is returned.
    EXPECT_EQ(registry.readInteger("empty", 99), 99);

    EXPECT_TRUE(registry.readBool("textTrue"));
    // Any number but 0 counts as true, whether it is stored as text, as here, or as an integer, as
    // in the next line.
    EXPECT_TRUE(registry.readBool("textMinus1"));
    EXPECT_TRUE(registry.readBool("int5"));
    EXPECT_FALSE(registry.readBool("int0", true));
    EXPECT_TRUE(registry.readBool("textWord", true)); // not a boolean: the default
    EXPECT_FALSE(registry.readBool("textWord", false));
    EXPECT_TRUE(registry.readBool("nothing", true));

    EXPECT_EQ(registry.readString("int5"), "5");
    // A boolean turns into "1" as text, the same 1 that readInteger() gives, and not into "true".
    EXPECT_EQ(registry.readString("boolTrue"), "1");
    EXPECT_EQ(registry.readString("nothing", "dflt"), "dflt");
    EXPECT_EQ(registry.readString("empty", "dflt"), ""); // an empty text is a value
    EXPECT_TRUE(registry.valueExists("empty"));
}

TEST_F(RegistryTest, ReadOrCreateWritesTheDefaultOnlyWhenMissing)
{
    {
        sys::Registry registry;
        // Opens an unrelated key so that the last check of this block can show that the calls do
        // not move it.
        ASSERT_TRUE(registry.openKey("\\Elsewhere", true));
        // A missing value is written together with its key, and the call used decides the stored
        // type: boolean, text or integer. The second object below reads those types back.
        EXPECT_FALSE(registry.readOrCreateBool(autoVeskKey, "AutoVesk", false));
        EXPECT_EQ(registry.readOrCreateString("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", "ModeRC", "0"), "0");
        EXPECT_EQ(registry.readOrCreateString("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC", "LocDrive", "C:"), "C:");
        EXPECT_EQ(registry.readOrCreateInteger("\\SOFTWARE\\KESTA\\Numbers", "N", 42), 42);
        EXPECT_EQ(registry.currentPath(), "Elsewhere"); // left as it was
    }
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey(autoVeskKey, false));
    EXPECT_EQ(registry.valueType("AutoVesk"), Type::Boolean);
    // The new contents differ from the defaults passed further down, so a default written over
    // them would show.
    ASSERT_TRUE(registry.writeBool("AutoVesk", true));
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", false));
    EXPECT_EQ(registry.valueType("ModeRC"), Type::Text);
    ASSERT_TRUE(registry.writeString("ModeRC", "1"));
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC", false));
    EXPECT_EQ(registry.valueType("LocDrive"), Type::Text);
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\Numbers", false));
    EXPECT_EQ(registry.valueType("N"), Type::Integer);

    // Present values are read, never replaced by the default.
    EXPECT_TRUE(registry.readOrCreateBool(autoVeskKey, "AutoVesk", false));
    EXPECT_EQ(registry.readOrCreateString("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", "ModeRC", "0"), "1");
    // Only the case differs from the stored names. If this were taken for a new value, the result
    // would be "0".
    EXPECT_EQ(registry.readOrCreateString("\\software\\kesta\\halvorne\\modeRC", "MODERC", "0"), "1");
    sys::Registry check;
    ASSERT_TRUE(check.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC", false));
    EXPECT_EQ(check.readString("ModeRC"), "1");
}

// A port: a missing value is created with the default; one out of range reads as the default and
// stays as it was written.
TEST_F(RegistryTest, PortsOutOfRangeReadAsTheDefault)
{
    const QString key = "\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts";
    {
        sys::Registry registry;
        EXPECT_EQ(sys::readPort(registry, key, "Missing", 7773), 7773);
        // Opened without creating, so this succeeds only because readPort() made the key along
        // with the value.
        ASSERT_TRUE(registry.openKey(key, false));
        EXPECT_EQ(registry.readInteger("Missing", 0), 7773);
        // 1 and 65535 are the ends of the valid range; 0, -5 and 65536 lie outside it.
        for (const auto &[name, value] : {std::pair<const char *, int>{"Low", 1},
                                          {"High", 65535},
                                          {"Zero", 0},
                                          {"Negative", -5},
                                          {"TooHigh", 65536}})
            ASSERT_TRUE(registry.writeInteger(name, value));
        ASSERT_TRUE(registry.writeString("Text", "порт"));
    }
    sys::Registry registry;
    // The default, 9, differs from every number written above, so a 9 here can only be the
    // default. Cut down to 16 bits, 65536 would have read as 0.
    const std::pair<const char *, quint16> expected[] = {{"Low", 1},      {"High", 65535}, {"Zero", 9},
                                                         {"Negative", 9}, {"TooHigh", 9},  {"Text", 9}};
    for (const auto &[name, port] : expected)
        EXPECT_EQ(sys::readPort(registry, key, name, 9), port) << name;
    ASSERT_TRUE(registry.openKey(key, false));
    EXPECT_EQ(registry.readInteger("TooHigh", 0), 65536);
}

TEST_F(RegistryTest, HandWrittenFileIsReadAsText)
{
    QDir().mkpath(folders.config());
    QFile file(folders.config() + "/registry.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Entries typed by hand carry no type in front, so they count as text, and a number among them
    // is converted when it is read.
    file.write("[SOFTWARE]\n"
               "KESTA\\HALVORNE\\DrvRC\\LocDrive=D:\n"
               "KESTA\\HALVORNE\\DrvRC\\RemDrive=\"E:, F:\"\n"
               "KESTA\\HALVORNE\\DrvRC\\List=E:, F:\n"
               "KESTA\\WorkSt\\TimeSettings\\TestARM=200\n");
    file.close();
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC", false));
    EXPECT_EQ(registry.valueType("LocDrive"), Type::Text);
    EXPECT_EQ(registry.readString("LocDrive"), "D:");
    EXPECT_EQ(registry.readString("RemDrive"), "E:, F:");
    // Without quotes the comma splits the entry into a list, which is joined again without the
    // blank. The quoted entry above keeps its text exactly.
    EXPECT_EQ(registry.readString("List"), "E:,F:");
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings", false));
    EXPECT_EQ(registry.readInteger("TestARM"), 200);
}

TEST_F(RegistryTest, DeleteValueAndKey)
{
    sys::Registry registry;
    // Creates the missing levels above C as well, and C becomes the current key.
    ASSERT_TRUE(registry.openKey("\\A\\B\\C", true));
    ASSERT_TRUE(registry.writeString("x", "1"));
    ASSERT_TRUE(registry.writeString("y", "2"));
    // Names ignore case here too, so this removes "x" and the next attempt finds nothing to
    // delete.
    ASSERT_TRUE(registry.deleteValue("X"));
    EXPECT_FALSE(registry.valueExists("x"));
    EXPECT_FALSE(registry.deleteValue("x"));
    EXPECT_EQ(registry.readString("y"), "2");
    // Removes the key with everything below it, including C, which is still this object's current
    // key, and the value in it.
    ASSERT_TRUE(registry.deleteKey("\\a\\b"));
    EXPECT_FALSE(registry.keyExists("\\A\\B\\C"));
    EXPECT_FALSE(registry.deleteKey("\\A\\B"));
    EXPECT_FALSE(fileText(registry.filePath()).contains("y=")) << fileText(registry.filePath()).toStdString();
}

TEST_F(RegistryTest, BadNamesAndNoKeyAreRefused)
{
    sys::Registry registry;
    EXPECT_FALSE(registry.writeString("x", "1")); // no key open
    ASSERT_TRUE(registry.openKey("\\K", true));
    EXPECT_FALSE(registry.writeString("", "1"));
    // A name with a backslash or a slash is refused, since paths accept both as separators and the
    // value could otherwise land in another key. The two last checks show that nothing was
    // created.
    EXPECT_FALSE(registry.writeString("..\\Other\\x", "1"));
    EXPECT_FALSE(registry.writeString("a/b", "1"));
    EXPECT_FALSE(registry.keyExists("\\Other"));
    EXPECT_FALSE(registry.keyExists("\\K\\a"));
}

TEST_F(RegistryTest, UnwritableStoreReportsFailure)
{
    // A folder in place of the file cannot be written, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(folders.config() + "/registry.ini"));
    sys::Registry registry;
    // Opening with create succeeds even though nothing can be stored; the failure shows at the
    // first write, so the result of the write has to be checked.
    ASSERT_TRUE(registry.openKey("\\K", true));
    EXPECT_FALSE(registry.writeString("x", "1"));
    EXPECT_FALSE(registry.errorString().isEmpty());
    ASSERT_TRUE(QDir(folders.config() + "/registry.ini").removeRecursively());
    EXPECT_TRUE(registry.writeString("x", "1")); // works again once the file can be written
    // A fresh object proves that the key and the value both reached the file, and not just the
    // memory of the first one.
    sys::Registry reader;
    ASSERT_TRUE(reader.openKey("\\K", false));
    EXPECT_EQ(reader.readString("x"), "1");
}

TEST_F(RegistryTest, WritesOfAnotherProgramAreSeen)
{
    sys::Registry registry;
    ASSERT_TRUE(registry.openKey("\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM", true));
    ASSERT_TRUE(registry.writeString("WaitARM", "10"));
    // Reads once before the other process writes, so that an answer kept from here would be
    // noticed below.
    EXPECT_EQ(registry.readString("WaitARM"), "10");

    systest::Helper writer(
        {"regwrite", registry.filePath(), "\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM", "WaitARM", "25"});
    // The helper must report and exit before the next read, or the old "10" could still be in the
    // file.
    ASSERT_EQ(writer.nextLine(), "DONE");
    ASSERT_EQ(writer.waitExit(), 0);
    EXPECT_EQ(registry.readString("WaitARM"), "25");
    EXPECT_EQ(registry.valueType("WaitARM"), Type::Text);
}

TEST_F(RegistryTest, ComputerNameFromTheStoreElseTheHostName)
{
    // The fallback name is the host name in upper case.
    const QString host = QSysInfo::machineHostName().toUpper();
    sys::Registry registry;
    EXPECT_EQ(sys::computerName(registry), host);
    ASSERT_TRUE(registry.openKey("\\" + computerNameKey, true));
    // An empty name in the store counts as none, although for readString() an empty text is a
    // value.
    ASSERT_TRUE(registry.writeString("ComputerName", ""));
    EXPECT_EQ(sys::computerName(registry), host);
    // A stored name is returned as it was written; unlike the host name, it is not put in upper
    // case.
    ASSERT_TRUE(registry.writeString("ComputerName", "Disp-05"));
    // Moves away from the key that holds the name, so the checks below show that computerName()
    // finds it by itself and comes back to this one.
    ASSERT_TRUE(registry.openKey("\\Other", true));
    EXPECT_EQ(sys::computerName(registry), "Disp-05");
    EXPECT_EQ(registry.currentPath(), "Other");
    EXPECT_EQ(sys::computerName(), "Disp-05"); // the default store
}
