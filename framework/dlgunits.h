// Dialog units to pixels. A dialog's base units come from its font: the
// horizontal one is the average character width, the vertical one the
// character height; a dialog unit is a quarter of the first and an eighth of
// the second.
#ifndef VELLOBRIN_FRAMEWORK_DLGUNITS_H
#define VELLOBRIN_FRAMEWORK_DLGUNITS_H

#include "framework/types.h"

struct DialogBaseUnits {
    int x; // average character width, pixels
    int y; // character height, pixels
};

// a * b / c rounded half away from zero, in 64-bit so it cannot overflow.
int AfxMulDiv(int a, int b, int c);

// The average character width as the dialog manager measures it: the width
// of "A".."Z" "a".."z" over 26, halved with rounding up.
int AfxAverageCharWidth(int widthOf52Letters);

CRect AfxMapDialogRect(int x, int y, int cx, int cy, DialogBaseUnits base);

#endif
