/*
 * Builds the settings sub-page for backup, clean-up and archive viewing, and turns its clicks into
 * calls to the data-side functions. The copy, clean-up and view handlers disable their own button
 * while their work runs, and the last two send texts to a label. AttachArchivePage creates the
 * single page, connects the backup settings of the main window to their handlers and lets the
 * report controls attach themselves below the grid.
 */
#include "server/console/ArchivePage.h"

#include "common/SettingsStore.h"
#include "platform/sys/Wait.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/ArchiveReports.h"
#include "server/data/ArchiveView.h"
#include "server/data/Backup.h"
#include "server/data/Cleanup.h"
#include "server/data/ReserveTimer.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace halvorne
{

TArchivePage *ArchivePage = nullptr;

TArchivePage::TArchivePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ArchivePage"));
    // The handler is passed as a member pointer, so one lambda serves all four buttons. They start
    // without a parent; the page's layout adopts them further down.
    auto button = [this](const QString &text, const char *name, void (TArchivePage::*handler)()) {
        auto *b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        // A click that arrives inside another wait (a held row, a copy) is handled once that wait
        // has ended: these handlers run the archiver and show boxes.
        connect(b, &QPushButton::clicked, this,
                [this, handler] { sys::runOutsideWaits(this, [this, handler] { (this->*handler)(); }); });
        return b;
    };
    CopyBtn = button(QStringLiteral("Создать копию БД"), "CopyBtn", &TArchivePage::CopyBtnClick);
    ClSB = button(QStringLiteral("Создать архив"), "ClSB", &TArchivePage::ClSBClick);
    RunArchBtn = button(QStringLiteral("Выбор архива"), "RunArchBtn", &TArchivePage::RunArchBtnClick);
    Path2SaveBtn = button(QStringLiteral("Папка архивов..."), "Path2Save", &TArchivePage::Path2SaveClick);
    StatusLabel = new QLabel;
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    ArchLabel = new QLabel;
    ArchLabel->setObjectName(QStringLiteral("Arch_Name"));
    // The archived object list: number, name and address of each object.
    ArchObjModel = new ui::TableModel(nullptr, this);
    ArchObjModel->addColumn(QStringLiteral("ID"), QStringLiteral("ПН"));
    ArchObjModel->addColumn(QStringLiteral("Name"), QStringLiteral("Название"));
    ArchObjModel->addColumn(QStringLiteral("Adres"), QStringLiteral("Адрес"));
    ArchObjGrid = new QTableView;
    ArchObjGrid->setObjectName(QStringLiteral("RxDBGrid1"));
    ArchObjGrid->setModel(ArchObjModel);
    // setModel gives the view a new selection model, so the shared one has to be set after it.
    ArchObjGrid->setSelectionModel(ArchObjModel->selectionModel());
    ArchObjGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    ArchObjGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    ArchObjGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {CopyBtn, ClSB, Path2SaveBtn, RunArchBtn})
        buttons->addWidget(b);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(StatusLabel);
    layout->addWidget(ArchLabel);
    layout->addWidget(ArchObjGrid);
}

void TArchivePage::CopyBtnClick()
{
    // The backup goes on after the click; the button comes back at its end.
    CopyBtn->setEnabled(false);
    // The backup can outlive the page. The guarded pointer turns null when the button is
    // destroyed, and the callback then does nothing.
    QPointer<QPushButton> button(CopyBtn);
    StartCopyBtnClick(BackupTrigger::Button, [button](const BackupResult &) {
        if (button)
            button->setEnabled(true);
    });
}

void TArchivePage::ClSBClick()
{
    ClSB->setEnabled(false);
    // The namespace is spelled out because the plain name would find this member function instead.
    halvorne::ClSBClick(Events, [this](const QString &text) { StatusLabel->setText(text); });
    // In network mode the request loop keeps the button disabled while programs are registered.
    ClSB->setEnabled(!Events || Events->registeredPrograms().isEmpty());
}

void TArchivePage::RunArchBtnClick()
{
    RunArchBtn->setEnabled(false);
    // The model lets go of the old list before another archive is opened. If no list is open
    // afterwards, it stays without a table and the grid is empty.
    ArchObjModel->setTable(nullptr);
    halvorne::RunArchBtnClick([this](const QString &text) { ArchLabel->setText(text); });
    if (ArchiveObjList().isOpen()) {
        ArchObjModel->setTable(&ArchiveObjList());
        ArchObjModel->setReadOnly(true);
    }
    RunArchBtn->setEnabled(true);
}

void TArchivePage::Path2SaveClick()
{
    // An empty answer leaves the archive folder as it was.
    const QString folder = ui::Dialogs::folderName(QStringLiteral("Папка архивов"));
    if (!folder.isEmpty())
        Path2SaveAfterDialog(folder);
}

void AttachArchivePage(TVeskForm *form, TVeskDataModule *events)
{
    // A second call ends here, so no signal is connected twice.
    if (!form || ArchivePage)
        return;
    // The page has no parent yet; adding it to the sheet's layout makes the sheet its owner.
    ArchivePage = new TArchivePage;
    ArchivePage->Events = events;
    form->settingSheet(QStringLiteral(" Архив "))->layout()->addWidget(ArchivePage);
    // Clearing the pointer also allows a later call to build a new page.
    QObject::connect(ArchivePage, &QObject::destroyed, [] { ArchivePage = nullptr; });
    // The reports of the opened archive.
    AttachArchiveReports(ArchivePage);

    // The backup settings of the page "Система": each change goes to its handler, which stores it.
    QObject::connect(form->Rar_PSpin, &QSpinBox::valueChanged, ArchivePage, &RarPEditChange);
    QObject::connect(form->Rar_MSpin, &QSpinBox::valueChanged, ArchivePage, &RarMEditChange);
    QObject::connect(form->Rar_SSpin, &QSpinBox::valueChanged, ArchivePage, &RarSEditChange);
    QObject::connect(form->RC_Period, &QSpinBox::valueChanged, ArchivePage, &RC_PeriodChange);
    QObject::connect(form->BackupModeGroup, &RadioGroup::clicked, ArchivePage, &ResCopyGroupClick);
    // When the handler refuses the typed drive, the field falls back to "C:". setText does not
    // emit editingFinished, so the handler has to be called again for the new text.
    QObject::connect(form->LocDriveEdit, &QLineEdit::editingFinished, ArchivePage, [form] {
        if (!DriveEditChange(form->LocDriveEdit->text())) {
            form->LocDriveEdit->setText(QStringLiteral("C:"));
            DriveEditChange(QStringLiteral("C:"));
        }
    });
    // The box is set before its signal is connected, so showing the stored value does not write it
    // back.
    form->R_PC->setChecked(Settings().copyToWorkstations());
    QObject::connect(form->R_PC, &QCheckBox::toggled, &Settings(), &ServerSettings::setCopyToWorkstations);
    // An empty text means that no program is registered and enables the clean-up button. Without
    // an event module this connection is left out and ClSBClick alone controls the button.
    if (events)
        QObject::connect(events, &TVeskDataModule::registeredProgramsChanged, ArchivePage,
                         [](const QString &text) { ArchivePage->ClSB->setEnabled(text.isEmpty()); });
}

} // namespace halvorne
