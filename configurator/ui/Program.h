#pragma once
// The configurator's windows, created in their order: the main window, the reserve-server list,
// the import dialog and the start dialog.
#include <memory>

namespace quillon
{

class TA_Form;
class TForm_AL;
class TA_Form1;
class TB_Form;

struct Program {
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    std::unique_ptr<TA_Form> A_Form;
    std::unique_ptr<TForm_AL> Form_AL;
    std::unique_ptr<TA_Form1> A_Form1;
    std::unique_ptr<TB_Form> B_Form;
};

} // namespace quillon
