// The executable's entry point: the framework runs the program's one
// application object.
#include "framework/app.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
