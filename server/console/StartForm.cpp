#include "server/console/StartForm.h"

#include "common/Schema.h"
#include "platform/db/Session.h"
#include "platform/sys/QuitChannel.h"
#include "platform/ui/Dialogs.h"
#include "server/console/CheckForm.h"
#include "server/console/RadioGroup.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"
#include "server/data/SharedFolders.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QNetworkInterface>
#include <QVBoxLayout>

namespace halvorne
{

QString TStartForm::LocalIpAddress()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QString();
}

TStartForm::TStartForm(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *v = new QVBoxLayout(this);
    StartGroup =
        new RadioGroup(QString(), {QStringLiteral("Локальный режим"), QStringLiteral("Сетевой режим")});
    StartGroup->setItemIndex(0);
    v->addWidget(StartGroup);
    auto *ipRow = new QHBoxLayout;
    IPLabel = new QLabel(QStringLiteral("IP-адрес ПК:"));
    EditMainIP = new QComboBox;
    EditMainIP->setEditable(true);
    ipRow->addWidget(IPLabel);
    ipRow->addWidget(EditMainIP);
    v->addLayout(ipRow);
    auto *buttons = new QHBoxLayout;
    StartBtn = new QPushButton(QStringLiteral("Выполнить"));
    CancelBtn = new QPushButton(QStringLiteral("Отказ"));
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    v->addLayout(buttons);
    connect(StartGroup, &RadioGroup::clicked, this, [this](int) { StartGroupClick(); });
    connect(StartBtn, &QPushButton::clicked, this, [this] {
        if (StartBtnClick())
            accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TStartForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
        FormActivate();
    }
}

void TStartForm::FormShow()
{
    auto &s = db::Session::instance();
    // Where the folders are, read before their aliases go (see SetLocalAliases).
    const QString program = ProgramFolder();
    veskPlace_ = SharedFolderAliasValue(program, QString::fromLatin1(schema::VeskFolder));
    localNetPlace_ = SharedFolderAliasValue(program, QString::fromLatin1(schema::LocalNetFolder));
    for (const char *alias : {"TraficDB", "TraficDB_A", "EditDB", "WorkStDB", "LocalNetDB", "LocalNetDB_A",
                              "SrcDB", "SrcDB_LN"}) {
        try {
            s.reinitialise();
            s.deleteAlias(QString::fromLatin1(alias));
        } catch (...) {
            // An alias that is not set has nothing to delete.
        }
    }
    StartGroupClick();
    StartBtn->setFocus();
    setWindowTitle(
        QStringLiteral("%1 Сервер извещений (Вер. 31.05.16)").arg(QString::fromLatin1(kProductName)));
}

void TStartForm::FormActivate()
{
    // A configurator or workstation of this computer holds the tables open: ask it to quit. The
    // dialog then stays open for the mode choice, so the start completes with the aliases made.
    int left = 0;
    if (sys::postQuitToAll(QStringLiteral("TA_Form"), 5000, &left) > 0)
        ShowBox(TCheckForm::CaptionText(), QStringLiteral("Ранее запущенные приложения закрыты."), BoxOk);
}

void TStartForm::StartGroupClick()
{
    const bool network = StartGroup->itemIndex() == 1;
    if (network) {
        EditMainIP->clear();
        EditMainIP->addItem(LocalIpAddress());
    }
    IPLabel->setVisible(network);
    EditMainIP->setVisible(network);
    StartBtn->setFocus();
}

bool TStartForm::StartBtnClick()
{
    const QString program = ProgramFolder();
    // 1-2. The last network folder, as a folder of this computer; its stale control file goes.
    BasePath = LocalPathOfNetDir(GetBdeConfigValue(QStringLiteral("\\drivers\\PARADOX\\INIT;NET DIR")));
    if (!BasePath.isEmpty() && QDir(BasePath).exists()) {
        QDir::setCurrent(BasePath);
        QFile::remove(QDir(BasePath).filePath(QStringLiteral("pdoxusrs.net")));
    }
    // 3. Mode.
    StartMode = StartGroup->itemIndex() == 1 ? 1 : 0;
    // 4. Stale lock files of the original engine.
    for (const char *folder : {"VeskDB", "LocalNetDB"}) {
        QDir dir(program + QString::fromLatin1(folder));
        const QStringList locks = dir.entryList({QStringLiteral("*.lck")}, QDir::Files);
        for (int i = 0; i < locks.size(); ++i) {
            if (!dir.remove(locks[i]) && i == 0)
                ShowBox(QString(), QStringLiteral("Невозможно удалить файл."), BoxOk);
        }
    }
    // 5. The database root.
    if (StartMode == 1) {
        const QString address = EditMainIP->currentText().trimmed();
        if (address.isEmpty()) {
            ShowBox(QStringLiteral("Фатальная ошибка"),
                    QStringLiteral("Не определен IP-адрес сервера извещений."), BoxOk, BoxIcon::Error);
            return false;
        }
        ServerPath = QStringLiteral("//") + address + program;
        ModeText = QStringLiteral("(сетевой)");
    } else {
        ServerPath = program;
        ModeText = QStringLiteral("(локальный)");
    }
    // 6. Engine settings.
    SetBdeConfigValue(QStringLiteral("\\drivers\\PARADOX\\INIT;NET DIR"), ServerPath);
    SetBdeConfigValue(QStringLiteral("\\drivers\\PARADOX\\INIT;BLOCK SIZE"), QStringLiteral("16384"));
    // 7. The persistent aliases. The server reaches its own folders locally (or their schemas on
    // the database server); the network root is what the other computers use.
    try {
        auto &s = db::Session::instance();
        s.reinitialise();
        s.addAlias(QStringLiteral("LocalNetDB"), localNetPlace_, true);
        s.addAlias(QStringLiteral("TraficDB"), veskPlace_, true);
        s.addAlias(QStringLiteral("EditDB"), veskPlace_, true);
    } catch (const std::exception &e) {
        ShowBox(windowTitle(), QString::fromLocal8Bit(e.what()), BoxOk, BoxIcon::Error);
        return false;
    }
    return true;
}

void TStartForm::CancelBtnClick()
{
    reject();
}

void TStartForm::reject()
{
    StartCancelled = true;
    QDialog::reject();
}

bool TStartForm::Run()
{
    const QStringList items{QStringLiteral("Локальный режим"), QStringLiteral("Сетевой режим")};
    ui::ChoiceResult scripted = ui::Dialogs::choice(
        QStringLiteral("%1 Сервер извещений (Вер. 31.05.16)").arg(QString::fromLatin1(kProductName)), items,
        StartGroup->itemIndex());
    if (!scripted.answered) {
        const bool accepted = exec() == QDialog::Accepted;
        if (!accepted)
            StartCancelled = true;
        return accepted && !StartCancelled;
    }
    // Answered by the script: the same steps as the window, without showing it. A choice that the
    // dialog refuses (network mode without an address) takes the next scripted choice.
    shown_ = true;
    FormShow();
    FormActivate();
    for (;;) {
        if (!scripted.ok) {
            StartCancelled = true;
            return false;
        }
        StartGroup->setItemIndex(scripted.index);
        StartGroupClick();
        if (StartBtnClick())
            return true;
        scripted = ui::Dialogs::choice(windowTitle(), items, StartGroup->itemIndex());
    }
}

} // namespace halvorne
