#ifndef VELLOBRIN_APP_VELLOBRINAPP_H
#define VELLOBRIN_APP_VELLOBRINAPP_H

#include "framework/app.h"

class CVellobrinApp : public CWinApp {
public:
    CVellobrinApp();
    const AFX_MSGMAP* GetMessageMap() const override;
    BOOL InitInstance() override;

private:
    static const AFX_MSGMAP messageMap;
};

#endif
