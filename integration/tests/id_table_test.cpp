// The national ID number check over a dataset of the agent database: the field of the current
// record, every record of the table with the return to the record it was on, and a dataset that
// is not open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <tuple>

#include "components/FirebirdClient.h"
#include "components/tests/agentdb_test_support.h"
#include "integration/Idveri.h"
#include "testing/ScriptedOperator.h"

namespace {

using components::TIBQuery;
using qvi::TIDVeri;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TEvent = std::tuple<std::string, int32_t, std::string>;

class NationalIDTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Check.OnInvalidID = [this](TIDVeri* sender, const std::string& id, int32_t errors, const std::string& message) {
      EXPECT_EQ(sender, &Check);
      Events.emplace_back(id, errors, message);
    };
  }

  // A captured request of the applicant with this identifier (the trigger numbers it); "<null>"
  // writes none.
  void AddRequest(const std::string& Identifier) {
    const std::string value = Identifier == "<null>" ? "NULL" : "'" + Identifier + "'";
    agentdb_test::Execute(File,
                          "Insert into tblRequest ( Reference, UserReference, RequestType, CaptureIdentifier, Gender, "
                          "PopulationGroup, Age, Priority, StorageSerial, DeviceSerial, RequestStatus, MinutiaCount, "
                          "DataType, AuditCount, EncryptionValue ) Values( 0, 1000, 1, " +
                              value + ", 1, 4, 30, 2, 5, 6, 3, 0, 3, 0, 0 )");
  }

  // Opens the requests in the order they were made, with vID on their identifier.
  void OpenRequests(const std::string& Where = "") {
    Query.SQL = {"select Reference, CaptureIdentifier from tblRequest " + Where + " order by Reference"};
    Query.Open();
    Check.setvID(&Query.FieldByName("CaptureIdentifier"));
  }

  agentdb_test::TOpenAgentDatabase Agent{{AGENTDB_TEMPLATE_FOLDER}};
  const std::string& File = Agent.File;
  TIBQuery& Query = Agent.Query;
  TIDVeri Check;
  std::vector<TEvent> Events;
};

TEST_F(NationalIDTable, CheckTableRaisesForEachInvalidRecordAndComesBackToTheRecordItWasOn) {
  // After the seed request of the new database, whose identifier is "0".
  for (const char* id : {"8001015009087", "800101500908", "<null>", "12", "8001015009087"}) AddRequest(id);
  OpenRequests();
  Query.SetRecNo(3);
  ASSERT_EQ(Check.vID()->AsString(), "800101500908");

  Check.setvCheckTable(true);
  // "0" and the null identifier are invalid without an event; the field variant's message is empty.
  EXPECT_THAT(Events,
              ElementsAre(TEvent{"800101500908", qvi::kIDLengthInvalid, ""},
                          TEvent{"12", qvi::kIDLengthInvalid + qvi::kIDRepeatedCharacter + qvi::kIDNoDate, ""}));
  EXPECT_TRUE(Check.vIDOk()) << "the last record is valid";
  EXPECT_EQ(Query.RecNo(), 3);
  EXPECT_FALSE(Query.Eof());
  EXPECT_EQ(Query.FieldByName("REFERENCE").AsString(), "1002");
  EXPECT_EQ(Check.vID()->AsString(), "800101500908");

  Events.clear();
  Check.setvCheckTable(false);
  EXPECT_THAT(Events, IsEmpty());
}

TEST_F(NationalIDTable, ValidateChecksTheCurrentRecordOnly) {
  for (const char* id : {"8001015009087", "12", "0000000000000"}) AddRequest(id);
  OpenRequests();
  Query.SetRecNo(3);
  Check.setvValidate(true);
  EXPECT_THAT(Events,
              ElementsAre(TEvent{"12", qvi::kIDLengthInvalid + qvi::kIDRepeatedCharacter + qvi::kIDNoDate, ""}));
  EXPECT_EQ(Query.RecNo(), 3);

  Query.Next();
  Check.setvValidate(false);
  EXPECT_EQ(Events.size(), 1u) << "writing false checks nothing";
  Check.setvValidate(true);
  EXPECT_EQ(Events.back(),
            (TEvent{"0000000000000", qvi::kIDRepeatedCharacter + qvi::kIDLeadingZeros + qvi::kIDNoDate, ""}));

  Query.Prior();
  Query.Prior();
  Check.setvValidate(true);
  EXPECT_EQ(Events.size(), 2u);
  EXPECT_TRUE(Check.vIDOk());
}

TEST_F(NationalIDTable, EmptyDatasetChecksNothingAndWithoutAFieldNothingHappens) {
  OpenRequests("where Reference < 0");
  EXPECT_TRUE(Query.Eof());
  EXPECT_EQ(Query.RecNo(), 0);
  Check.setvCheckTable(true);
  EXPECT_THAT(Events, IsEmpty());
  EXPECT_TRUE(Check.vIDOk());

  TIDVeri unbound;
  unbound.setvValidate(true);
  unbound.setvCheckTable(true);
  EXPECT_TRUE(unbound.vIDOk());
  EXPECT_EQ(unbound.vErrNo(), 0);
}

TEST_F(NationalIDTable, DatasetNotActiveIsToldAndNothingIsChecked) {
  AddRequest("12");
  OpenRequests();
  Query.Close();

  qvtesting::ScriptedOperator person;
  QString told;
  person.ExpectModal("ShowMessage", [&](QWidget* box) {
    told = person.Text(box, "qt_msgbox_label");
    person.Click(box, "btnOK");
  });
  Check.setvCheckTable(true);
  EXPECT_EQ(told, "The dataset is not active");
  EXPECT_THAT(Events, IsEmpty());
  EXPECT_TRUE(Check.vIDOk());
  EXPECT_THAT(person.UnexpectedModals(), IsEmpty());
}

}  // namespace
