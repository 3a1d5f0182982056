/*
 * Keeps each request's text before handing it to the service's open(), so lastText() works even
 * where nothing is shown.
 */
#include "platform/ui/WaitService.h"

namespace ui
{

WaitHandle::~WaitHandle() = default;
WaitService::~WaitService() = default;

std::unique_ptr<WaitHandle> WaitService::show(const WaitRequest &request)
{
    lastText_ = request.text;
    return open(request);
}

std::unique_ptr<WaitHandle> NoWaitWindows::open(const WaitRequest &)
{
    return std::make_unique<WaitHandle>();
}

} // namespace ui
