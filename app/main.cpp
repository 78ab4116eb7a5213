// The one application object, built before the framework's entry point
// (linked in from the framework) runs it, on the driver library that the
// command line chooses.
#include "app/VellobrinApp.h"
#include "app/driver_loader.h"

CVellobrinApp theApp(&LoadDriver);
