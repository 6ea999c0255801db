#pragma once
// A valid applicant record and its values, for the tests of the record rules and of the packages
// built from them.

#include <cstdint>
#include <string>
#include <vector>

#include "host_protocol/WireBytes.h"
#include "integration/ApplicantRecord.h"

namespace qvi::testsupport {

struct Applicant {
  std::vector<uint8_t> record = std::vector<uint8_t>(ApplicantRecord::Size, 0);
  ApplicantArguments arguments;

  Applicant() {
    Set(ApplicantRecord::IDNumber, "8001015009087");
    Set(ApplicantRecord::FirstNames, "Thandi Anne-Marie");
    Set(ApplicantRecord::Surname, "Dlamini");
    Set(ApplicantRecord::CountryOfBirth, "South Africa");
    Set(ApplicantRecord::DateOfBirth, "19800101");
    Set(ApplicantRecord::ContactNumber, "0821234567");
    Set(ApplicantRecord::Address1, "12 Long Street");
    Set(ApplicantRecord::Address2, "Cape Town");
    Set(ApplicantRecord::FingerprintsTakenAt, "Central");
    Set(ApplicantRecord::ReasonForEnquiry1, "Employment check");
    Set(ApplicantRecord::BarcodeNumber, "BC-0042");
    Set(ApplicantRecord::ReceiptNumber, "RC-7");
    arguments.IntegratorKey = 77;
    arguments.IdentifierType = 0;
    arguments.Gender = 1;
    arguments.PopulationGroup = 1;
    arguments.SearchType = 130;
  }
  // The field holds the text, zero-filled, without terminator when the text fills it.
  void Set(RecordField field, const std::string& text) {
    relay::WireWriter(record).Text(field.offset, field.width, text);
  }
  void SetBytes(RecordField field, const std::string& bytes) {
    for (std::size_t i = 0; i < field.width; ++i) record[field.offset + i] = i < bytes.size() ? bytes[i] : 0;
  }
};

}  // namespace qvi::testsupport
