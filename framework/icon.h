// What an icon handle points to. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_ICON_H
#define VELLOBRIN_FRAMEWORK_ICON_H

#include <QIcon>

struct AfxIcon {
    QIcon icon;
};

#endif
