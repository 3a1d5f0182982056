// The controls of the 112 dispatch channels on the main window's channel page.
#include "common/SettingsStore.h"
#include "server/data/VeskForm.h"
#include "server/intake/DispatchChannels.h"
#include "server/intake/EventRegistration.h"

#include <QFormLayout>
#include <QHBoxLayout>

namespace halvorne
{

namespace
{

// Writes all the given fields in one call. A std::exception ends here as an error-log row, so
// click handlers never see it; they also get no sign of the failure and carry on as if the values
// were stored.
void storeSettings(db::Table &password, const QVariantMap &values)
{
    try {
        // The refresh sits inside the try as well: if it throws, the write is skipped and the
        // failure is logged the same way.
        password.refresh();
        settings::write(password, values);
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("Настройки ДП112 не сохранены"));
    }
}

// The "lit" property holds the light's state and the colour only mirrors it; later calls read the
// property back. The radius of 7 is half the 14-pixel side, which makes the square a circle. The
// label has no parent until a layout takes it.
QLabel *makeLight(const QString &name)
{
    auto *l = new QLabel;
    l->setObjectName(name);
    l->setFixedSize(14, 14);
    l->setProperty("lit", false);
    l->setStyleSheet(QStringLiteral("background-color: red; border-radius: 7px;"));
    return l;
}

} // namespace

// Must run before ShowDispatchControls and ShowDispatchLight, which use the protocol group and the
// lights created here without a null check. The channel edits, the check boxes and VerNumberGroup
// must already exist, since they are only named, limited and connected here.
void TVeskForm::buildDispatchControls(QFormLayout *page)
{
    C1_OnCB->setObjectName(QStringLiteral("On_C1"));
    C2_OnCB->setObjectName(QStringLiteral("On_C2"));
    C1_IPEdit->setObjectName(QStringLiteral("IP_C1"));
    C2_IPEdit->setObjectName(QStringLiteral("IP_C2"));
    C1_IPEdit->setMaxLength(15);
    C2_IPEdit->setMaxLength(15);
    C1_PortEdit->setObjectName(QStringLiteral("HP_C1"));
    C2_PortEdit->setObjectName(QStringLiteral("HP_C2"));
    C1_PortEdit->setMaxLength(7);
    C2_PortEdit->setMaxLength(7);
    C1_WaitAckEdit->setObjectName(QStringLiteral("Wait_C1"));
    C2_WaitAckEdit->setObjectName(QStringLiteral("Wait_C2"));
    NetTestEdit->setObjectName(QStringLiteral("Test_CX"));
    Areal_CodeEdit->setObjectName(QStringLiteral("Areal_Code"));
    PCN_CodeEdit->setObjectName(QStringLiteral("PCN_Code"));
    VerNumberGroup->setObjectName(QStringLiteral("VerSA"));

    AppProt = new RadioGroup(QStringLiteral(" Протокол передачи на ОДС ОКЦ "),
                             {QStringLiteral("Tavrik-ОДСОКЦ"), QStringLiteral("SOS Access v3")});
    AppProt->setObjectName(QStringLiteral("AppProt"));
    // Preset before the click handler is connected below, so building the page cannot write a
    // protocol to the settings.
    AppProt->setItemIndex(1);
    page->addRow(AppProt);

    WrtHostBtn = new QPushButton(QStringLiteral("Проверка связи"));
    WrtHostBtn->setObjectName(QStringLiteral("WrtHostBtn"));
    WrtHostBtn->setToolTip(QStringLiteral("Ручная проверка связи с ДП112"));
    Status_C1 = makeLight(QStringLiteral("Status_C1"));
    Status_C2 = makeLight(QStringLiteral("Status_C2"));
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(WrtHostBtn);
    h->addWidget(new QLabel(QStringLiteral("Канал 1")));
    h->addWidget(Status_C1);
    h->addWidget(new QLabel(QStringLiteral("Канал 2")));
    h->addWidget(Status_C2);
    h->addStretch();
    page->addRow(row);

    connect(AppProt, &RadioGroup::clicked, this, &TVeskForm::AppProtClick);
    connect(VerNumberGroup, &RadioGroup::clicked, this, &TVeskForm::VerSAClick);
    connect(WrtHostBtn, &QPushButton::clicked, this, &TVeskForm::WrtHostBtnClick);
    // A light is shown only while its channel is on.
    connect(C1_OnCB, &QCheckBox::toggled, this,
            [this](bool on) { ShowDispatchLight(1, Status_C1->property("lit").toBool(), on); });
    // The lit state is read at the moment of the toggle, so switching a channel changes only the
    // light's visibility.
    connect(C2_OnCB, &QCheckBox::toggled, this,
            [this](bool on) { ShowDispatchLight(2, Status_C2->property("lit").toBool(), on); });
}

void TVeskForm::ShowDispatchControls()
{
    // An empty or unknown protocol is SOS Access, the preset item.
    const int prot = settings::integer(PassTbl, QStringLiteral("ProtType"), 1);
    AppProt->setItemIndex(prot == 0 ? 0 : 1);
    // Repeats the rule of AppProtClick, so the version group matches the stored protocol before
    // anyone clicks.
    VerNumberGroup->setEnabled(AppProt->itemIndex() == 1);
    ShowDispatchLight(1, Status_C1->property("lit").toBool(), C1_OnCB->isChecked());
    ShowDispatchLight(2, Status_C2->property("lit").toBool(), C2_OnCB->isChecked());
}

// Any channel other than 1 means the second light. The state is kept even while hidden: after (2,
// true, false) the light is lime but invisible, and ticking channel 2 later shows it lime.
void TVeskForm::ShowDispatchLight(int channel, bool lit, bool visible)
{
    QLabel *light = channel == 1 ? Status_C1 : Status_C2;
    light->setProperty("lit", lit);
    light->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px;")
                             .arg(lit ? QStringLiteral("lime") : QStringLiteral("red")));
    light->setVisible(visible);
}

void TVeskForm::AppProtClick(int index)
{
    // Done before the save, so the group follows the click even when the store refuses the write.
    VerNumberGroup->setEnabled(index == 1);
    storeSettings(PassTbl, {{QStringLiteral("ProtType"), index}});
}

// Saved at once on the click, because WrtHostBtnClick does not include the version or the protocol
// among its fields.
void TVeskForm::VerSAClick(int index)
{
    storeSettings(PassTbl, {{QStringLiteral("VerNumber"), index}});
}

// Port and wait texts pass through the settings helpers first, while addresses and codes are
// stored as typed. A failed save does not prevent the check, and without a channels object the
// button only saves.
void TVeskForm::WrtHostBtnClick()
{
    // 1. The channel settings into the settings store.
    storeSettings(PassTbl,
                  {
                      {QStringLiteral("C1_On"), C1_OnCB->isChecked()},
                      {QStringLiteral("C1_IP"), C1_IPEdit->text()},
                      {QStringLiteral("C1_Port"), settings::portOrDefault(C1_PortEdit->text())},
                      {QStringLiteral("C1_WaitAck"), settings::waitOrDefault(C1_WaitAckEdit->text())},
                      {QStringLiteral("C2_On"), C2_OnCB->isChecked()},
                      {QStringLiteral("C2_IP"), C2_IPEdit->text()},
                      {QStringLiteral("C2_Port"), settings::portOrDefault(C2_PortEdit->text())},
                      {QStringLiteral("C2_WaitAck"), settings::waitOrDefault(C2_WaitAckEdit->text())},
                      {QStringLiteral("NetTest"), settings::waitOrDefault(NetTestEdit->text())},
                      {QStringLiteral("Areal_Code"), Areal_CodeEdit->text()},
                      {QStringLiteral("PCN_Code"), PCN_CodeEdit->text()},
                  });
    // 2-3. Each channel tested, the lights, the link test started again.
    if (TDispatchChannels *channels = DispatchChannels())
        channels->ManualCheck();
}

} // namespace halvorne
