// The one application object, built before the framework's entry point
// (linked in from the framework) runs it.
#include "app/VellobrinApp.h"

CVellobrinApp theApp;
