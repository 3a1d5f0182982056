// The controls of the 112 dispatch channels on the main window's channel page.
#include "common/SettingsStore.h"
#include "server/console/VeskForm.h"
#include "server/data/ErrorLog.h"
#include "server/data/ServerSettings.h"
#include "server/intake/DispatchChannels.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace halvorne
{

namespace
{

// Rereads the table and then writes the given name and value pairs. An exception from either step
// ends in the error log and is not passed on, so callers cannot tell that nothing was saved and
// simply carry on: the link check still runs after a failed write.
void storeSettings(db::Table &password, const QVariantMap &values)
{
    try {
        password.refresh();
        settings::write(password, values);
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("Настройки ДП112 не сохранены"));
    }
}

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

// The edits, the two channel check boxes and VerNumberGroup must exist before this call, because
// it only names and limits them. The protocol group, the check button and the two lights are
// created here. ShowDispatchControls and the other display methods use those pointers, so they may
// run only afterwards.
void TVeskForm::buildDispatchControls(QFormLayout *page)
{
    C1_OnCB->setObjectName(QStringLiteral("On_C1"));
    C2_OnCB->setObjectName(QStringLiteral("On_C2"));
    C1_IPEdit->setObjectName(QStringLiteral("IP_C1"));
    C2_IPEdit->setObjectName(QStringLiteral("IP_C2"));
    // Fifteen characters hold the longest dotted IPv4 address, such as 255.255.255.255.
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
    // Selected before the click signal is connected below, so building the page cannot reach
    // AppProtClick and store a protocol.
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
    // The page edits the settings object and follows it.
    for (QLineEdit *e : {C1_IPEdit, C1_PortEdit, C1_WaitAckEdit, C2_IPEdit, C2_PortEdit, C2_WaitAckEdit,
                         NetTestEdit, Areal_CodeEdit, PCN_CodeEdit})
        connect(e, &QLineEdit::textChanged, this, [this] { Settings().setDispatch(dispatchPage()); });
    // The settings object reports changes by name, and other names leave this page alone. A
    // keystroke can come back here through setDispatch; showDispatchPage then finds the same text
    // in the field and does not touch it.
    connect(&Settings(), &ServerSettings::changed, this, [this](const QString &name) {
        if (name == QLatin1String("Dispatch"))
            showDispatchPage();
    });
    connect(WrtHostBtn, &QPushButton::clicked, this, &TVeskForm::WrtHostBtnClick);
    // A light is shown only while its channel is on.
    connect(C1_OnCB, &QCheckBox::toggled, this,
            [this](bool on) { ShowDispatchLight(1, Status_C1->property("lit").toBool(), on); });
    // The last known state is read from the label's property when the box is toggled, so switching
    // a channel off and on again shows the same colour as before.
    connect(C2_OnCB, &QCheckBox::toggled, this,
            [this](bool on) { ShowDispatchLight(2, Status_C2->property("lit").toBool(), on); });
}

// Takes the page as it stands, with texts exactly as typed and no defaults filled in. The on and
// off state of the channels is not part of the result. The radio groups are read too, so a click
// handler has to set its group's index before calling this.
DispatchValues TVeskForm::dispatchPage() const
{
    DispatchValues d;
    d.channel[0] = {C1_IPEdit->text(), C1_PortEdit->text(), C1_WaitAckEdit->text()};
    d.channel[1] = {C2_IPEdit->text(), C2_PortEdit->text(), C2_WaitAckEdit->text()};
    d.netTest = NetTestEdit->text();
    // Only index 0 gives protocol 0; every other index, including no selection, counts as 1.
    // showDispatchPage applies the same rule in the other direction.
    d.protocol = AppProt->itemIndex() == 0 ? 0 : 1;
    d.version = VerNumberGroup->itemIndex();
    d.areaCode = Areal_CodeEdit->text();
    d.stationCode = PCN_CodeEdit->text();
    return d;
}

// The reverse of dispatchPage: copies the settings into the widgets without sending them back.
void TVeskForm::showDispatchPage()
{
    const DispatchValues &d = Settings().dispatch();
    // The pairs hold their own copies of the strings, so the loop works from one consistent set of
    // values.
    const std::pair<QLineEdit *, QString> texts[] = {
        {C1_IPEdit, d.channel[0].address},
        {C1_PortEdit, d.channel[0].port},
        {C1_WaitAckEdit, d.channel[0].wait},
        {C2_IPEdit, d.channel[1].address},
        {C2_PortEdit, d.channel[1].port},
        {C2_WaitAckEdit, d.channel[1].wait},
        {NetTestEdit, d.netTest},
        {Areal_CodeEdit, d.areaCode},
        {PCN_CodeEdit, d.stationCode},
    };
    for (const auto &[edit, text] : texts) {
        // Setting a text moves the cursor to the end of the field. Skipping equal texts lets the
        // user go on typing in the middle of an address.
        if (edit->text() != text) {
            // Without the blocker the first changed field would fire textChanged, and its handler
            // would store dispatchPage(): one new value together with the old texts of the fields
            // not yet filled. The rest of the new settings would be overwritten.
            const QSignalBlocker quiet(edit);
            edit->setText(text);
        }
    }
    AppProt->setItemIndex(d.protocol == 0 ? 0 : 1);
    VerNumberGroup->setItemIndex(d.version);
    // The version choice belongs to the second protocol only, so it is greyed out for protocol 0.
    // AppProtClick keeps the same rule.
    VerNumberGroup->setEnabled(d.protocol != 0);
}

// Brings the whole block up to date. The lights are set explicitly because a check box emits
// toggled only when its state changes, so a box that already had the right state would leave its
// light's visibility untouched.
void TVeskForm::ShowDispatchControls()
{
    showDispatchPage();
    ShowDispatchLight(1, Status_C1->property("lit").toBool(), C1_OnCB->isChecked());
    ShowDispatchLight(2, Status_C2->property("lit").toBool(), C2_OnCB->isChecked());
}

// Passes its arguments unchanged to the method whose name differs only in the case of the first
// letter. Changes to how a light looks belong there.
void TVeskForm::showDispatchLight(int channel, bool lit, bool visible)
{
    ShowDispatchLight(channel, lit, visible);
}

// Channel 1 selects the first light and any other number the second.
void TVeskForm::ShowDispatchLight(int channel, bool lit, bool visible)
{
    QLabel *light = channel == 1 ? Status_C1 : Status_C2;
    // The state is kept even while the light is hidden. The toggled handlers and
    // ShowDispatchControls read it back when the channel is shown again.
    light->setProperty("lit", lit);
    light->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px;")
                             .arg(lit ? QStringLiteral("lime") : QStringLiteral("red")));
    light->setVisible(visible);
}

// The index is set first because dispatchPage reads it from the group. The choice goes to the
// settings table at once, unlike the typed fields, which wait for WrtHostBtnClick.
void TVeskForm::AppProtClick(int index)
{
    AppProt->setItemIndex(index);
    VerNumberGroup->setEnabled(index == 1);
    Settings().setDispatch(dispatchPage());
    storeSettings(PassTbl, {{QStringLiteral("ProtType"), index}});
}

// Follows the order of AppProtClick: group, settings object, table. VerNumber is therefore already
// stored when the link check is pressed, and WrtHostBtnClick does not write it again.
void TVeskForm::VerSAClick(int index)
{
    VerNumberGroup->setItemIndex(index);
    Settings().setDispatch(dispatchPage());
    storeSettings(PassTbl, {{QStringLiteral("VerNumber"), index}});
}

// Saves the channel settings and then starts the manual check. The values come from the settings
// object and not from the widgets, since each edit has already been passed on through textChanged.
void TVeskForm::WrtHostBtnClick()
{
    // 1. The channel settings into the settings store.
    const ServerSettings &all = Settings();
    const DispatchValues &d = all.dispatch();
    // Port and wait texts pass through their default helpers only on the way into the table; the
    // page and the settings object keep what was typed. Addresses and the two codes are written
    // unchanged.
    storeSettings(PassTbl, {
                               {QStringLiteral("C1_On"), all.channel1()},
                               {QStringLiteral("C1_IP"), d.channel[0].address},
                               {QStringLiteral("C1_Port"), settings::portOrDefault(d.channel[0].port)},
                               {QStringLiteral("C1_WaitAck"), settings::waitOrDefault(d.channel[0].wait)},
                               {QStringLiteral("C2_On"), all.channel2()},
                               {QStringLiteral("C2_IP"), d.channel[1].address},
                               {QStringLiteral("C2_Port"), settings::portOrDefault(d.channel[1].port)},
                               {QStringLiteral("C2_WaitAck"), settings::waitOrDefault(d.channel[1].wait)},
                               {QStringLiteral("NetTest"), settings::waitOrDefault(d.netTest)},
                               {QStringLiteral("Areal_Code"), d.areaCode},
                               {QStringLiteral("PCN_Code"), d.stationCode},
                           });
    // 2-3. Each channel tested, the lights, the link test started again.
    if (TNetDataModule *net = transport(); net && net->Dispatch)
        net->Dispatch->ManualCheck();
}

} // namespace halvorne
