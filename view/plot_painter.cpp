#include "view/plot_painter.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFontPixels = 12;
const QColor kBackground(255, 255, 255);
const QColor kGrid(228, 228, 228);
const QColor kFrame(128, 128, 128);
const QColor kText(32, 32, 32);

QFont PlotFont() {
    QFont font;
    font.setPixelSize(kFontPixels);
    return font;
}

struct Margins {
    int left, top, right, bottom;
};

Margins MarginsFor(const QFontMetrics& fm) {
    return {fm.horizontalAdvance(QStringLiteral("-00000.00")) + 12, fm.height() + 14, 16,
            2 * fm.height() + 12};
}

int Decimals(double step) {
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

QString Label(double v, double step) {
    if (std::fabs(v) < step * 1e-6)
        v = 0.0; // no "-0"
    return QString::number(v, 'f', Decimals(step));
}

} // namespace

XAxis XAxisFor(const Waveform* w, double x0, double x1) {
    if (!w || !(w->secondsPerRow > 0.0))
        return {1.0, 0.0, w ? w->rowUnit : "sample"};
    const double seconds = std::max(std::fabs(x0), std::fabs(x1)) * w->secondsPerRow;
    static const struct {
        double unit;
        const char* name;
    } units[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "µs"}, {1e-9, "ns"}};
    for (const auto& u : units)
        if (seconds >= u.unit || u.unit == 1e-9)
            return {u.unit / w->secondsPerRow, u.unit, std::string("time [") + u.name + "]"};
    return {1.0, 0.0, ""};
}

QColor ChannelColour(const std::string& name, int position) {
    static const QColor colours[] = {QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00),
                                     QColor(0x00, 0x9E, 0x73), QColor(0xD5, 0x5E, 0x00),
                                     QColor(0x56, 0xB4, 0xE9), QColor(0xCC, 0x79, 0xA7),
                                     QColor(0x00, 0x00, 0x00), QColor(0xF0, 0xE4, 0x42)};
    constexpr int count = static_cast<int>(std::size(colours));
    int index = position;
    if (name.size() >= 3 && name.size() <= 5 && name.starts_with("CH") &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        index = std::stoi(name.substr(2));
    return colours[((index % count) + count) % count];
}

double RoundStep(double lo, double hi, int maxTicks) {
    if (!(hi > lo) || !std::isfinite(hi - lo))
        return 1.0;
    maxTicks = std::max(maxTicks, 1);
    // From a tenth of the even share upwards, the first step of 1, 2 or 5
    // whose multiples within the range are few enough.
    double magnitude = std::pow(10.0, std::floor(std::log10((hi - lo) / maxTicks)) - 1);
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
    const double first = std::ceil(lo / step - 1e-9);
    for (int k = 0; k <= maxTicks; ++k) {
        const double v = (first + k) * step;
        if (v > hi + step * 1e-9)
            break;
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

int ValueToRow(double value, double yMin, double yMax, int top, int height) {
    if (!(yMax > yMin) || height <= 1)
        return top;
    const double row = top + (yMax - value) / (yMax - yMin) * (height - 1);
    // Far outside the plot only the side matters.
    return static_cast<int>(std::lround(std::clamp(row, top - 2.0, top + height + 1.0)));
}

PlotLayout LayOutPlot(const Waveform* w, QSize size) {
    const QFontMetrics fm(PlotFont());
    const Margins m = MarginsFor(fm);
    PlotLayout layout{QRect(m.left, m.top, std::max(size.width() - m.left - m.right, 10),
                            std::max(size.height() - m.top - m.bottom, 10)),
                      -10.0, 10.0};
    MinMax all;
    if (w)
        for (int c = 0; c < w->Channels(); ++c)
            all.Add(w->envelope.Extent(c));
    if (all.Empty())
        return layout;
    // An infinity has no place on an axis: the board's range stands in.
    double lo = std::isfinite(all.min) ? all.min : std::min(-10.0, static_cast<double>(all.max));
    double hi = std::isfinite(all.max) ? all.max : std::max(10.0, lo);
    if (!std::isfinite(lo))
        lo = -10.0;
    if (!(hi > lo)) {
        const double pad = std::max(1.0, std::fabs(lo) * 0.01);
        lo -= pad;
        hi += pad;
    }
    const double pad = (hi - lo) * 0.05;
    layout.yMin = lo - pad;
    layout.yMax = hi + pad;
    return layout;
}

void PaintWaveform(QImage* image, const Waveform* w, double x0, double x1) {
    if (image->isNull())
        return;
    if (image->format() != QImage::Format_RGB32)
        *image = image->convertToFormat(QImage::Format_RGB32);
    const QSize size = image->size();
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(PlotFont());
    const QFontMetrics fm(painter.font());
    painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
    const PlotLayout layout = LayOutPlot(w, size);
    const QRect& plot = layout.plot;
    const int64_t rows = w ? w->Rows() : 0;
    if (!(x1 > x0)) {
        x0 = 0.0;
        x1 = std::max<double>(static_cast<double>(rows), 1.0);
    }
    auto columnOf = [&](double x) {
        return plot.left() + static_cast<int>(std::lround((x - x0) / (x1 - x0) * plot.width()));
    };

    // Grid and tick labels.
    const std::vector<double> yTicks =
        RoundTicks(layout.yMin, layout.yMax, std::max(plot.height() / (2 * fm.height() + 8), 2));
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1.0;
    const XAxis axis = XAxisFor(w, x0, x1);
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00000000"));
    const double u0 = x0 / axis.rowsPerUnit, u1 = x1 / axis.rowsPerUnit;
    double xStep = RoundStep(u0, u1, std::max(plot.width() / (labelWidth + 24), 2));
    if (axis.secondsPerUnit == 0.0)
        xStep = std::max(xStep, 1.0); // rows come whole
    std::vector<double> xTicks;       // none on an empty plot
    for (double k = std::ceil(u0 / xStep - 1e-9);
         rows > 0 && k * xStep <= u1 + xStep * 1e-9 && xTicks.size() < 200; ++k)
        xTicks.push_back(k * xStep);

    painter.setPen(kGrid);
    for (const double v : yTicks) {
        const int y = ValueToRow(v, layout.yMin, layout.yMax, plot.top(), plot.height());
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    for (const double u : xTicks) {
        const int x = columnOf(u * axis.rowsPerUnit);
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
    painter.setPen(kText);
    for (const double v : yTicks) {
        const int y = ValueToRow(v, layout.yMin, layout.yMax, plot.top(), plot.height());
        painter.drawText(QRect(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, Label(v, yStep));
    }
    for (const double u : xTicks) {
        const int x = columnOf(u * axis.rowsPerUnit);
        painter.drawText(QRect(x - labelWidth, plot.bottom() + 4, 2 * labelWidth, fm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, Label(u, xStep));
    }
    painter.drawText(QRect(0, 4, plot.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(w ? w->valueUnit : std::string("V")));
    painter.drawText(QRect(plot.left(), plot.bottom() + 6 + fm.height(), plot.width(), fm.height()),
                     Qt::AlignRight | Qt::AlignTop, QString::fromStdString(axis.title));

    painter.setPen(kFrame);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // The traces, each column from its minimum to its maximum and joined to
    // the column before, so a step or a steep edge stays one line. Written
    // straight into the image: a dense picture is a million pixels or more,
    // which a painter's lines take several times as long to fill.
    painter.end();
    if (w && rows > 0 && w->Channels() > 0) {
        std::vector<MinMax> columns;
        w->Columns(x0, x1, plot.width(), &columns);
        uchar* bits = image->bits();
        const auto stride = static_cast<std::size_t>(image->bytesPerLine());
        for (int c = 0; c < w->Channels(); ++c) {
            const QRgb colour = ChannelColour(w->names[static_cast<std::size_t>(c)], c).rgb();
            bool joined = false;
            int prevTop = 0, prevBottom = 0;
            for (int i = 0; i < plot.width(); ++i) {
                const MinMax& pair =
                    columns[static_cast<std::size_t>(c) * static_cast<std::size_t>(plot.width()) +
                            static_cast<std::size_t>(i)];
                if (pair.Empty()) {
                    joined = false;
                    continue;
                }
                const int top =
                    ValueToRow(pair.max, layout.yMin, layout.yMax, plot.top(), plot.height());
                const int bottom =
                    ValueToRow(pair.min, layout.yMin, layout.yMax, plot.top(), plot.height());
                int from = top, to = bottom;
                if (joined) {
                    from = std::min(from, prevBottom);
                    to = std::max(to, prevTop);
                }
                prevTop = top;
                prevBottom = bottom;
                joined = true;
                from = std::max(from, plot.top());
                to = std::min(to, plot.bottom());
                const auto x = static_cast<std::size_t>(plot.left() + i);
                for (int y = from; y <= to; ++y)
                    reinterpret_cast<QRgb*>(bits + static_cast<std::size_t>(y) * stride)[x] =
                        colour;
            }
        }
    }
    painter.begin(image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(PlotFont());
    if (!w || rows == 0 || w->Channels() == 0) {
        painter.setPen(kText);
        painter.drawText(plot, Qt::AlignCenter,
                         w ? QString::fromUtf8("サンプルがありません")
                           : QString::fromUtf8("収集したデータはまだありません"));
    }

    // Title line: the caption on the left, the legend on the right.
    int legendLeft = size.width() - 8;
    const int lineY = 4 + fm.height() / 2;
    if (w) {
        for (int c = w->Channels() - 1; c >= 0; --c) {
            const std::string& name = w->names[static_cast<std::size_t>(c)];
            const QString text = fm.elidedText(QString::fromStdString(name), Qt::ElideRight, 120);
            const int textWidth = fm.horizontalAdvance(text);
            legendLeft -= textWidth;
            painter.setPen(kText);
            painter.drawText(QRect(legendLeft, 4, textWidth, fm.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
            legendLeft -= 20;
            painter.fillRect(QRect(legendLeft, lineY - 1, 16, 3), ChannelColour(name, c));
            legendLeft -= 14;
        }
        painter.setPen(kText);
        const int room = std::max(legendLeft - plot.left(), 0);
        painter.drawText(QRect(plot.left(), 4, room, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(QString::fromStdString(w->caption), Qt::ElideMiddle, room));
    }
}
