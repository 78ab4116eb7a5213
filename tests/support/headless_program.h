// The program's start-up without a display, for tests and benchmarks: an
// offscreen QApplication configured as the framework's entry point does, an
// application object named after the executable, and the program's resources.
#ifndef VELLOBRIN_TESTS_HEADLESS_PROGRAM_H
#define VELLOBRIN_TESTS_HEADLESS_PROGRAM_H

#include "framework/app.h"
#include "framework/dlgtemplate.h"
#include "res/resource.h"

#include <QApplication>

#include <cstdlib>

// Chosen before the QApplication exists, unless the caller set another.
struct OffscreenPlatform {
    OffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }
};

struct HeadlessProgram : private OffscreenPlatform {
    // argc must outlive the program, as QApplication keeps a reference.
    HeadlessProgram(int& argc, char** argv) : qapp(argc, argv) {
        AfxConfigureQtApplication();
        AfxSetResources(&VellobrinResources());
    }

    QApplication qapp;
    CWinApp app; // no name: the executable's, as the program's own
};

#endif
