// The program's resources, handed over once at start-up.
#include "framework/dlgtemplate.h"

namespace {
const AfxResources* g_resources = nullptr;
}

void AfxSetResources(const AfxResources* resources) {
    g_resources = resources;
}

const AfxResources* AfxGetResources() {
    return g_resources;
}
