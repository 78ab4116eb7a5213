#include "framework/dlgunits.h"

#include <cstdint>

int AfxMulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const std::int64_t n = std::int64_t{a} * b;
    const std::int64_t d = c < 0 ? -std::int64_t{c} : std::int64_t{c};
    const std::int64_t magnitude = ((n < 0 ? -n : n) + d / 2) / d;
    return static_cast<int>((n < 0) != (c < 0) ? -magnitude : magnitude);
}

int AfxAverageCharWidth(int widthOf52Letters) {
    return (widthOf52Letters / 26 + 1) / 2;
}

// Position and size are mapped each on its own, as the dialog manager does
// when it creates controls from a template.
CRect AfxMapDialogRect(int x, int y, int cx, int cy, DialogBaseUnits base) {
    CRect r;
    r.left = AfxMulDiv(x, base.x, 4);
    r.top = AfxMulDiv(y, base.y, 8);
    r.right = r.left + AfxMulDiv(cx, base.x, 4);
    r.bottom = r.top + AfxMulDiv(cy, base.y, 8);
    return r;
}
