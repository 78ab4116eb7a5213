#ifndef VELLOBRIN_APP_VELLOBRINAPP_H
#define VELLOBRIN_APP_VELLOBRINAPP_H

#include "framework/app.h"

#include <string>

// Loads the driver library that a --driver value names (empty: the default).
using DriverLoader = bool (*)(const std::string& choice, std::string* error);

class CVellobrinApp : public CWinApp {
public:
    // With a loader, the command line offers --driver and the library it
    // names is loaded before the program starts; without one, the driver
    // library linked in is called.
    explicit CVellobrinApp(DriverLoader loader = nullptr);
    const AFX_MSGMAP* GetMessageMap() const override;
    BOOL InitInstance() override;

private:
    static const AFX_MSGMAP messageMap;
};

#endif
