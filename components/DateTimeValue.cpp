#include "components/DateTimeValue.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <chrono>
#include <cmath>

namespace components {

namespace {

using namespace std::chrono;

constexpr long long kMillisecondsPerDay = 86'400'000;
constexpr sys_days kDayZero = sys_days{year{1899} / December / 30};

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& Parts) {
  const sys_days date{year{Parts.Year} / month{static_cast<unsigned>(Parts.Month)} /
                      day{static_cast<unsigned>(Parts.Day)}};
  const long long timeOfDay = ((Parts.Hour * 60LL + Parts.Minute) * 60 + Parts.Second) * 1000 + Parts.Millisecond;
  return static_cast<double>((date - kDayZero).count()) + static_cast<double>(timeOfDay) / kMillisecondsPerDay;
}

DateTimeParts DecodeDateTime(TDateTime Value) {
  const long long total = std::llround(Value * kMillisecondsPerDay);
  long long days = total / kMillisecondsPerDay;
  long long timeOfDay = total % kMillisecondsPerDay;
  if (timeOfDay < 0) {
    timeOfDay += kMillisecondsPerDay;
    --days;
  }
  const year_month_day date{kDayZero + sys_days::duration{days}};
  DateTimeParts parts;
  parts.Year = static_cast<int>(date.year());
  parts.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  parts.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.Millisecond = static_cast<int>(timeOfDay % 1000);
  parts.Second = static_cast<int>(timeOfDay / 1000 % 60);
  parts.Minute = static_cast<int>(timeOfDay / 60'000 % 60);
  parts.Hour = static_cast<int>(timeOfDay / 3'600'000);
  return parts;
}

std::string DateTimeToStr(TDateTime Value) {
  const DateTimeParts parts = DecodeDateTime(Value);
  const QString time = QTime(parts.Hour, parts.Minute, parts.Second).toString(u"HH:mm:ss");
  if (Value < 1) return time.toLocal8Bit().toStdString();
  const QString date = QLocale::system().toString(QDate(parts.Year, parts.Month, parts.Day), QLocale::ShortFormat);
  const bool hasTime = parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Millisecond != 0;
  return (hasTime ? date + u' ' + time : date).toLocal8Bit().toStdString();
}

}  // namespace components
