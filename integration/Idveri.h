#pragma once
// TIDVeri: whether a text is a well-formed 13-digit national identity number: a date of birth
// YYMMDD in the first six digits, digits only, not one repeated digit, no leading zeros, and a
// Luhn (mod 10) check digit in position 13. Each failing check adds its bit to vErrNo once. It
// also checks a text field of a dataset, in the current record or in every record.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/DataSet.h"

namespace qvi {

enum IDErrorBit : int32_t {
  kIDSpecialCharacters = 1,
  kIDTooShort = 2,
  kIDRepeatedCharacter = 4,
  kIDLeadingZeros = 8,
  kIDNoDate = 16,
  kIDCheckDigitInvalid = 32,
  kIDLengthInvalid = 64,
};

inline constexpr const char* kTextIDSpecialCharacters = "ID number contains special characters";
inline constexpr const char* kTextIDTooShort = "ID number smaller than 2 digits";
inline constexpr const char* kTextIDRepeatedCharacter = "ID number consist out of 1 repeated character";
inline constexpr const char* kTextIDLeadingZeros = "ID number starts with zeros";
inline constexpr const char* kTextIDNoDate = "ID number does not start with a date";
inline constexpr const char* kTextIDCheckDigitInvalid = "ID check digit is invalid";
inline constexpr const char* kTextIDLengthInvalid = "ID length is invalid";

inline constexpr const char* kTextDatasetNotActive = "The dataset is not active";

inline constexpr std::size_t kNationalIDLength = 13;

class TIDVeri;
// (sender, the validated value, vErrNo, the message of the last failing check).
using TOnInvalidID =
    std::function<void(TIDVeri* sender, const std::string& invID, int32_t IdErr, const std::string& ErrorMessage)>;

class TIDVeri {
 public:
  // Checks a text; the event carries the message of the last failing check.
  void ValidateIDString(const std::string& text);
  // The same checks on a field's text value, the length check last; the event's message is empty.
  void ValidateIDStringField(const std::string& value);
  void ValidateIDStringField(const platform::TField& field) { ValidateIDStringField(field.AsString()); }
  // Checks vID in every record of its dataset, raising OnInvalidID for each invalid one, and
  // comes back to the record it was on. A dataset that is not open is not read: the operator is
  // told "The dataset is not active".
  void ValidateTable();
  // The Luhn check of a 13-character text; false when one of the first twelve is not a digit.
  static bool CheckDigit(const std::string& text);

  bool vIDOk() const { return idOk_; }
  int32_t vErrNo() const { return errNo_; }

  // The field that vValidate and vCheckTable check; none by default, and then they do nothing.
  platform::TField* vID() const { return id_; }
  void setvID(platform::TField* field) { id_ = field; }
  // Writing true checks vID in the current record; false does nothing.
  void setvValidate(bool value);
  // Writing true checks vID in every record (ValidateTable); false does nothing.
  void setvCheckTable(bool value);

  TOnInvalidID OnInvalidID;

 private:
  bool idOk_ = true;
  int32_t errNo_ = 0;
  platform::TField* id_ = nullptr;
};

}  // namespace qvi
