#include "configurator/ui/Program.h"

#include "configurator/ui/TA_Form.h"
#include "configurator/ui/TA_Form1.h"
#include "configurator/ui/TB_Form.h"
#include "configurator/ui/TForm_AL.h"

namespace quillon
{

Program::Program()
{
    A_Form = std::make_unique<TA_Form>();
    Form_AL = std::make_unique<TForm_AL>(A_Form->image(), A_Form.get());
    A_Form1 = std::make_unique<TA_Form1>(*A_Form, A_Form.get());
    B_Form = std::make_unique<TB_Form>(A_Form.get());
    A_Form->setWindows(Form_AL.get(), A_Form1.get(), B_Form.get());
}

Program::~Program()
{
    // The dialogs are children of the main window: release them before it goes.
    B_Form.reset();
    A_Form1.reset();
    Form_AL.reset();
    A_Form.reset();
}

} // namespace quillon
