// The object lists of the page "Описание объектов": the dBASE list "Все объекты" read back by an
// independent reader (python3's dbfread) and the three text lists byte for byte, through the menu
// of the button "Печать списка объектов" on the real main window, offscreen.
#include "ServerFixture.h"

#include "common/Cp1251.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/console/ObjectEditor.h"
#include "server/console/ObjectLists.h"
#include "server/console/VeskForm.h"
#include "server/data/Globals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// The records of a dBASE table as dbfread reads them, decoding by the header's language byte.
QJsonArray readDbf(const QString &path)
{
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess p;
    p.start(python,
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, dbfread\n"
                            "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
                            "print(json.dumps({'fields': t.field_names, 'records': [{k: (str(v) if v is not "
                            "None else None) for k, v in r.items()} for r in t]}, ensure_ascii=False))"),
             path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "dbfread: " << p.readAllStandardError().toStdString();
        return {};
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QJsonArray out;
    out.append(o.value(QStringLiteral("fields")));
    for (const auto &r : o.value(QStringLiteral("records")).toArray())
        out.append(r);
    return out;
}

QString blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

const QString kLongName = QStringLiteral("Торговый центр Северный, корпус два, секция пять!!"); // 50

class ObjectListsPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        ASSERT_EQ(kLongName.size(), 50);
        exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)");
        exec(
            "insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1), (2, 'Заречье', 1)");
        // 7: on guard, two panels with different phones. 12: taken off guard, a 50-character name.
        // 15: on guard, no schedule row (missing from the dBASE list). 20: two panels with the same
        // phones (listed once in the dBASE list).
        env->station.vesk()->exec(
            QStringLiteral(
                "insert into ObjList (ID, Name, Adres, DistrictRef, ObjType, Phones, Enabled, MakeTime) "
                "values (7, 'Аптека', 'ул. Липовая, 3', 1, 3, '8-800-1', 1, '2026-03-05 14:07:09.000'), "
                "(12, '%1', 'пр. Мира, 5', 2, 4, null, 0, '2025-11-30 00:00:00.000'), "
                "(15, 'Гараж', 'ул. Новая, 1', 1, 5, null, 1, null), "
                "(20, 'Склад', 'ул. Речная, 2', 2, 5, '112', 1, '2026-01-02 00:00:00.000')")
                .arg(kLongName));
        exec("insert into CentralList (ObjRef, Account, TypeRef, Name, Phone, PhoneM, PhoneM1) values "
             "(7, '07A', 100, 'Холл', '111', '89001112233', '89004445566'), "
             "(7, '07B', 1, 'Склад', '222', null, null), "
             "(12, '12A', 200, 'Офис', null, '8900', null), "
             "(15, '15A', 200, 'Бокс', null, null, '8911'), "
             "(20, '20A', 1, 'Ворота', '333', null, null), (20, '20B', 1, 'Рампа', '333', null, null)");
        exec("insert into Schedule (ObjRef, LateOpen1) values (7, '09:00:00.000'), (12, null), (20, null)");
        form = testsupport::StartServerInProcess();
        ASSERT_TRUE(ObjectLists);
        // The panel types as the lists name them (whatever the maker's list merged at start).
        exec("insert or replace into CentralType (TypeID, NameCentral) values (1, 'ППК проводной'), "
             "(100, 'ППК GSM'), (200, 'ППК GSM/GPRS')");
        answers->setAutoOk(true);
        answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
        step("page Control Описание объектов");
    }
    void TearDown() override
    {
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    QString dbfPath() const { return env->station.root() + QStringLiteral("/VeskDB/EcspObj.dbf"); }
    // The bytes a text list writes, through the menu item `item` and the save dialog.
    QByteArray textList(const char *item)
    {
        const QString path = out.path() + QStringLiteral("/list.txt");
        QFile::remove(path);
        answers->chooseFile(path);
        step("click ObLstPrn");
        step(QString::fromLatin1("click ") + QString::fromLatin1(item));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
    QTemporaryDir out;
};

} // namespace

TEST_F(ObjectListsPage, AllObjectsReadBackEqualTheRegisterRows)
{
    step("click ObLstPrn");
    EXPECT_TRUE(ObjectLists->ObjMenu->isVisible());
    step("click N2");
    const QJsonArray t = readDbf(dbfPath());
    ASSERT_EQ(t.size(), 5);
    QStringList fields;
    for (const auto &f : t.at(0).toArray())
        fields << f.toString();
    EXPECT_EQ(fields.join(',').toUpper(), QStringLiteral("ID,NAME,ADDRESS,DISTRICT,PHONES,OBJTYPE"));
    ASSERT_EQ(fields.size(), 6);
    // Object 7 twice (its panels' phones differ), 12 once, 15 missing (no schedule), 20 once (its
    // two panels have the same phones).
    const QStringList expected[] = {
        {"7", "Аптека", "ул. Липовая, 3", "Центр", "8-800-1", "Офис"},
        {"7", "Аптека", "ул. Липовая, 3", "Центр", "8-800-1", "Офис"},
        {"12", kLongName, "пр. Мира, 5", "Заречье", "", "Магазин"},
        {"20", "Склад", "ул. Речная, 2", "Заречье", "112", "Склад"},
    };
    for (int i = 0; i < 4; ++i) {
        const QJsonObject r = t.at(i + 1).toObject();
        for (int f = 0; f < fields.size(); ++f)
            EXPECT_EQ(r.value(fields[f]).toString(), expected[i][f]) << i << " " << f;
    }
    EXPECT_TRUE(answers->boxes().size() == 1) << "no box besides the log-in";
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
}

TEST_F(ObjectListsPage, AllObjectsFailureShowsABoxAndKeepsTheOldTable)
{
    step("click ObLstPrn");
    step("click N2");
    QFile f(dbfPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // The temporary table cannot be made (a folder holds its name): the export fails before
    // anything is renamed.
    const QString folder = env->station.root() + QStringLiteral("/VeskDB");
    const QString blocker = folder + QStringLiteral("/.EcspObj.%1.part.dbf").arg(::getpid());
    exec("update ObjList set Name = 'Другое' where ID = 7");
    ASSERT_TRUE(QDir().mkdir(blocker));
    const int boxes = int(answers->boxes().size());
    step("click N2");
    QDir().rmdir(blocker);
    ASSERT_EQ(answers->boxes().size(), boxes + 1);
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Список объектов"));
    EXPECT_TRUE(answers->boxes().last().text.startsWith(QStringLiteral("Файл EcspObj.dbf не записан")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_TRUE(
        QDir(folder).entryList({QStringLiteral("*.part*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(ObjectListsPage, GsmListByteForByte)
{
    const QByteArray got = textList("GSM1");
    // Panels with a SIM number: 07A of object 7 and 12A of object 12.
    const QString expected =
        QStringLiteral("Аптека") + blanks(32) + " " + QStringLiteral("ул. Липовая, 3") + blanks(26) + "\r\n" +
        "07A " + "89001112233" + blanks(4) + " " + QStringLiteral("ППК GSM") + blanks(8) + "\r\n" +
        "\r\n\r\n" + kLongName.left(40) + " " + QStringLiteral("пр. Мира, 5") + blanks(29) + "\r\n" + "12A " +
        "8900" + blanks(11) + " " + QStringLiteral("ППК GSM/GPRS") + blanks(3) + "\r\n" + "\r\n\r\n";
    EXPECT_EQ(got, cp1251::encode(expected)) << cp1251::decode(got).toStdString();
}

TEST_F(ObjectListsPage, RemovedListByteForByte)
{
    const QByteArray got = textList("N3");
    const QString expected = kLongName.left(40) + " " + QStringLiteral("пр. Мира, 5") + blanks(29) + "\r\n" +
                             "12A " + "8900" + blanks(11) + "\r\n" + "\r\n\r\n";
    EXPECT_EQ(got, cp1251::encode(expected)) << cp1251::decode(got).toStdString();
}

TEST_F(ObjectListsPage, AttachedListByteForByte)
{
    const QByteArray got = textList("N9");
    auto head = [](const QString &n, const QString &id, const QString &name, const QString &adres) {
        return (n + blanks(32)).left(3) + " " + (id + blanks(32)).left(4) + " " + name + blanks(32) + " " +
               adres + blanks(32) + "\r\n";
    };
    const QString expected =
        // Object 7, panel 07A: a 7-character type name + 8 blanks; a date with its time.
        head("1", "7", QStringLiteral("Аптека"), QStringLiteral("ул. Липовая, 3")) +
        QStringLiteral("ППК GSM") + blanks(8) + " " + "05.03.2026 14:07:09" + blanks(1) + "\r\n" +
        "89001112233" + blanks(29) + "    " + "89004445566" + "\r\n" + "\r\n\r\n" +
        // Panel 07B: no SIM numbers.
        head("2", "7", QStringLiteral("Аптека"), QStringLiteral("ул. Липовая, 3")) +
        QStringLiteral("ППК проводной") + blanks(2) + " " + "05.03.2026 14:07:09" + blanks(1) + "\r\n" +
        blanks(32) + "    " + "\r\n" + "\r\n\r\n" +
        // Object 15: no time of creation.
        head("3", "15", QStringLiteral("Гараж"), QStringLiteral("ул. Новая, 1")) +
        QStringLiteral("ППК GSM/GPRS") + blanks(3) + " " + blanks(20) + "\r\n" + blanks(32) + "    " +
        "8911" + "\r\n" + "\r\n\r\n" +
        // Object 20: created at midnight, the date alone.
        head("4", "20", QStringLiteral("Склад"), QStringLiteral("ул. Речная, 2")) +
        QStringLiteral("ППК проводной") + blanks(2) + " " + "02.01.2026" + blanks(10) + "\r\n" + blanks(32) +
        "    " + "\r\n" + "\r\n\r\n" +
        head("5", "20", QStringLiteral("Склад"), QStringLiteral("ул. Речная, 2")) +
        QStringLiteral("ППК проводной") + blanks(2) + " " + "02.01.2026" + blanks(10) + "\r\n" + blanks(32) +
        "    " + "\r\n" + "\r\n\r\n";
    EXPECT_EQ(got, cp1251::encode(expected)) << cp1251::decode(got).toStdString();
}

TEST_F(ObjectListsPage, TextListCancelAndFailure)
{
    // Cancel in the save dialog: no file.
    const QString path = out.path() + QStringLiteral("/list.txt");
    answers->cancelFile();
    step("click ObLstPrn");
    step("click N3");
    EXPECT_FALSE(QFile::exists(path));
    // A target that cannot be written (a folder of that name): a box, the folder untouched.
    const QString folder = out.path() + QStringLiteral("/list.txt");
    ASSERT_TRUE(QDir().mkdir(folder));
    QFile old(folder + QStringLiteral("/inside"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const int boxes = int(answers->boxes().size());
    answers->chooseFile(folder);
    step("click ObLstPrn");
    step("click N3");
    ASSERT_EQ(answers->boxes().size(), boxes + 2); // the dialog and the box
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Сохранение текстового файла"));
    EXPECT_TRUE(answers->boxes().last().text.startsWith(QStringLiteral("Файл list.txt не записан")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
}

// The 32-blank rule at its edges.
TEST(ObjectListColumns, ThirtyTwoBlankRule)
{
    struct Case {
        QString value;
        int width;
        int length;
    };
    const Case cases[] = {{QString(5, QChar(0x0416)), 40, 37},    {QString(50, QLatin1Char('x')), 40, 40},
                          {QString(8, QLatin1Char('x')), 40, 40}, {QString(), 15, 15},
                          {QStringLiteral("1000"), 3, 3},         {QStringLiteral("12"), 3, 3}};
    for (const Case &c : cases) {
        const QString col = ListColumn(c.value, c.width);
        EXPECT_EQ(col.size(), c.length) << c.value.toStdString();
        EXPECT_TRUE(col.startsWith(c.value.left(c.width)));
    }
    EXPECT_EQ(ListColumn(QStringLiteral("1000"), 3), QStringLiteral("100"));
}
