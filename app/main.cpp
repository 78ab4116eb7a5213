// The one application object, and the entry point: a command given first
// runs without a window, anything else starts the dialog on the driver
// library that the command line chooses.
#include "app/VellobrinApp.h"
#include "app/commands.h"
#include "app/driver_loader.h"

CVellobrinApp theApp(&LoadDriver);

int main(int argc, char** argv) {
    return VellobrinMain(argc, argv);
}
