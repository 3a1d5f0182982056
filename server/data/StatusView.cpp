/*
 * Hands out the installed view or, with none installed, a base object that shows nothing.
 */
#include "server/data/StatusView.h"

namespace halvorne
{

namespace
{

StatusView nothingShown;
StatusView *installed = nullptr;

} // namespace

StatusView &Status()
{
    return installed ? *installed : nothingShown;
}

void SetStatusView(StatusView *view)
{
    installed = view;
}

} // namespace halvorne
