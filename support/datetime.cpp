#include "datetime.h"

namespace tarvelo {

TDateTime TDateTime::FromQDateTime(const QDateTime&) { return TDateTime(); }
QDateTime TDateTime::ToQDateTime() const { return QDateTime(); }
FormatSettings FormatSettings::Current() { return FormatSettings(); }
QString DateTimeToStr(TDateTime, const FormatSettings&) { return QString(); }
QString DurationText(TDateTime) { return QString(); }

} // namespace tarvelo
