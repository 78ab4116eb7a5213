// The picture of a waveform, painted into an image, which the window shows
// and the plot command saves, or onto any paint device (SVG, PDF) as
// vectors: a title line and legend, each shown channel in a lane of its own
// with its own volts axis (or all of them overlaid on one), a grid with round
// ticks (1, 2 or 5 times a power of ten) in V, mV or µV and in rows, samples
// or seconds (with an offset written once when the view is deep inside a
// long run), the two cursors, and each channel as its minimum-to-maximum
// stroke in every pixel column. Any size down to 1x1 paints inside the image.
#ifndef VELLOBRIN_VIEW_PLOT_PAINTER_H
#define VELLOBRIN_VIEW_PLOT_PAINTER_H

#include "view/waveform.h"

#include <QColor>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <vector>

class QImage;
class QPainter;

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

// The x axis's labels for rows [x0, x1), at most maxTicks of them: the tick
// rows and their texts, the axis title, and the offset that every label adds
// to ("+0.9999 s"), written once when the view is so deep inside the run that
// whole labels would need five digits or more; empty otherwise.
struct XTicks {
    std::vector<double> rows;
    std::vector<std::string> labels;
    std::string title;
    std::string offset;
};
XTicks XTicksFor(const Waveform* waveform, double x0, double x1, int maxTicks);

// What a picture shows besides the waveform itself.
struct PlotOptions {
    double x0 = 0.0, x1 = 0.0;        // rows in view; x1 <= x0: every row
    std::vector<bool> hidden;         // by channel position; beyond its end: shown
    bool lanes = true;                // a lane per shown channel when there are two or more
    bool legendHidden = false;        // hidden channels stay in the legend, greyed (the window)
    double scale = 1.0;               // of text, strokes and margins (sharp print and HiDPI)
    std::optional<double> cursors[2]; // rows

    bool Shown(int channel) const {
        return channel < 0 || static_cast<std::size_t>(channel) >= hidden.size() ||
               !hidden[static_cast<std::size_t>(channel)];
    }
};

struct Lane {
    std::vector<int> channels; // one, or every shown channel overlaid
    QRect rect;
    double yMin, yMax;   // volts at its bottom and top rows
    double voltsPerUnit; // of its labels: 1, 1e-3 or 1e-6
    std::string unit;    // "V", "mV", "µV"
};

struct PlotLayout {
    QRect plot;        // the area every lane is drawn in
    double yMin, yMax; // the first lane's range
    std::vector<Lane> lanes;
    // The legend's entries, by channel position; an empty rect for one that
    // is not listed.
    std::vector<QRect> legend;

    // The lane a channel is drawn in; nullptr for a hidden one.
    const Lane* LaneOf(int channel) const;
};

// Where things go for a picture of this size.
PlotLayout LayOutPlot(const Waveform* waveform, QSize size, const PlotOptions& options = {});

// Paints the waveform (none: an empty plot with a note) over the whole
// image, which is made 32-bit RGB if it is not.
void PaintWaveform(QImage* image, const Waveform* waveform, const PlotOptions& options);
void PaintWaveform(QImage* image, const Waveform* waveform, double x0, double x1);
// The same as vectors onto a painter whose device is size pixels large.
void PaintWaveform(QPainter* painter, QSize size, const Waveform* waveform,
                   const PlotOptions& options);

#endif
