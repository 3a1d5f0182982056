#include "QuillonFixture.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "support/TempStation.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>

std::string quillonProgramName(const ::testing::TestParamInfo<int> &info)
{
    return "Quillon" + std::to_string(info.param);
}

QuillonTest::QuillonTest() = default;
QuillonTest::~QuillonTest() = default;

quillon::ObjectRow objRow(const QString &obj, const QString &account)
{
    quillon::ObjectRow r;
    r.obj = obj;
    r.account = account;
    return r;
}

void QuillonTest::SetUp()
{
    // Stand-alone mode makes the program folder the current folder; the next test gets it back.
    workingDir = QDir::currentPath();
    qputenv("STATION_HOME", home.path().toUtf8());
    qputenv("STATION_CONFIG_DIR", config.path().toUtf8());
    qputenv("STATION_RUNTIME_DIR", runtime.path().toUtf8());
    db::Session::instance().setConfigFile(QDir(config.path()).filePath(QStringLiteral("engine.ini")));
    db::Session::instance().clearTablePassword();
    scoped = std::make_unique<ui::ScopedScriptedAnswerer>();
    answers = &**scoped;
}

void QuillonTest::TearDown()
{
    program.reset();
    QDir::setCurrent(workingDir);
    answers = nullptr;
    scoped.reset();
    station.reset();
    db::Session::instance().clearTablePassword();
    for (const char *alias : {"EditDB", "TraficDB"})
        db::Session::instance().deleteAlias(QString::fromLatin1(alias));
    db::Session::instance().setConfigFile(QString());
    qunsetenv("STATION_HOME");
    qunsetenv("STATION_CONFIG_DIR");
    qunsetenv("STATION_RUNTIME_DIR");
}

void QuillonTest::makeStation()
{
    // A station with a table password: the configurator gives none and reads only open tables.
    station = std::make_unique<testsupport::TempStation>();
    db::Session::instance().clearTablePassword();
    for (const char *alias : {"EditDB", "TraficDB"})
        db::Session::instance().addAlias(QString::fromLatin1(alias), station->veskFolder(), true);
}

void QuillonTest::makeStandaloneTypes()
{
    auto file = db::Database::openFile(QDir(home.path()).filePath(QStringLiteral("CentralType.db")), true);
    file->createTable(*schema::findTable(QStringLiteral("CentralType")), true);
}

void QuillonTest::createProgram()
{
    program = std::make_unique<quillon::Program>(records);
    QObject::connect(program->A_Form.get(), &quillon::TA_Form::programEnded,
                     [this](int code) { endedWith = code; });
    program->A_Form->show();
}

void QuillonTest::start(int item)
{
    ASSERT_TRUE(program->B_Form->isVisible());
    program->B_Form->StartGroup->clickItem(item);
    ASSERT_FALSE(program->B_Form->isVisible());
}

void QuillonTest::addObject(int id, const QString &name, const QString &trName, bool enabled)
{
    db::Table objects(station->vesk(), QStringLiteral("ObjList"));
    objects.open();
    objects.append();
    objects.setValue(QStringLiteral("ID"), id);
    objects.setValue(QStringLiteral("Name"), name);
    objects.setValue(QStringLiteral("Enabled"), enabled);
    objects.post();
    if (trName.isEmpty())
        return;
    db::Table assigned(station->vesk(), QStringLiteral("TrnObj"));
    assigned.open();
    assigned.append();
    assigned.setValue(QStringLiteral("ObjRef"), id);
    assigned.setValue(QStringLiteral("TrName"), trName);
    assigned.post();
}

void QuillonTest::addPanel(int objRef, const QString &account, int typeRef, bool gsm, const QString &phone)
{
    db::Table panels(station->vesk(), QStringLiteral("CentralList"));
    panels.open();
    panels.append();
    panels.setValue(QStringLiteral("ObjRef"), objRef);
    panels.setValue(QStringLiteral("Account"), account);
    panels.setValue(QStringLiteral("TypeRef"), typeRef);
    panels.setValue(QStringLiteral("GSM"), gsm);
    panels.setValue(QStringLiteral("PhoneM"), phone);
    panels.setValue(QStringLiteral("WT_GSM"), 15);
    panels.post();
}

void QuillonTest::addType(int id, const QString &name)
{
    db::Table types(station->vesk(), QStringLiteral("CentralType"));
    types.open();
    if (types.locate(QStringLiteral("TypeID"), id))
        return;
    types.append();
    types.setValue(QStringLiteral("TypeID"), id);
    types.setValue(QStringLiteral("NameCentral"), name);
    types.post();
}

void QuillonTest::type(const char *name, const QString &text)
{
    auto *edit = child<QLineEdit>(name);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    sendKey(edit, Qt::Key_Backspace);
    for (const QChar c : text)
        sendKey(edit, 0, Qt::NoModifier, QString(c));
}

void sendKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key ? key : Qt::Key_unknown, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key ? key : Qt::Key_unknown, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

void QuillonTest::setValidSettings()
{
    type("EditMAC", QStringLiteral("12345"));
    type("DHCP_IP", QStringLiteral("10.0.0.7"));
    type("EditPort_Loc", QStringLiteral("5000"));
    type("Shl_IP", QStringLiteral("10.0.0.1"));
    type("EditAPN", QStringLiteral("internet"));
    form().EtherProt->clickItem(0);
}
