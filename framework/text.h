// UTF-8 std::string to Qt's strings and back: the one place text crosses the
// Qt boundary. Private to framework/.
#ifndef VELLOBRIN_FRAMEWORK_TEXT_H
#define VELLOBRIN_FRAMEWORK_TEXT_H

#include <QString>

#include <string>

QString AfxToQString(const std::string& text);
std::string AfxFromQString(const QString& text);

#endif
