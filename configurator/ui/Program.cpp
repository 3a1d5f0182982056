/*
 * Creates the main window first, because the dialogs and links are built on it, then hands it
 * plain pointers to them and destroys everything in reverse order.
 */
#include "configurator/ui/Program.h"

#include "configurator/links/LanLink.h"
#include "configurator/links/UsbLink.h"
#include "configurator/ui/Build.h"
#include "configurator/ui/TA_Form.h"
#include "configurator/ui/TA_Form1.h"
#include "configurator/ui/TB_Form.h"
#include "configurator/ui/TForm_AL.h"

#include <stdexcept>

namespace quillon
{

Program::Program(int records)
{
    // Checked before the first window exists, so a refused capacity leaves nothing to undo.
    if (!isBuildRecords(records))
        throw std::invalid_argument("the configurator keeps 300 or 600 records");
    A_Form = std::make_unique<TA_Form>(records);
    Form_AL = std::make_unique<TForm_AL>(A_Form->image(), A_Form.get());
    A_Form1 = std::make_unique<TA_Form1>(*A_Form, A_Form.get());
    B_Form = std::make_unique<TB_Form>(records, A_Form.get());
    A_Form->setWindows(Form_AL.get(), A_Form1.get(), B_Form.get());
    Usb = std::make_unique<UsbLink>(*A_Form);
    Lan = std::make_unique<LanLink>(*A_Form);
    A_Form->setLinks(Usb.get(), Lan.get());
}

Program::~Program()
{
    // The dialogs are children of the main window: release them before it goes.
    A_Form->setLinks(nullptr, nullptr);
    // The links were built on a reference to the main window, so they go before it.
    Lan.reset();
    Usb.reset();
    B_Form.reset();
    A_Form1.reset();
    Form_AL.reset();
    A_Form.reset();
}

} // namespace quillon
