// main() for tests on real widgets: a headless QApplication, an application
// object, and the program's resources, as the program's own start-up has.
#include "framework/app.h"
#include "framework/dlgtemplate.h"
#include "res/resource.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    CWinApp winApp; // named after the test executable, as the program is
    AfxSetResources(&VellobrinResources());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
