// The group box control. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_GROUP_BOX_H
#define VELLOBRIN_FRAMEWORK_GROUP_BOX_H

#include <QGroupBox>

// A group box whose caption sits on its etched frame: the frame's top line
// runs through the middle of the caption, which is set in a little from the
// left and breaks the line behind it. Qt's own styles put the caption above
// the frame instead.
class AfxGroupBox : public QGroupBox {
public:
    AfxGroupBox(const QString& title, QWidget* parent);

    // Where the frame's top line runs, and the caption's place on it.
    int FrameTop() const;
    QRect CaptionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#endif
