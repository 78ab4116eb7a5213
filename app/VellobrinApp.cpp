// The application object: shows the main dialog modally, then ends.
#include "app/VellobrinApp.h"

#include "dialog/VellobrinDlg.h"
#include "framework/cmdline.h"
#include "framework/dlgtemplate.h"
#include "res/resource.h"
#include "view/preview.h"
#include "view/waveform.h"

#include <memory>

namespace {
const AFX_MSGMAP_ENTRY kEntries[] = {
    AfxCommand(ID_HELP, &CWinApp::OnHelp),
    AfxEndOfMap(),
};
} // namespace

// The link to CWinApp's map lets the framework look there for commands that kEntries does not
// list.
const AFX_MSGMAP CVellobrinApp::messageMap = {&CWinApp::messageMap, kEntries};

const AFX_MSGMAP* CVellobrinApp::GetMessageMap() const {
    return &messageMap;
}

namespace {
// The option list starts empty; each constructor adds the options it supports.
AfxCommandLine ProgramCommandLine() {
    return {VELLOBRIN_VERSION, "Acquires a batch of analog samples and saves them as CSV.", {}};
}

// "simulator|sigrok|PATH", and each known driver's line, from the one list.
AfxCommandLineOption DriverOption(std::function<bool(const std::string&, std::string*)> accept) {
    std::string names;
    std::string text = "The driver library: ";
    for (const KnownDriver& d : KnownDrivers()) {
        // Every name brings its own separator, since PATH always follows: names a and b give
        // "a|b|PATH".
        names += d.name + "|";
        text += d.name + " (" + d.description + "), ";
    }
    text += "or the path of another library with the driver interface.";
    return {"driver", names + "PATH", text, std::move(accept)};
}

AfxCommandLineOption PreviewOption(bool* preview) {
    // The callback keeps the pointer, so the bool must still exist when the option is handled;
    // both constructors pass a member of the application.
    return {"preview", "",
            "Shows the waveform of the held samples in a window beside the dialog after every run.",
            [preview](const std::string& value, std::string*) {
                *preview = !value.empty();
                return true;
            }};
}
} // namespace

CVellobrinApp::CVellobrinApp(DriverLoader loader) {
    AfxSetResources(&VellobrinResources());
    AfxCommandLine commandLine = ProgramCommandLine();
    // Nothing is loaded here: the loader runs when the option is handled. The callback holds this,
    // so the application object must stay at its address until then.
    commandLine.options.push_back(
        DriverOption([this, loader](const std::string& value, std::string* error) {
            // On failure m_driver stays as it was, and the false result refuses the value, with
            // error passed to the loader for the reason.
            std::optional<LoadedDriver> loaded = loader(value, error);
            if (loaded)
                m_driver = std::move(*loaded);
            return loaded.has_value();
        }));
    commandLine.options.push_back(PreviewOption(&m_bPreview));
    AfxSetCommandLine(std::move(commandLine));
}

// The table is present from construction, so only the preview option is added.
CVellobrinApp::CVellobrinApp(AioDriverTable driver) : m_driver{driver, "linked", ""} {
    AfxSetResources(&VellobrinResources());
    AfxCommandLine commandLine = ProgramCommandLine();
    commandLine.options.push_back(PreviewOption(&m_bPreview));
    AfxSetCommandLine(std::move(commandLine));
}

BOOL CVellobrinApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    // The call uses this size to tell which version of the structure it was given, so it must be
    // set beforehand.
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey("アプリケーション ウィザードで生成されたローカル アプリケーション");

    // Takes the table as it stands now, so a driver chosen by option must already be loaded.
    CVellobrinDlg dlg(m_driver.table);
    // With --preview, the waveform window beside the dialog, told the held
    // samples after every run that completes.
    std::unique_ptr<WaveformPreview> preview;
    if (m_bPreview) {
        preview = std::make_unique<WaveformPreview>();
        preview->Show();
        // Holds a bare pointer and a reference to two locals, which is enough because both outlive
        // DoModal. The ticks are read at each call, not when the callback is set.
        dlg.m_onSamplesHeld = [&dlg, shown = preview.get()](const HeldDataPtr& data) {
            shown->OnSamplesHeld(data, TickedChannelNames(dlg.m_bChannel));
        };
    }
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The dialog is a local, so the pointer is cleared before it goes out of scope.
    m_pMainWnd = nullptr;

    // Not entering the framework's message loop ends the program.
    return FALSE;
}
