#include "workstation/ui/StartForm.h"

#include "common/EngineConfig.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/ui/Dialogs.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Discovery.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/SharedTables.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QVBoxLayout>

namespace ws
{

namespace
{

const QString kCaption = QStringLiteral("Запуск \"АРМ диспетчера Orvel\"");

bool holdsDatabase(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(db::Database::folderDatabaseFile(folder)).isFile();
}

QString withSlash(QString p)
{
    if (!p.isEmpty() && !p.endsWith(QLatin1Char('/')) && !p.endsWith(QLatin1Char('\\')))
        p += QLatin1Char('/');
    return p;
}

QString failureText(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const db::DbError *>(&e))
        return d->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

QString TStartForm::LocalIpAddress()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

TStartForm::TStartForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StartForm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(kCaption);
    auto *v = new QVBoxLayout(this);
    StartGroup = new QButtonGroup(this);
    StartGroup->setObjectName(QStringLiteral("StartGroup"));
    LocalItem = new QRadioButton(QStringLiteral("Локальный режим"));
    NetworkItem = new QRadioButton(QStringLiteral("Сетевой режим"));
    StartGroup->addButton(LocalItem, 0);
    StartGroup->addButton(NetworkItem, 1);
    LocalItem->setChecked(true);
    v->addWidget(LocalItem);
    v->addWidget(NetworkItem);
    NetNameLbl = new QLabel;
    NetNameLbl->setObjectName(QStringLiteral("NetNameLbl"));
    v->addWidget(NetNameLbl);
    StartBtn = new QPushButton(QStringLiteral("Выполнить"));
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    CnclBtn = new QPushButton(QStringLiteral("Отказ"));
    CnclBtn->setObjectName(QStringLiteral("CnclBtn"));
    v->addWidget(StartBtn);
    v->addWidget(CnclBtn);
    connect(StartBtn, &QPushButton::clicked, this, [this] { done(StartBtnClick()); });
    connect(CnclBtn, &QPushButton::clicked, this, [this] { CnclBtnClick(); });
}

TStartForm::~TStartForm() = default;

int TStartForm::itemIndex() const
{
    return StartGroup->checkedId();
}

void TStartForm::setItemIndex(int index)
{
    (index == 1 ? NetworkItem : LocalItem)->setChecked(true);
}

void TStartForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TStartForm::FormActivate()
{
    StartBtn->setFocus();
}

void TStartForm::CnclBtnClick()
{
    done(EndProgram);
}

int TStartForm::runStart()
{
    // A dialog script answers the choice as it answers the server's start dialog; then the same
    // steps run without the window.
    const ui::ChoiceResult scripted =
        ui::Dialogs::choice(windowTitle(), {LocalItem->text(), NetworkItem->text()}, itemIndex());
    if (scripted.answered) {
        if (!scripted.ok)
            return EndProgram;
        setItemIndex(scripted.index);
        FormActivate();
        return StartBtnClick();
    }
    const int r = exec();
    return r == GoOn ? GoOn : EndProgram;
}

StartOutcome runStartDialog()
{
    TStartForm start;
    const bool goOn = start.runStart() == TStartForm::GoOn;
    return {goOn, goOn ? QString() : start.failure()};
}

int TStartForm::StartBtnClick()
{
    StartBtn->setEnabled(false);
    const QString program = ProgramFolder();
    // 1. The network folder of the engine as a folder of this computer; its stale control file goes.
    const QString netDir = LocalPathOfNetDir(GetBdeConfigValue(NetDirConfigPath()));
    if (!netDir.isEmpty() && QDir(netDir).exists()) {
        QDir::setCurrent(netDir);
        QFile::remove(QDir(netDir).filePath(QStringLiteral("pdoxusrs.net")));
    }
    // 2. The folder of the workstation's own selection tables.
    auto &session = db::Session::instance();
    try {
        session.reinitialise();
    } catch (...) {
        // An engine configuration that cannot be read fails the opening of the mode's tables, which says so.
    }
    // A temporary alias: kept in this process, it cannot fail.
    session.addAlias(QStringLiteral("LocalWork"), program + QStringLiteral("VeskDB"), false);
    StartMode = itemIndex() == 1 ? 1 : 0;
    return StartMode == 0 ? localMode() : networkMode();
}

int TStartForm::fail(const QString &caption, const QString &text, ui::Icon icon)
{
    Box(caption, text, ui::Button::Ok, icon, true);
    failure_ = text;
    return EndProgram;
}

int TStartForm::localMode()
{
    // 3. The shared tables of this computer: the station's schema when its tables are on a
    //    database server, else under the engine's network folder, or where the server's persistent
    //    alias points when no network folder is configured.
    auto &session = db::Session::instance();
    session.reinitialise();
    const QString netDir = withSlash(LocalPathOfNetDir(GetBdeConfigValue(NetDirConfigPath())));
    const QString onServer = PostgresTablesAlias();
    QString folder;
    if (!onServer.isEmpty()) {
        folder = onServer;
    } else if (!netDir.isEmpty()) {
        folder = netDir + QStringLiteral("VeskDB");
        // The server in network mode keeps the VeskDB folder itself as its network folder.
        if (!holdsDatabase(folder) && holdsDatabase(QDir::cleanPath(netDir)))
            folder = QDir::cleanPath(netDir);
    } else if (const auto trafic = session.aliasPath(QStringLiteral("TraficDB"))) {
        folder = *trafic;
    }
    if (folder.isEmpty())
        return fail(QStringLiteral("Завершение работы"),
                    QStringLiteral("Приложение \"Сервер извещений\" не выполняется."), ui::Icon::Error);
    try {
        session.reinitialise();
        // An alias kept from the station's time on files gives way to its schema.
        if (!session.aliasExists(QStringLiteral("WorkStDB")) ||
            (!onServer.isEmpty() && session.aliasPath(QStringLiteral("WorkStDB")) != onServer))
            session.addAlias(QStringLiteral("WorkStDB"), folder, true);
    } catch (const std::exception &e) {
        // The alias cannot be kept for later starts: this run works through a temporary one, and
        // the operator and the error log are told why.
        const QString why =
            QStringLiteral("Псевдоним WorkStDB (%1) не сохранён: %2").arg(folder, failureText(e));
        session.addAlias(QStringLiteral("WorkStDB"), folder, false);
        TWorkStDataModule::LogErrorTo(folder, why);
        Box(QStringLiteral("Запуск приложения"), why, ui::Button::Ok, ui::Icon::Warning, true);
    }
    ModeText = QStringLiteral("(локальный)");
    LogsPath = ProgramFolder() + QStringLiteral("logs");
    return GoOn;
}

void TStartForm::cleanUpProgramFolder()
{
    // 4. Control files of the original engine. The table engine's own lock files ("<db>-lock")
    //    hold live locks of other programs and are never touched.
    const QString program = ProgramFolder();
    QDir prog(program);
    for (const QString &f : prog.entryList({QStringLiteral("_QS*.*")}, QDir::Files))
        prog.remove(f);
    prog.remove(QStringLiteral("pdoxusrs.net"));
    for (const char *folder : {"VeskDB", "LocalNetDB"}) {
        QDir dir(program + QString::fromLatin1(folder));
        const QStringList locks = dir.entryList({QStringLiteral("*.lck")}, QDir::Files);
        for (int i = 0; i < locks.size(); ++i) {
            if (!dir.remove(locks[i]) && i == 0)
                Box(locks[i], QStringLiteral("Невозможно удалить файл."), ui::Button::Ok);
        }
    }
}

int TStartForm::networkMode()
{
    ModeText = QStringLiteral("(сетевой)");
    cleanUpProgramFolder();
    // 5. The journal archives' folder as the server reaches it.
    LogsPath = QStringLiteral("//") + LocalIpAddress() + ProgramFolder() + QStringLiteral("logs");

    // 6. Discovery.
    const QString name = ComputerName.isEmpty() ? QStringLiteral("NoName") : ComputerName;
    ServerDiscovery discovery(name, &ServerDiscovery::resolveHost);
    const DiscoveryResult r = discovery.run(
        [this](const QString &host) { NetNameLbl->setText(QStringLiteral("Сетевое имя: ") + host); });
    if (r.outcome == DiscoveryResult::OwnName)
        return fail(QStringLiteral("Запуск приложения"),
                    QStringLiteral("Возможна работа только в локальном режиме! Работа приложения завершена."),
                    ui::Icon::None);
    if (r.outcome == DiscoveryResult::NoServer) {
        // 7.
        return fail(QStringLiteral("Поиск сервера"),
                    QString(15, QLatin1Char(' ')) + QStringLiteral("Нет сервера извещений!\n\r") +
                        QStringLiteral("Выполнение в сетевом режиме невозможно."),
                    ui::Icon::None);
    }
    ServerPath = r.root;
    ServerHost = r.host;
    ServerAddress = r.address.toString();
    auto &session = db::Session::instance();
    try {
        session.reinitialise();
        session.deleteAlias(QStringLiteral("WorkStDB"));
    } catch (...) {
        // The alias is written anew just below; a failure there is the one that stops the start.
    }
    try {
        session.reinitialise();
        // The station's tables on a database server come through this computer's own engine
        // configuration (its [PostgreSQL] group and password file); the answer named the station.
        const QString onServer = PostgresTablesAlias();
        session.addAlias(
            QStringLiteral("WorkStDB"),
            onServer.isEmpty() ? LocalPathOfNetDir(ServerPath) + QStringLiteral("VeskDB") : onServer, false);
    } catch (...) {
        return fail(QStringLiteral("Завершение работы"),
                    QStringLiteral("Приложение \"Сервер извещений\" не выполняется"), ui::Icon::None);
    }
    SetBdeConfigValue(NetDirConfigPath(), ServerPath);
    return GoOn;
}

} // namespace ws
