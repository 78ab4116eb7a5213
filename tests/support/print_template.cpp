// print_template: the main dialog's template as the program hands it to the
// framework, for tools that drive the real window (scripts/monkey.py). The
// first line is the dialog's size, then one line per control in tab order:
//   dialog CX CY
//   ID_NAME KIND X Y CX CY
// in dialog units; KIND is button, label, edit, multiline, checkbox or group.
#include "framework/dlgtemplate.h"
#include "res/resource.h"

#include <cstdio>

namespace {
const char* KindName(const ControlTemplate& c) {
    switch (c.kind) {
    case ControlKind::PushButton:
        return "button";
    case ControlKind::Label:
        return "label";
    case ControlKind::Edit:
        return (c.style & ES_MULTILINE) ? "multiline" : "edit";
    case ControlKind::CheckBox:
        return "checkbox";
    case ControlKind::GroupBox:
        return "group";
    }
    return "other";
}
} // namespace

int main() {
    const DialogTemplate* t = VellobrinResources().findDialog(IDD_MAIN_DIALOG);
    if (!t)
        return 1;
    std::printf("dialog %d %d\n", t->cx, t->cy);
    for (std::size_t i = 0; i < t->controlCount; ++i) {
        const ControlTemplate& c = t->controls[i];
        std::printf("%s %s %d %d %d %d\n", c.idName, KindName(c), c.x, c.y, c.cx, c.cy);
    }
    return 0;
}
