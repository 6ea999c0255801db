// A SELECT opened as a dataset on an agent database: its columns read as text, its parameters,
// and the cursor's moves forward, back and to a record number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/FirebirdClient.h"
#include "components/tests/agentdb_test_support.h"

namespace {

using components::EIBError;
using components::TIBQuery;
using ::testing::ElementsAre;

class AgentDBQuery : public ::testing::Test {
 protected:
  // Every record from the current one to the end, the named column of each.
  std::vector<std::string> Rest(const std::string& Column) {
    std::vector<std::string> values;
    for (; !Query.Eof(); Query.Next()) values.push_back(Query.FieldByName(Column).AsString());
    return values;
  }

  agentdb_test::TOpenAgentDatabase Agent;
  const std::string& File = Agent.File;
  TIBQuery& Query = Agent.Query;
};

TEST_F(AgentDBQuery, ColumnsOfEachKindReadAsText) {
  Query.SQL = {"select cast( 12.5 as numeric(9,2) ) as Amount, cast( -0.05 as numeric(15,3) ) as Small,",
               "cast( 7 as smallint ) as Few, cast( 2.5 as double precision ) as Ratio,",
               "cast( '2003-03-01 10:20:30' as timestamp ) as Stamp, cast( '2003-03-01' as date ) as Dated,",
               "cast( '10:20:30' as time ) as Clock, true as Yes, cast( 'ab' as char(4) ) as Padded,",
               "cast( null as varchar(10) ) as Nothing, 'x' || 'y' as Joined from RDB$DATABASE"};
  Query.Open();
  ASSERT_TRUE(Query.Active());
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"AMOUNT", "12.50"},
      {"SMALL", "-0.050"},
      {"FEW", "7"},
      {"RATIO", "2.5"},
      {"STAMP", "2003-03-01 10:20:30"},
      {"DATED", "2003-03-01"},
      {"CLOCK", "10:20:30"},
      {"YES", "True"},
      {"PADDED", "ab  "},
      {"NOTHING", ""},
      {"JOINED", "xy"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(Query.FieldByName(name).AsString(), text) << name;
  EXPECT_TRUE(Query.FieldByName("nothing").IsNull()) << "names are found in any case";
  EXPECT_FALSE(Query.FieldByName("PADDED").IsNull());
  EXPECT_EQ(Query.FindField("ELSEWHERE"), nullptr);
  EXPECT_THROW(Query.FieldByName("ELSEWHERE"), std::out_of_range);
}

TEST_F(AgentDBQuery, ParametersAreValuesAndTheCursorMovesBothWays) {
  Query.SQL = {"select Gender, Description from tblLOOKUPGender where Gender >= ? order by Gender"};
  Query.Params = {"1"};
  Query.Open();
  const std::vector<std::string> all = Rest("GENDER");
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), "1");
  EXPECT_TRUE(Query.Eof());
  EXPECT_EQ(Query.RecNo(), static_cast<std::int32_t>(all.size())) << "the cursor stays on the last record";
  Query.Prior();
  EXPECT_FALSE(Query.Eof()) << "a move back leaves the end";
  EXPECT_EQ(Query.RecNo(), static_cast<std::int32_t>(all.size()) - 1);
  Query.Next();
  EXPECT_FALSE(Query.Eof());
  EXPECT_EQ(Query.FieldByName("GENDER").AsString(), all.back());

  Query.First();
  EXPECT_EQ(Query.RecNo(), 1);
  Query.Prior();
  EXPECT_EQ(Query.RecNo(), 1);
  Query.SetRecNo(2);
  EXPECT_EQ(Query.FieldByName("GENDER").AsString(), all[1]);
  Query.Prior();
  EXPECT_EQ(Query.FieldByName("GENDER").AsString(), all[0]);
  Query.SetRecNo(1000);
  EXPECT_EQ(Query.RecNo(), static_cast<std::int32_t>(all.size()));
  EXPECT_FALSE(Query.Eof());

  platform::TField& held = Query.FieldByName("GENDER");
  Query.Close();
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(Query.RecNo(), 0);
  EXPECT_EQ(Query.FindField("GENDER"), nullptr);
  EXPECT_TRUE(held.IsNull()) << "a field held across closing reads as null";
  EXPECT_EQ(held.AsString(), "");

  Query.SQL = {"select Description, Gender from tblLOOKUPGender order by Gender desc"};
  Query.Params.clear();
  Query.Open();
  EXPECT_EQ(&Query.FieldByName("GENDER"), &held) << "opened again, the same field on its column";
  EXPECT_EQ(held.AsString(), all.back());
}

TEST_F(AgentDBQuery, ARecordSetIsReadByRecordNumberBeforeItIsFetchedWhole) {
  for (int i = 0; i < 5; ++i)
    agentdb_test::Execute(File,
                          "Insert into tblRequest ( Reference, UserReference, RequestType, Gender, PopulationGroup, "
                          "Age, Priority, StorageSerial, DeviceSerial, RequestStatus, MinutiaCount, DataType, "
                          "AuditCount, EncryptionValue ) Values( 0, 1000, 1, 1, 4, 30, 2, 5, 6, 3, 0, 3, 0, 0 )");
  Query.SQL = {"select Reference from tblRequest order by Reference"};
  Query.Open();
  Query.SetRecNo(4);
  EXPECT_EQ(Query.FieldByName("REFERENCE").AsString(), "1003");
  EXPECT_THAT(Rest("REFERENCE"), ElementsAre("1003", "1004", "1005"));
}

TEST_F(AgentDBQuery, StatementsWithoutRecordsOrWithUnreadColumnsAreRefused) {
  Query.SQL = {"update tblLOOKUPGender set Description = Description"};
  EXPECT_THROW(Query.Open(), EIBError);
  EXPECT_FALSE(Query.Active());
  Query.SQL = {"select Minutia from tblUserMinutia"};
  EXPECT_THROW(Query.Open(), EIBError);
  EXPECT_FALSE(Query.Active());
  Query.SQL = {"select Gender from tblLOOKUPGender where Gender = ?"};
  Query.Params = {};
  EXPECT_THROW(Query.Open(), EIBError) << "a parameter the statement takes is missing";
}

}  // namespace
