// WorkStation, the dispatcher workstation.
#include "workstation/app/Run.h"

int main(int argc, char **argv)
{
    return ws::RunWorkstation(argc, argv, ws::Layout::standard());
}
