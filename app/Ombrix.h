// The application object: runs the main dialog and ends the program.
#pragma once

#include "platform/ui/Ui.h"
#include "res/resource.h"

class COmbrixApp : public CWinApp {
public:
    COmbrixApp();
    ~COmbrixApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern COmbrixApp theApp;
