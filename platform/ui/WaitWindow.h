#pragma once
// The one wait window of the programs, and the wait service that shows it.
#include "platform/ui/WaitService.h"

#include <QWidget>

namespace ui
{

class WaitWindow : public QWidget
{
public:
    explicit WaitWindow(const WaitRequest &request);
    bool cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

class WaitWindows : public WaitService
{
protected:
    std::unique_ptr<WaitHandle> open(const WaitRequest &request) override;
};

} // namespace ui
