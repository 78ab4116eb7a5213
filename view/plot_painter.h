// The picture of a waveform, painted into an image, which the window shows
// and the plot command saves: a title line and legend, a grid with round ticks
// (1, 2 or 5 times a power of ten) in volts and in rows, samples or seconds,
// and each channel as its minimum-to-maximum stroke in every pixel column.
#ifndef VELLOBRIN_VIEW_PLOT_PAINTER_H
#define VELLOBRIN_VIEW_PLOT_PAINTER_H

#include "view/waveform.h"

#include <QColor>
#include <QRect>
#include <QSize>

#include <string>
#include <vector>

class QImage;

// A channel's colour, the same wherever it is drawn: CHn takes colour n,
// other names their position. The first four are Okabe and Ito's blue,
// orange, bluish green and vermillion, told apart with the common
// colour-vision deficiencies; then sky blue, reddish purple, black, yellow.
QColor ChannelColour(const std::string& name, int position);

// Round tick values within [lo, hi]: the multiples of the smallest step of
// 1, 2 or 5 times a power of ten that gives at most maxTicks of them.
std::vector<double> RoundTicks(double lo, double hi, int maxTicks);
double RoundStep(double lo, double hi, int maxTicks);

// The pixel row of a value for a plot whose rows [top, top + height) show
// yMax down to yMin; values outside come out beyond the plot.
int ValueToRow(double value, double yMin, double yMax, int top, int height);

// What the x axis counts for rows [x0, x1): rows or samples, or time in the
// unit (s, ms, µs, ns) that gives the larger end a whole number or more.
struct XAxis {
    double rowsPerUnit;    // rows per tick unit
    double secondsPerUnit; // 0 when the axis counts rows
    std::string title;     // "row", "sample", "time [ms]", ...
};
XAxis XAxisFor(const Waveform* waveform, double x0, double x1);

struct PlotLayout {
    QRect plot;        // where the traces go, within the image; empty when no room is left
    double yMin, yMax; // volts at its bottom and top rows
};

// Where things go for a picture of this size; y spans every channel's values.
PlotLayout LayOutPlot(const Waveform* waveform, QSize size);

// Paints rows [x0, x1) of the waveform over the whole image (none: an empty
// plot with a note); the image is made 32-bit RGB if it is not.
void PaintWaveform(QImage* image, const Waveform* waveform, double x0, double x1);

#endif
