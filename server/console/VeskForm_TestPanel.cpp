// The test panel of the settings page: an event typed by the administrator goes through the
// registration as if the console-interface line "MS" had received it.
#include "common/ContactId.h"
#include "platform/db/Query.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventIntake.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>

namespace halvorne
{

namespace
{

const QString PanelCaption = QStringLiteral("Тест обработки сообщения");

// The Contact ID digit selection of the station (every digit when the table cannot be read).
CIdMaskTable stationMasks(TVeskDataModule *data)
{
    // Everything starts as selected, so a class without a row in SetupCId keeps all its digits. If
    // reading fails part of the way, the rows already read stay in force and the others keep this
    // default.
    CIdMaskTable masks;
    for (auto &row : masks)
        row.fill(true);
    if (!data || !data->TraficDB)
        return masks;
    try {
        db::Query q(
            data->TraficDB,
            QStringLiteral(
                "select \"ClassId\", \"C1\", \"C2\", \"C3\", \"E1\", \"E2\", \"E3\" from \"SetupCId\""));
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const int id = q.integer(QStringLiteral("ClassId"));
            // The class number becomes an array index below, so anything outside 1 to 6 has to be
            // skipped.
            if (id < 1 || id > 6)
                continue;
            // Column 0 of the query is ClassId, hence c + 1. For ClassId 3 the column E1 is
            // value(4) and lands in masks[2][3]. The column order in the select text must stay as
            // it is.
            for (int c = 0; c < 6; ++c)
                masks[size_t(id - 1)][size_t(c)] = q.value(c + 1).toBool();
        }
    } catch (const db::DbError &) {
        LogCurrentError(QStringLiteral("Таблица SetupCId не прочитана"));
    }
    return masks;
}

// Reads a hexadecimal number with surrounding blanks ignored: "1A" gives 26. Empty text, other
// characters, a negative number or one too large for an int give no value.
std::optional<int> hexNumber(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 16);
    return ok && v >= 0 ? std::optional<int>(v) : std::nullopt;
}

} // namespace

void TVeskForm::buildTestPanel(QFormLayout *page)
{
    // Hidden until the console's service key shows it.
    auto *box = new QGroupBox(QStringLiteral(" Тест обработки сообщения "));
    box->setObjectName(QStringLiteral("TestGroup"));
    box->setVisible(false);
    auto *form = new QFormLayout(box);
    // The starting texts only show the expected form. "GG" is not hexadecimal and "Q" is not a
    // number, so a Contact ID test is refused until they are replaced.
    Accnt = new QLineEdit(QStringLiteral("AAAA"));
    Event = new QLineEdit(QStringLiteral("EEE"));
    QEdit = new QLineEdit(QStringLiteral("Q"));
    QEdit->setMaxLength(1);
    ClassCodeEdit = new QLineEdit(QStringLiteral("CCC"));
    ClassCodeEdit->setMaxLength(3);
    GroupEdit = new QLineEdit(QStringLiteral("GG"));
    GroupEdit->setMaxLength(2);
    IdCheck = new QCheckBox(QStringLiteral("Contact Id"));
    // The order of the items matters: BtnSendClick takes index 0 as adding the group to the
    // account and index 1 as appending it.
    IdGroup = new RadioGroup(QStringLiteral(" Идентификатор "),
                             {QStringLiteral("Суммировать"), QStringLiteral("Конкатенировать")});
    BtnSend = new QPushButton(QStringLiteral("Событие"));
    form->addRow(QStringLiteral("ППК"), Accnt);
    form->addRow(QStringLiteral("Событие"), Event);
    form->addRow(QStringLiteral("Q"), QEdit);
    form->addRow(QStringLiteral("Класс"), ClassCodeEdit);
    form->addRow(QStringLiteral("Группа"), GroupEdit);
    form->addRow(IdCheck);
    form->addRow(IdGroup);
    form->addRow(BtnSend);
    page->addRow(box);
    connect(BtnSend, &QPushButton::clicked, this, [this] { BtnSendClick(); });
}

// Sends one event to the connected intake, or to the stand-by object from UnconnectedIntake when
// TestPanelIntake is not set. Without the Contact ID tick the event text goes out as typed; with
// it, the account and the code are first composed from the fields. A refused entry ends here and
// sends nothing.
void TVeskForm::BtnSendClick()
{
    EventIntake &intake = TestPanelIntake ? *TestPanelIntake : UnconnectedIntake();
    // 1. The account as a receiver line would convert it.
    QString account = ConvertAccountA0(Accnt->text(), Settings().convertA0());
    const QString group = GroupEdit->text().trimmed();

    // 2. As typed.
    if (!IdCheck->isChecked()) {
        intake.ServerEvent({QStringLiteral("MS"), QStringLiteral("T"), account, Event->text(), QEdit->text(),
                            ClassCodeEdit->text(), group, 4});
        return;
    }

    // 3. As a Contact ID event.
    switch (IdGroup->itemIndex()) {
    case 0: {
        const std::optional<int> a = hexNumber(account), g = hexNumber(group);
        if (!a || !g) {
            ShowBox(PanelCaption,
                    QStringLiteral("Номер ППК и группа должны быть шестнадцатеричными числами."), BoxOk,
                    BoxIcon::Warning);
            return;
        }
        // The sum is written as upper-case hexadecimal padded to four places: account 1A00 with
        // group 05 gives 1A05, and 00F0 with 10 gives 0100. Four is a minimum width, not a limit.
        account = QStringLiteral("%1").arg(*a + *g, 4, 16, QLatin1Char('0')).toUpper();
        break;
    }
    // Appending does no number check: account 1A00 with group 05 becomes 1A0005.
    case 1:
        account += group;
        break;
    // With neither item selected the click does nothing and shows no box.
    default:
        return;
    }
    bool numeric = false;
    const int qualifier = QEdit->text().trimmed().toInt(&numeric);
    // The digit selection is read from the database for each test, so a change in SetupCId applies
    // to the next click. A qualifier that is not a number skips that reading and falls into the
    // same refusal as a code that cannot be made.
    const std::optional<QString> code =
        numeric
            ? MakeContactIdCode(stationMasks(dataModule()), ClassCodeEdit->text(), Event->text(), qualifier)
            : std::nullopt;
    if (!code) {
        ShowBox(PanelCaption,
                QStringLiteral("Событие Contact ID: класс и событие - по три символа, квалификатор - число."),
                BoxOk, BoxIcon::Warning);
        return;
    }
    // The composed code takes the place of the event text; qualifier and class are still passed as
    // typed.
    intake.ServerEvent({QStringLiteral("MS"), QStringLiteral("T"), account, *code, QEdit->text(),
                        ClassCodeEdit->text(), group, 4});
}

} // namespace halvorne
