/*
 * Text converts by byte length, so an embedded NUL survives both ways.
 */
#include "framework/text.h"

QString AfxToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string AfxFromQString(const QString& text) {
    return text.toUtf8().toStdString();
}
