/*
 * Paints a group box as two offset rectangles, dark then light, and lays the caption over their
 * top line; both share FrameTop, half the font's height.
 */
#include "framework/group_box.h"

#include <QFontMetrics>
#include <QPainter>

AfxGroupBox::AfxGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
}

int AfxGroupBox::FrameTop() const {
    return QFontMetrics(font()).height() / 2;
}

QRect AfxGroupBox::CaptionRect() const {
    const QFontMetrics fm(font());
    const int pad = 2;
    return QRect(fm.averageCharWidth(), 0, fm.horizontalAdvance(title()) + 2 * pad, fm.height());
}

void AfxGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int top = FrameTop();
    // At width 100, w is 98: the dark outline covers columns 0 to 98, the light one 1 to 99, just
    // inside the widget.
    const int w = width() - 2, h = height() - top - 2;
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(0, top, w, h);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(1, top + 1, w, h);
    if (title().isEmpty())
        return;
    const QRect caption = CaptionRect();
    p.fillRect(caption, palette().window());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter, title());
}
