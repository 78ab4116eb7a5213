/*
 * Draws a waveform with its axes, grid, legend and cursors, either into an image's pixels or
 * through a painter as vectors. Lay works out the geometry from the size and options, and both
 * painting and LayOutPlot use it, so the rectangles a caller gets match what is drawn. A Picture
 * keeps that geometry for one drawing and is painted in three steps: Under, then the traces, then
 * Over. Horizontal positions are rows of the capture, converted to pixels by Column, while
 * ValueToRow does the same for values. The tick functions choose round steps that limit the number
 * of labels.
 */
#include "view/plot_painter.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFontPixels = 12;
const QColor kBackground(255, 255, 255);
const QColor kGrid(228, 228, 228);
const QColor kFrame(128, 128, 128);
const QColor kText(32, 32, 32);
const QColor kHiddenText(160, 160, 160);
const QColor kCursor(64, 64, 64);

// At least one pixel, so thin lines and gaps survive a small scale: 1 pixel at scale 0.25 would
// round to 0.
int Scaled(double pixels, double scale) {
    return std::max(1, static_cast<int>(std::lround(pixels * scale)));
}

// A scale that is infinite or NaN counts as 1, since clamp could not bring NaN into range.
double ScaleOf(const PlotOptions& o) {
    return std::isfinite(o.scale) ? std::clamp(o.scale, 0.25, 16.0) : 1.0;
}

QFont PlotFont(double scale) {
    QFont font;
    font.setPixelSize(Scaled(kFontPixels, scale));
    return font;
}

// Decimals needed to tell neighbouring ticks apart: a step of 0.5 gives 1, a step of 20 gives 0.
// The 1e-9 keeps a step such as 0.001 from gaining a decimal through rounding in log10. The step
// must be positive.
int Decimals(double step) {
    return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 15);
}

std::string Label(double v, double step) {
    if (std::fabs(v) < step * 1e-6)
        v = 0.0; // no "-0"
    return QString::number(v, 'f', Decimals(step)).toStdString();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The unit for values up to magnitude: the largest of s, ms, µs, ns (or V,
// mV, µV) that gives it a whole number or more.
struct Unit {
    double size;
    const char* prefix;
};
// 0.02 gives m, as it is below 1 but not below 1e-3. Anything smaller than the last unit, zero
// included, takes the last one, which is µ unless nano is set.
Unit UnitFor(double magnitude, bool nano) {
    static const Unit units[] = {{1.0, ""}, {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}};
    const int last = nano ? 3 : 2;
    for (int i = 0; i < last; ++i)
        if (magnitude >= units[i].size)
            return units[i];
    return units[last];
}

// A volts range that an axis can show: infinities take the board's range in
// their place, a flat channel a little room around its level.
void RangeOf(MinMax all, double* yMin, double* yMax) {
    *yMin = -10.0;
    *yMax = 10.0;
    if (all.Empty())
        return;
    // The fallback bounds stretch where the finite end lies beyond them: a minimum of -infinity
    // with a maximum of -20 starts from lo = -20, not -10, and is then widened as a flat channel.
    double lo = std::isfinite(all.min) ? all.min : std::min(-10.0, static_cast<double>(all.max));
    double hi = std::isfinite(all.max) ? all.max : std::max(10.0, lo);
    if (!std::isfinite(lo))
        lo = -10.0;
    // A flat channel at 500 gets a pad of 5, so 495 to 505, and the margin below makes it 494.5 to
    // 505.5. Without the pad the range would be empty and ValueToRow could not scale it.
    if (!(hi > lo)) {
        const double pad = std::max(1.0, std::fabs(lo) * 0.01);
        lo -= pad;
        hi += pad;
    }
    const double pad = (hi - lo) * 0.05;
    *yMin = lo - pad;
    *yMax = hi + pad;
}

// In channel order, and empty without a waveform. Lay and Picture both use it, so a channel that
// is drawn has a lane in the layout.
std::vector<int> ShownChannels(const Waveform* w, const PlotOptions& o) {
    std::vector<int> shown;
    for (int c = 0; w && c < w->Channels(); ++c)
        if (o.Shown(c))
            shown.push_back(c);
    return shown;
}

// One tick per text height plus a small gap, and at least two so that even a low lane has a chance
// of showing its scale.
int YTickCount(const QRect& lane, const QFontMetrics& fm, double scale) {
    return std::max(lane.height() / (fm.height() + Scaled(6, scale)), 2);
}

// The layout together with the font, scale and gap it was computed from, so that painting measures
// text just as the layout did.
struct Geometry {
    PlotLayout layout;
    QFont font;
    double scale = 1.0;
    int gap = 0;
};

// The order matters: the lanes' ranges decide the labels, the widest label decides the left
// margin, and only then are the lanes' horizontal positions known.
Geometry Lay(const Waveform* w, QSize size, const PlotOptions& o) {
    Geometry g;
    g.scale = ScaleOf(o);
    g.font = PlotFont(g.scale);
    const QFontMetrics fm(g.font);
    const double s = g.scale;
    PlotLayout& layout = g.layout;
    const int top = fm.height() + Scaled(14, s);
    const int bottom = 2 * fm.height() + Scaled(12, s);
    const int right = Scaled(16, s);
    const int height = std::max(size.height() - top - bottom, 1);

    const std::vector<int> shown = ShownChannels(w, o);
    // With no channel shown there is still one group, an empty one. The division by lanes and the
    // calls to front() below depend on there being at least one lane.
    std::vector<std::vector<int>> groups;
    if (o.lanes && shown.size() > 1)
        for (const int c : shown)
            groups.push_back({c});
    else
        groups.push_back(shown);
    const int lanes = static_cast<int>(groups.size());
    g.gap = lanes > 1 ? Scaled(8, s) : 0;
    const int laneHeight = std::max((height - g.gap * (lanes - 1)) / lanes, 1);

    // Each lane's range and labels first: the widest label sets the margin.
    int labelWidth = fm.horizontalAdvance(QStringLiteral("-10.0"));
    for (int i = 0; i < lanes; ++i) {
        Lane lane;
        lane.channels = groups[static_cast<std::size_t>(i)];
        MinMax all;
        for (const int c : lane.channels)
            all.Add(w->envelope.Extent(c));
        // When every channel is hidden the lane takes the range of all of them, so the axis still
        // fits the data.
        if (lane.channels.empty() && w)
            for (int c = 0; c < w->Channels(); ++c)
                all.Add(w->envelope.Extent(c));
        RangeOf(all, &lane.yMin, &lane.yMax);
        // The channels' own unit, with an engineering prefix; a mix of units
        // is labelled as it is, unscaled.
        const std::string base = w && !w->valueUnit.empty() ? w->valueUnit : "V";
        Unit unit = UnitFor(std::max(std::fabs(lane.yMin), std::fabs(lane.yMax)), false);
        // A comma marks a list of different units, for which one prefix would be wrong; a
        // magnitude of 1 selects the empty prefix and a factor of 1.
        if (base.find(',') != std::string::npos)
            unit = UnitFor(1.0, false);
        lane.voltsPerUnit = unit.size;
        lane.unit = std::string(unit.prefix) + base;
        // Left and width are placeholders until the margin is known; the height is already final
        // enough to count the ticks.
        lane.rect = QRect(0, top + i * (laneHeight + g.gap), 1, laneHeight);
        const std::vector<double> ticks =
            RoundTicks(lane.yMin, lane.yMax, YTickCount(lane.rect, fm, s));
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
        for (const double v : ticks)
            labelWidth = std::max(labelWidth,
                                  fm.horizontalAdvance(Q(Label(v / unit.size, step / unit.size))));
        layout.lanes.push_back(std::move(lane));
    }
    // Long labels may take at most a third of the width, so that they do not crowd out the plot.
    const int left = std::min(labelWidth + Scaled(12, s), std::max(size.width() / 3, 1));
    const int width = std::max(size.width() - left - right, 1);
    for (Lane& lane : layout.lanes)
        lane.rect = QRect(left, lane.rect.top(), width, lane.rect.height());
    layout.plot = QRect(left, top, width, height);
    // Within the image whatever its size: a window made smaller than its
    // margins (a tiling window manager ignores the minimum) gets a small plot
    // or none, never one beyond the pixels there are.
    const QRect image(QPoint(0, 0), size);
    layout.plot = layout.plot.intersected(image);
    for (Lane& lane : layout.lanes)
        lane.rect = lane.rect.intersected(image);
    layout.yMin = layout.lanes.front().yMin;
    layout.yMax = layout.lanes.front().yMax;

    // The legend from the right end of the title line.
    layout.legend.assign(w ? static_cast<std::size_t>(w->Channels()) : 0, QRect());
    int legendLeft = size.width() - Scaled(8, s);
    // Placed from the last channel to the first, moving left, so the names read in channel order.
    // A channel left out keeps its null rectangle, which Over takes as the sign to skip it.
    for (int c = w ? w->Channels() - 1 : -1; c >= 0; --c) {
        if (!o.Shown(c) && !o.legendHidden)
            continue;
        const QString text =
            fm.elidedText(Q(w->names[static_cast<std::size_t>(c)]), Qt::ElideRight, Scaled(120, s));
        const int textWidth = fm.horizontalAdvance(text);
        const int entryLeft = legendLeft - textWidth - Scaled(20, s);
        layout.legend[static_cast<std::size_t>(c)] =
            QRect(entryLeft, Scaled(4, s), legendLeft - entryLeft, fm.height());
        legendLeft = entryLeft - Scaled(14, s);
    }
    return g;
}

} // namespace

// The pointer goes into this layout's own lanes, so it must not outlive them. A hidden channel is
// in no lane and gives nullptr.
const Lane* PlotLayout::LaneOf(int channel) const {
    for (const Lane& lane : lanes)
        if (std::find(lane.channels.begin(), lane.channels.end(), channel) != lane.channels.end())
            return &lane;
    return nullptr;
}

// Gives the rows in one axis unit, the unit's size in seconds and the title. At 1 µs per row a
// view of rows 0 to 20,000 reaches 0.02 s, so the unit is ms and 1e-3 / 1e-6 = 1000 rows make one.
// Without a time per row the axis counts rows.
XAxis XAxisFor(const Waveform* w, double x0, double x1) {
    if (!w || !(w->secondsPerRow > 0.0))
        return {1.0, 0.0, w ? w->rowUnit : "sample"};
    const double seconds = std::max(std::fabs(x0), std::fabs(x1)) * w->secondsPerRow;
    const Unit u = UnitFor(seconds, true);
    return {u.size / w->secondsPerRow, u.size, std::string("time [") + u.prefix + "s]"};
}

XTicks XTicksFor(const Waveform* w, double x0, double x1, int maxTicks) {
    XTicks out;
    const bool seconds = w && w->secondsPerRow > 0.0;
    const double perRow = seconds ? w->secondsPerRow : 1.0;
    // Ticks are chosen in seconds where the time per row is known, so that the labels are round
    // times; they are turned back into rows when stored.
    const double b0 = x0 * perRow, b1 = x1 * perRow;
    out.title = XAxisFor(w, x0, x1).title;
    if (!(b1 > b0) || !std::isfinite(b0) || !std::isfinite(b1))
        return out;
    double step = RoundStep(b0, b1, std::max(maxTicks, 1));
    if (!seconds)
        step = std::max(step, 1.0); // rows come whole
    // Deep inside a long run the labels count from an offset, a round
    // value at or before the view's start, so each stays a few digits.
    double offset = 0.0, offsetStep = 0.0;
    if (std::max(std::fabs(b0), std::fabs(b1)) / step >= 1e4) {
        // The offset step is the power of ten at or above the view's width. For 12.3451 to 12.3459
        // s it is 0.001, so the offset is 12.345 s; with at most 8 ticks the step is 0.0002 and
        // the labels read 200, 400, 600 and 800 in µs.
        offsetStep = std::pow(10.0, std::ceil(std::log10(b1 - b0)));
        offset = std::floor(b0 / offsetStep + 1e-9) * offsetStep;
    }
    Unit unit{1.0, ""};
    if (seconds) {
        unit = UnitFor(std::max(std::fabs(b0 - offset), std::fabs(b1 - offset)), true);
        out.title = std::string("time [") + unit.prefix + "s]";
    }
    // Each tick is k * step rather than a running sum, so errors do not build up. The 1e-9 of a
    // step keeps ticks that fall on the view's ends, and the limit of 200 bounds the list.
    for (double k = std::ceil(b0 / step - 1e-9);
         k * step <= b1 + step * 1e-9 && out.rows.size() < 200; ++k) {
        const double b = k * step;
        out.rows.push_back(b / perRow);
        out.labels.push_back(Label((b - offset) / unit.size, step / unit.size));
    }
    if (offsetStep > 0.0) {
        // In the unit of the whole run, as the axis is when it shows all.
        const double run = std::max(static_cast<double>(w->Rows()) * perRow, std::fabs(offset));
        const Unit at = seconds ? UnitFor(run, true) : Unit{1.0, ""};
        out.offset = "+" + Label(offset / at.size, offsetStep / at.size) +
                     (seconds ? std::string(" ") + at.prefix + "s" : " " + w->rowUnit);
    }
    return out;
}

QColor ChannelColour(const std::string& name, int position) {
    static const QColor colours[] = {QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00),
                                     QColor(0x00, 0x9E, 0x73), QColor(0xD5, 0x5E, 0x00),
                                     QColor(0x56, 0xB4, 0xE9), QColor(0xCC, 0x79, 0xA7),
                                     QColor(0x00, 0x00, 0x00), QColor(0xF0, 0xE4, 0x42)};
    constexpr int count = static_cast<int>(std::size(colours));
    // A name of CH and one to three digits takes its colour from the number, so CH10 gets entry 2
    // wherever it stands among the channels. Other names go by position. The digit limit keeps
    // stoi within range.
    int index = position;
    if (name.size() >= 3 && name.size() <= 5 && name.starts_with("CH") &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        index = std::stoi(name.substr(2));
    // The second remainder brings a negative position back into the table.
    return colours[((index % count) + count) % count];
}

double RoundStep(double lo, double hi, int maxTicks) {
    if (!(hi > lo) || !std::isfinite(hi - lo))
        return 1.0;
    maxTicks = std::max(maxTicks, 1);
    // From a tenth of the even share upwards, the first step of 1, 2 or 5
    // whose multiples within the range are few enough.
    double magnitude = std::pow(10.0, std::floor(std::log10((hi - lo) / maxTicks)) - 1);
    // For 0 to 10 and at most 6 ticks the search starts at 0.1; a step of 1 gives 11 multiples, 2
    // gives 6 and is taken. It ends because a large enough step leaves at most one multiple in the
    // range, namely zero.
    for (;; magnitude *= 10.0)
        for (const double m : {1.0, 2.0, 5.0}) {
            const double step = m * magnitude;
            const double count = std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9) + 1;
            if (count <= maxTicks)
                return step;
        }
}

std::vector<double> RoundTicks(double lo, double hi, int maxTicks) {
    std::vector<double> ticks;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return ticks;
    const double step = RoundStep(lo, hi, maxTicks);
    // The first multiple of step at or after lo, with a small tolerance so that a lo which is
    // itself a multiple is not skipped through rounding.
    const double first = std::ceil(lo / step - 1e-9);
    for (int k = 0; k <= maxTicks; ++k) {
        const double v = (first + k) * step;
        if (v > hi + step * 1e-9)
            break;
        // Rounding can leave a tiny value where zero belongs, so it is set to exactly zero.
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

// yMax lands on top and yMin on top + height - 1, as pixel rows grow downwards. With a range of
// -10 to 10, top 0 and height 201, the value 5 lands on row 50. The clamp comes before the
// rounding so that an infinite value still gives a valid int.
int ValueToRow(double value, double yMin, double yMax, int top, int height) {
    if (!(yMax > yMin) || height <= 1)
        return top;
    const double row = top + (yMax - value) / (yMax - yMin) * (height - 1);
    // Far outside the plot only the side matters.
    return static_cast<int>(std::lround(std::clamp(row, top - 2.0, top + height + 1.0)));
}

PlotLayout LayOutPlot(const Waveform* w, QSize size, const PlotOptions& options) {
    return Lay(w, size, options).layout;
}

namespace {

// One picture: the parts under the traces, the traces (straight into an
// image's pixels, or as vectors), and the parts over them.
class Picture {
public:
    // Keeps the pointer to the waveform and a reference to the options, so both must outlive the
    // picture.
    Picture(const Waveform* w, QSize size, const PlotOptions& o)
        : m_w(w), m_size(size), m_o(o), m_g(Lay(w, size, o)), m_rows(w ? w->Rows() : 0) {
        m_x0 = o.x0;
        m_x1 = o.x1;
        // An empty or reversed range, or one with NaN, means the whole run. It is at least one row
        // wide, so Column does not divide by zero.
        if (!(m_x1 > m_x0)) {
            m_x0 = 0.0;
            m_x1 = std::max<double>(static_cast<double>(m_rows), 1.0);
        }
        m_shown = ShownChannels(w, o);
    }

    // Paints what the traces may cover: background, grid, labels and frames. The background fills
    // the whole picture, so this has to come first.
    void Under(QPainter& p) const {
        const PlotLayout& layout = m_g.layout;
        const QRect& plot = layout.plot;
        const QFontMetrics fm(m_g.font);
        const double s = m_g.scale;
        p.setFont(m_g.font);
        p.fillRect(QRect(QPoint(0, 0), m_size), kBackground);

        // The x labels: as many as fit with their own width between them.
        int labelWidth = fm.horizontalAdvance(QStringLiteral("00000000"));
        XTicks x;
        // The number of ticks depends on the label width and the labels on the ticks, so it tries
        // up to three times, widening as needed. A plot of 700 pixels with labels of 56 at scale 1
        // allows 700 / (56 + 24) = 8.
        for (int pass = 0; pass < 3; ++pass) {
            x = m_rows > 0 ? XTicksFor(m_w, m_x0, m_x1,
                                       std::max(plot.width() / (labelWidth + Scaled(24, s)), 2))
                           : XTicks{{}, {}, XAxisFor(m_w, m_x0, m_x1).title, {}};
            int widest = 0;
            for (const std::string& l : x.labels)
                widest = std::max(widest, fm.horizontalAdvance(Q(l)));
            if (widest <= labelWidth)
                break;
            labelWidth = widest;
        }
        for (const Lane& lane : layout.lanes) {
            const std::vector<double> ticks =
                RoundTicks(lane.yMin, lane.yMax, YTickCount(lane.rect, fm, s));
            const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
            p.setPen(kGrid);
            for (const double v : ticks) {
                const int y = Row(lane, v);
                p.drawLine(lane.rect.left(), y, lane.rect.right(), y);
            }
            for (const double r : x.rows) {
                const int c = Column(r);
                p.drawLine(c, lane.rect.top(), c, lane.rect.bottom());
            }
            // The lane's labels in its channel's colour, kept beside it.
            p.setPen(lane.channels.size() == 1 ? Colour(lane.channels[0]) : kText);
            for (const double v : ticks) {
                QRect r(0, Row(lane, v) - fm.height() / 2, plot.left() - Scaled(6, s), fm.height());
                // The label is centred on its grid line, but its middle stays within half a gap of
                // the lane, which keeps it apart from labels of the next lane.
                r.moveTop(std::clamp(r.top(), lane.rect.top() - m_g.gap / 2 - fm.height() / 2,
                                     lane.rect.bottom() + m_g.gap / 2 - fm.height() / 2));
                p.drawText(r, Qt::AlignRight | Qt::AlignVCenter,
                           Q(Label(v / lane.voltsPerUnit, step / lane.voltsPerUnit)));
            }
            const QString name = lane.channels.size() == 1
                                     ? Q(m_w->names[static_cast<std::size_t>(lane.channels[0])] +
                                         " [" + lane.unit + "]")
                                     : Q(lane.unit);
            // Inside the lane in the text's colour, so no pixel of the plot
            // but the trace's has the channel's colour.
            if (lane.channels.size() == 1) {
                p.setPen(kText);
                p.drawText(lane.rect.adjusted(Scaled(4, s), 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                           name);
            }
            p.setPen(kFrame);
            // One less each way, because drawRect with a thin pen puts its right and bottom lines
            // one pixel beyond the rectangle's size.
            p.drawRect(lane.rect.adjusted(0, 0, -1, -1));
        }
        // Never a label cut at an edge of the picture.
        p.setPen(kText);
        const int labelsTop = plot.bottom() + Scaled(4, s);
        for (std::size_t i = 0; i < x.rows.size(); ++i) {
            const QString text = Q(x.labels[i]);
            const int textWidth = fm.horizontalAdvance(text);
            QRect r(Column(x.rows[i]) - textWidth / 2, labelsTop, textWidth, fm.height());
            r.moveLeft(std::clamp(r.left(), 0, std::max(m_size.width() - textWidth, 0)));
            p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, text);
        }
        const QRect titleLine(plot.left(), labelsTop + fm.height() + Scaled(2, s), plot.width(),
                              fm.height());
        p.drawText(titleLine, Qt::AlignRight | Qt::AlignTop, Q(x.title));
        if (!x.offset.empty())
            p.drawText(titleLine, Qt::AlignLeft | Qt::AlignTop, Q(x.offset));
    }

    // Writes pixels as QRgb, so the image must be in a 32-bit format and have no painter active on
    // it; PaintWaveform sees to both.
    void TracesInto(QImage* image) const {
        if (!Drawable())
            return;
        const int width = m_g.layout.plot.width();
        std::vector<MinMax> columns;
        // One minimum and maximum per pixel column for the channels of the waveform, hidden ones
        // included, since Strokes finds a channel's part by its number.
        m_w->Columns(m_x0, m_x1, width, &columns);
        uchar* bits = image->bits();
        const auto stride = static_cast<std::size_t>(image->bytesPerLine());
        const QRect bounds = image->rect();
        const int thick = Scaled(1, m_g.scale);
        for (const int c : m_shown) {
            const Lane& lane = *m_g.layout.LaneOf(c);
            const QRect area = lane.rect.intersected(bounds);
            if (area.isEmpty())
                continue;
            const QRgb colour = Colour(c).rgb();
            Strokes(columns, c, lane, [&](int x, int from, int to) {
                // Thick strokes grow evenly around the line: at 3 pixels, one row above and one
                // below. The limits to area here and on the columns are what keep the writes
                // inside the image's memory.
                from = std::max(from - (thick - 1) / 2, area.top());
                to = std::min(to + thick / 2, area.bottom());
                const int right = std::min(x + thick - 1, area.right());
                for (int y = from; y <= to; ++y)
                    for (int xx = std::max(x, area.left()); xx <= right; ++xx)
                        reinterpret_cast<QRgb*>(bits + static_cast<std::size_t>(y) * stride)[xx] =
                            colour;
            });
        }
    }

    void TracesOnto(QPainter& p) const {
        if (!Drawable())
            return;
        std::vector<MinMax> columns;
        m_w->Columns(m_x0, m_x1, m_g.layout.plot.width(), &columns);
        for (const int c : m_shown) {
            const Lane& lane = *m_g.layout.LaneOf(c);
            QPainterPath path;
            Strokes(columns, c, lane, [&](int x, int from, int to) {
                from = std::max(from, lane.rect.top());
                to = std::min(to, lane.rect.bottom());
                // Half a pixel to the right is the middle of the column. The end is one row
                // further because to is inclusive; with flat caps a stroke of a single row would
                // otherwise have no length and vanish.
                path.moveTo(x + 0.5, from);
                path.lineTo(x + 0.5, to + 1);
            });
            p.save();
            p.setClipRect(lane.rect);
            p.setPen(QPen(Colour(c), m_g.scale, Qt::SolidLine, Qt::FlatCap));
            p.drawPath(path);
            p.restore();
        }
    }

    void Over(QPainter& p) const {
        const PlotLayout& layout = m_g.layout;
        const QFontMetrics fm(m_g.font);
        const double s = m_g.scale;
        p.setFont(m_g.font);
        if (!m_w || m_rows == 0 || m_w->Channels() == 0 || m_shown.empty()) {
            p.setPen(kText);
            p.drawText(layout.plot, Qt::AlignCenter,
                       !m_w ? QString::fromUtf8("収集したデータはまだありません")
                       : m_rows == 0 || m_w->Channels() == 0
                           ? QString::fromUtf8("サンプルがありません")
                           : QStringLiteral("every channel is hidden"));
        }
        // The cursors across every lane, numbered above the plot.
        for (int k = 0; k < 2; ++k) {
            // A cursor outside the view is left out, because Column would clamp it to the edge and
            // show it at a wrong place.
            if (!m_o.cursors[k] || !(*m_o.cursors[k] >= m_x0 && *m_o.cursors[k] <= m_x1))
                continue;
            const int x = Column(*m_o.cursors[k]);
            p.setPen(QPen(kCursor, m_g.scale, k == 0 ? Qt::DashLine : Qt::DashDotLine));
            p.drawLine(x, layout.plot.top(), x, layout.plot.bottom());
            p.drawText(QRect(x - fm.height(), layout.plot.top() - fm.height() - 1, 2 * fm.height(),
                             fm.height()),
                       Qt::AlignCenter, QString::number(k + 1));
        }

        // Title line: the caption on the left, the legend on the right.
        if (!m_w)
            return;
        // Becomes the left edge of the leftmost legend entry, so the caption is shortened to the
        // room that is left.
        int legendLeft = m_size.width();
        for (int c = 0; c < m_w->Channels(); ++c) {
            const QRect& entry = layout.legend[static_cast<std::size_t>(c)];
            if (entry.isNull())
                continue;
            legendLeft = std::min(legendLeft, entry.left());
            const bool shown = m_o.Shown(c);
            const int lineY = entry.top() + fm.height() / 2;
            // A shown channel has a filled swatch, a hidden one only its outline with greyed text.
            const QRect swatch(entry.left(), lineY - Scaled(1, s), Scaled(16, s), Scaled(3, s));
            if (shown)
                p.fillRect(swatch, Colour(c));
            else {
                p.setPen(Colour(c));
                p.drawRect(swatch.adjusted(0, -1, -1, 0));
            }
            p.setPen(shown ? kText : kHiddenText);
            p.drawText(entry.adjusted(Scaled(20, s), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(Q(m_w->names[static_cast<std::size_t>(c)]), Qt::ElideRight,
                                     Scaled(120, s)));
        }
        p.setPen(kText);
        const int room = std::max(legendLeft - Scaled(14, s) - layout.plot.left(), 0);
        p.drawText(QRect(layout.plot.left(), Scaled(4, s), room, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(Q(m_w->caption), Qt::ElideMiddle, room));
    }

private:
    // Checked before the traces are drawn, as they use the waveform without testing it for null.
    bool Drawable() const { return m_w && m_rows > 0 && !m_shown.empty(); }
    QColor Colour(int c) const { return ChannelColour(m_w->names[static_cast<std::size_t>(c)], c); }
    int Row(const Lane& lane, double v) const {
        return ValueToRow(v, lane.yMin, lane.yMax, lane.rect.top(), lane.rect.height());
    }
    // Turns a position in rows into a pixel column: row 250 of a view from 0 to 1000 in a plot 500
    // wide lies 125 pixels from its left. Positions far outside end one pixel beyond the plot.
    int Column(double x) const {
        const QRect& plot = m_g.layout.plot;
        const double at = (x - m_x0) / (m_x1 - m_x0) * plot.width();
        return plot.left() +
               static_cast<int>(std::lround(std::clamp(at, -1.0, plot.width() + 1.0)));
    }

    // Each column from its minimum to its maximum and joined to the column
    // before, so a step or a steep edge stays one line.
    template <class Stroke>
    void Strokes(const std::vector<MinMax>& columns, int c, const Lane& lane, Stroke stroke) const {
        const int width = m_g.layout.plot.width();
        bool joined = false;
        int prevTop = 0, prevBottom = 0;
        for (int i = 0; i < width; ++i) {
            const MinMax& pair =
                columns[static_cast<std::size_t>(c) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(i)];
            // A column without numbers breaks the line, so a gap in the data is not bridged.
            if (pair.Empty()) {
                joined = false;
                continue;
            }
            const int top = Row(lane, pair.max);
            const int bottom = Row(lane, pair.min);
            int from = top, to = bottom;
            // If the column before covered rows 10 to 20 and this one covers 30 to 40, the stroke
            // runs from 20 to 40. The values kept for the next column are this one's own range,
            // not the lengthened stroke, or joins would grow from column to column.
            if (joined) {
                from = std::min(from, prevBottom);
                to = std::max(to, prevTop);
            }
            prevTop = top;
            prevBottom = bottom;
            joined = true;
            if (from <= to)
                stroke(lane.rect.left() + i, from, to);
        }
    }

    const Waveform* m_w;
    QSize m_size;
    // A reference, not a copy: the options passed to the constructor are read again while
    // painting.
    const PlotOptions& m_o;
    Geometry m_g;
    int64_t m_rows;
    double m_x0, m_x1;
    std::vector<int> m_shown;
};

} // namespace

void PaintWaveform(QImage* image, const Waveform* w, const PlotOptions& options) {
    if (image->isNull())
        return;
    // TracesInto writes four bytes per pixel, so other formats are converted first, which replaces
    // the caller's image.
    if (image->format() != QImage::Format_RGB32)
        *image = image->convertToFormat(QImage::Format_RGB32);
    const Picture picture(w, image->size(), options);
    {
        // The inner block ends this painter before the pixels are written directly, and a new one
        // is opened afterwards for the parts on top.
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        picture.Under(painter);
    }
    // Written straight into the image: a dense picture is a million pixels
    // or more, which a painter's lines take several times as long to fill.
    picture.TracesInto(image);
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    picture.Over(painter);
}

void PaintWaveform(QImage* image, const Waveform* w, double x0, double x1) {
    PlotOptions options;
    options.x0 = x0;
    options.x1 = x1;
    PaintWaveform(image, w, options);
}

// For any paint device: the traces go through the painter as paths, so they stay vectors where the
// device keeps them. The painter's font and pen are left changed.
void PaintWaveform(QPainter* painter, QSize size, const Waveform* w, const PlotOptions& options) {
    const Picture picture(w, size, options);
    picture.Under(*painter);
    picture.TracesOnto(*painter);
    picture.Over(*painter);
}
