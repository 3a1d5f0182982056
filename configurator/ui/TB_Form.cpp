/*
 * Puts a two-item start choice before the user and ends the dialog as soon as one is clicked,
 * handing the result to the callback that ask stored.
 */
#include "configurator/ui/TB_Form.h"

#include "configurator/ui/Widgets.h"

#include <QVBoxLayout>

namespace quillon
{

TB_Form::TB_Form(int records, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("B_Form"));
    setWindowTitle(QStringLiteral("Запуск приложения"));
    // No border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *layout = new QVBoxLayout(this);
    StartGroup =
        new RadioGroup(QStringLiteral("StartGroup"), QString(),
                       {QStringLiteral("Трансиверы Orvel \"Tavrik-KWZ/Sarn ostrel_%1\"").arg(records),
                        QStringLiteral("KWZ/ Sarn")},
                       this);
    layout->addWidget(StartGroup);
    connect(StartGroup, &RadioGroup::itemClicked, this, [this](int index) { done(index + 1); });
    // The callback is taken out before it runs, so it fires once per ask and may itself call ask
    // again.
    connect(this, &QDialog::finished, this, [this](int result) {
        if (auto done = std::exchange(done_, nullptr))
            done(result);
    });
}

void TB_Form::ask(std::function<void(int)> done)
{
    done_ = std::move(done);
    // Unchecks the previous choice; setIndex emits no itemClicked, so this does not close the
    // dialog.
    StartGroup->setIndex(-1);
    setWindowModality(Qt::ApplicationModal);
    show();
}

} // namespace quillon
