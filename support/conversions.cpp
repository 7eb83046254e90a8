#include "conversions.h"

#include "exception.h"

namespace tarvelo {

int32_t StrToInt(const QString& text) {
    throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
}

double StrToFloat(const QString& text, QChar) {
    throw EConvertError(("'" + text + "' is not a valid floating point value").toStdString());
}

} // namespace tarvelo
