#ifndef VELLOBRIN_APP_VELLOBRINAPP_H
#define VELLOBRIN_APP_VELLOBRINAPP_H

#include "app/driver_loader.h"
#include "framework/app.h"

#include <string>

// Loads the driver library that a --driver value names (empty: the default).
using DriverLoader = std::optional<LoadedDriver> (*)(const std::string& choice, std::string* error);

class CVellobrinApp : public CWinApp {
public:
    // The command line offers --driver, and the library it names is loaded
    // with loader before the program starts.
    explicit CVellobrinApp(DriverLoader loader);
    // On a driver given as a table (a library linked in), with no --driver.
    explicit CVellobrinApp(AioDriverTable driver);
    const AFX_MSGMAP* GetMessageMap() const override;
    BOOL InitInstance() override;

    // The driver the program runs on; its table is all null until the
    // command line has been parsed with a loader.
    const LoadedDriver& Driver() const { return m_driver; }
    // --preview: the waveform window beside the dialog.
    bool Preview() const { return m_bPreview; }

private:
    static const AFX_MSGMAP messageMap;
    LoadedDriver m_driver{};
    bool m_bPreview = false;
};

#endif
