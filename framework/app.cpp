#include "framework/app.h"

#include "framework/cmdline.h"
#include "framework/display.h"
#include "framework/dlgtemplate.h"
#include "framework/icon.h"
#include "framework/text.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

namespace {
CWinApp* g_app = nullptr;

const AFX_MSGMAP_ENTRY kAppEntries[] = {AfxEndOfMap()};
// Qt's icon reader drops the transparency mask of 24-bit images and would
// pick those for every size, so each takes the mask from the palette image
// of its size, which Qt does read with transparency.
QIcon ReadIconFile(const QString& path) {
    QImageReader reader(path);
    std::map<int, QImage> masked;
    std::vector<QImage> deep;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        const QImage image = reader.read();
        if (image.isNull())
            continue;
        if (image.text(QStringLiteral("_q_icoOrigDepth")) == QLatin1String("24"))
            deep.push_back(image.convertToFormat(QImage::Format_ARGB32));
        else if (image.hasAlphaChannel())
            masked[image.width()] = image.convertToFormat(QImage::Format_ARGB32);
    }
    QIcon icon;
    for (QImage& image : deep) {
        auto it = masked.find(image.width());
        if (it == masked.end() || it->second.size() != image.size())
            continue;
        for (int y = 0; y < image.height(); ++y) {
            auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
            const auto* from = reinterpret_cast<const QRgb*>(it->second.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                to[x] = qAlpha(from[x]) ? (to[x] | 0xFF000000u) : 0u;
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull())
        for (const auto& [size, image] : masked)
            icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
} // namespace

const AFX_MSGMAP CWinApp::messageMap = {&CCmdTarget::messageMap, kAppEntries};

CWinApp::CWinApp(const char* pszAppName) {
    if (pszAppName)
        m_strAppName = pszAppName;
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const {
    return &messageMap;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::SetRegistryKey(const char* key) {
    m_strRegistryKey = key ? key : "";
}

void CWinApp::OnHelp() {
}

// Icons live as long as the process, like the platform's shared icons.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    static std::map<UINT, AfxIcon> icons;
    auto it = icons.find(nIDResource);
    if (it != icons.end())
        return &it->second;
    const AfxResources* res = AfxGetResources();
    const char* path = res && res->iconPath ? res->iconPath(nIDResource) : nullptr;
    if (!path)
        return nullptr;
    QIcon icon = ReadIconFile(QString::fromUtf8(path));
    if (icon.isNull())
        return nullptr;
    return &icons.emplace(nIDResource, AfxIcon{icon}).first->second;
}

CWinApp* AfxGetApp() {
    return g_app;
}

std::string AfxGetAppName() {
    if (CWinApp* app = AfxGetApp(); app && !app->m_strAppName.empty())
        return app->m_strAppName;
    const QString exe = QCoreApplication::applicationFilePath();
    return AfxFromQString(QFileInfo(exe).completeBaseName());
}

void AfxEnableControlContainer() {
}

void AfxConfigureQtApplication() {
    // Qt adopts the user's locale on start; the framework's numbers must not.
    std::setlocale(LC_NUMERIC, "C");
    // A pipe whose reader has gone is a write error that the file reports,
    // not a signal that ends the program with its samples.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setQuitOnLastWindowClosed(false);
}

namespace {
// Before the Qt application exists: the application's name, or the
// executable's file name without its extension.
std::string ProgramName(const char* argv0) {
    if (CWinApp* app = AfxGetApp(); app && !app->m_strAppName.empty())
        return app->m_strAppName;
    return AfxFromQString(QFileInfo(QString::fromLocal8Bit(argv0 ? argv0 : "")).completeBaseName());
}
} // namespace

int AfxWinMain(int argc, char** argv) {
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    if (int status = 0; !AfxParseCommandLine(argc, argv, program, &status))
        return status;
    // Without a display Qt would abort; this ends as a refused start does.
    AfxDisplayProbe display(argc, argv);
    if (!display.Ok()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), display.Why().c_str());
        return 2;
    }
    QApplication qapp(argc, argv);
    display.Release();
    AfxConfigureQtApplication();

    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    if (app->m_strAppName.empty())
        app->m_strAppName = AfxGetAppName();
    if (app->InitInstance())
        QApplication::exec();
    return app->ExitInstance();
}
