#include "integration/Idveri.h"

#include <algorithm>

#include "host_protocol/Generalfunctions.h"
#include "platform/MessageBoxes.h"

namespace qvi {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}

// A part of the text read as a decimal number; false when it is none (also when it is missing).
bool NumberAt(const std::string& text, std::size_t from, int32_t& value) {
  if (from >= text.size()) return false;
  return relay::TryStrToInt(std::string_view(text).substr(from, 2), value);
}

// The checks each adding their bit, with the text of the last one that failed.
class Checks {
 public:
  explicit Checks(const std::string& text) : text_(text) {}

  void Length() {
    if (text_.size() != kNationalIDLength)
      Fail(kIDLengthInvalid, kTextIDLengthInvalid);
    else if (!TIDVeri::CheckDigit(text_))
      Fail(kIDCheckDigitInvalid, kTextIDCheckDigitInvalid);
  }
  // Only the first character that is not a digit counts.
  void Digits() {
    if (std::any_of(text_.begin(), text_.end(), [](char c) { return !IsDigit(c); }))
      Fail(kIDSpecialCharacters, kTextIDSpecialCharacters);
  }
  void AtLeastTwo() {
    if (text_.size() < 2) Fail(kIDTooShort, kTextIDTooShort);
  }
  // The last character is left out of the comparison, so one or two characters always fail.
  void NotOneRepeated() {
    bool differs = false;
    for (std::size_t i = 1; i + 1 < text_.size(); ++i) differs = differs || text_[i] != text_[i - 1];
    if (!differs) Fail(kIDRepeatedCharacter, kTextIDRepeatedCharacter);
  }
  void NoLeadingZeros() {
    if (text_.size() >= 4 && text_.compare(0, 4, "0000") == 0) Fail(kIDLeadingZeros, kTextIDLeadingZeros);
  }
  // YYMMDD, the year read as the calendar year YY; year 00 counts as 76, a leap year.
  void StartsWithDate() {
    int32_t year = 0, month = 0, day = 0;
    const bool numbers = NumberAt(text_, 0, year) && NumberAt(text_, 2, month) && NumberAt(text_, 4, day);
    if (year == 0) year = 76;
    const bool valid = numbers && year > 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
    if (!valid) Fail(kIDNoDate, kTextIDNoDate);
  }

  int32_t Errors() const { return errors_; }
  const std::string& Message() const { return message_; }

 private:
  void Fail(int32_t bit, const char* message) {
    errors_ += bit;
    message_ = message;
  }

  const std::string& text_;
  int32_t errors_ = 0;
  std::string message_;
};

}  // namespace

bool TIDVeri::CheckDigit(const std::string& text) {
  if (text.size() != kNationalIDLength) return false;
  int sumOdd = 0;
  int sumEven = 0;
  for (std::size_t i = 0; i + 1 < kNationalIDLength; ++i) {
    if (!IsDigit(text[i])) return false;
    const int digit = text[i] - '0';
    if (i % 2 == 0) {
      sumOdd += digit;
    } else {
      const int doubled = 2 * digit;
      sumEven += doubled >= 10 ? 1 + (doubled - 10) : doubled;
    }
  }
  const int total = sumOdd + sumEven;
  const int check = total % 10 == 0 ? 0 : 10 - total % 10;
  return text.back() == static_cast<char>('0' + check);
}

void TIDVeri::ValidateIDString(const std::string& text) {
  idOk_ = true;
  errNo_ = 0;
  if (text.empty() || text == "0") {
    idOk_ = false;
    return;
  }
  Checks checks(text);
  checks.Length();
  checks.Digits();
  checks.AtLeastTwo();
  checks.NotOneRepeated();
  checks.NoLeadingZeros();
  checks.StartsWithDate();
  errNo_ = checks.Errors();
  idOk_ = errNo_ == 0;
  if (!idOk_ && OnInvalidID) OnInvalidID(this, text, errNo_, checks.Message());
}

void TIDVeri::ValidateIDStringField(const std::string& value) {
  idOk_ = true;
  errNo_ = 0;
  if (value.empty() || value == "0") {
    idOk_ = false;
    return;
  }
  Checks checks(value);
  checks.Digits();
  checks.AtLeastTwo();
  checks.NotOneRepeated();
  checks.NoLeadingZeros();
  checks.StartsWithDate();
  checks.Length();
  errNo_ = checks.Errors();
  idOk_ = errNo_ == 0;
  if (!idOk_ && OnInvalidID) OnInvalidID(this, value, errNo_, std::string());
}

void TIDVeri::ValidateTable() {
  if (id_ == nullptr) return;
  platform::TDataSet& records = *id_->DataSet();
  if (!records.Active()) {
    platform::ShowModalBox("QVIntegrationDLL", QMessageBox::NoIcon, "ShowMessage", kTextDatasetNotActive,
                           QMessageBox::Ok);
    return;
  }
  const int32_t wasOn = records.RecNo();
  for (records.First(); !records.Eof(); records.Next()) ValidateIDStringField(*id_);
  records.SetRecNo(wasOn);
}

void TIDVeri::setvValidate(bool value) {
  if (value && id_ != nullptr) ValidateIDStringField(*id_);
}

void TIDVeri::setvCheckTable(bool value) {
  if (value) ValidateTable();
}

}  // namespace qvi
