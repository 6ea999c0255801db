// The agent database's schema and seed rows, read back from the engine's system tables of real
// database files.
#include "components/Agentdbcreation.h"
#include "components/tests/agentdb_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using components::TAgentDBCreation;
using namespace agentdb_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> Column(const TRows& Rows, std::size_t Index = 0) {
  std::vector<std::string> values;
  for (const auto& row : Rows) values.push_back(row.at(Index));
  return values;
}

std::string Joined(const std::vector<std::string>& Row) {
  std::string text;
  for (const auto& value : Row) text += (text.empty() ? "" : "|") + value;
  return text;
}

int Count(const std::string& File, const std::string& Table) {
  return std::stoi(Select(File, "select count(*) from " + Table).at(0).at(0));
}

// Each column as NAME:TYPE, "!" for NOT NULL; S smallint, I integer, D double precision,
// Vn varchar(n), Cn char(n), B blob.
std::map<std::string, std::string> TableColumns(const std::string& File) {
  const TRows rows = Select(File,
                            "select trim(r.rdb$relation_name), trim(rf.rdb$field_name), f.rdb$field_type, "
                            "f.rdb$character_length, coalesce(rf.rdb$null_flag, 0) "
                            "from rdb$relation_fields rf "
                            "join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name "
                            "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                            "where coalesce(r.rdb$system_flag, 0) = 0 "
                            "order by r.rdb$relation_name, rf.rdb$field_position");
  const std::map<std::string, std::string> types = {{"7", "S"},  {"8", "I"},  {"27", "D"},
                                                    {"37", "V"}, {"14", "C"}, {"261", "B"}};
  std::map<std::string, std::string> tables;
  for (const auto& row : rows) {
    std::string column = row[1] + ":" + types.at(row[2]);
    if (row[2] == "37" || row[2] == "14") column += row[3];
    if (row[4] == "1") column += "!";
    std::string& list = tables[row[0]];
    list += (list.empty() ? "" : " ") + column;
  }
  return tables;
}

const std::map<std::string, std::string> kExpectedColumns = {
    {"TBLUSER",
     "REFERENCE:I! USERIDENTIFIER:V20! NAME:V20! SURNAME:V20! ENROLLDATETIME:D! ENROLLSTATUS:S! SECURITYLEVEL:I! "
     "STORAGESERIAL:I! DEVICESERIAL:I! LASTACCESSONDATETIME:D ADDEDONDATETIME:D LASTMODIFIEDDATETIME:D "
     "ENCRYPTIONVALUE:I!"},
    {"TBLUSERMINUTIA",
     "USERREFERENCE:I! ENROLLDATETIME:D! FINGERNUMBER:S! MINUTIA:B CLASIFICATION:B VECTORS:B FINGERIMAGE:B "
     "UPLOADSTATUS:S! RANKING:S! ADDEDONDATETIME:D LASTMODIFIEDDATETIME:D ENCRYPTIONVALUE:I!"},
    {"TBLREQUEST",
     "REFERENCE:I! USERREFERENCE:I! HOSTREQUESTREFERENCE:I REQUESTTYPE:S! CAPTUREIDENTIFIER:V20 GENDER:S! "
     "POPULATIONGROUP:S! AGE:S! PRIORITY:S! STORAGESERIAL:I! DEVICESERIAL:I! ENTRYDATETIME:D REQUESTSTATUS:S! "
     "MINUTIACOUNT:S! MINUTIA:B DATATYPE:S! DATA:B AUDITCOUNT:S! LASTMODIFIEDDATETIME:D ENCRYPTIONVALUE:I!"},
    {"TBLREQUESTHISTORY",
     "REFERENCE:I! USERREFERENCE:I! HOSTREQUESTREFERENCE:I REQUESTTYPE:S! CAPTUREIDENTIFIER:V20 GENDER:S! "
     "POPULATIONGROUP:S! AGE:S! PRIORITY:S! STORAGESERIAL:I! DEVICESERIAL:I! ENTRYDATETIME:D REQUESTSTATUS:S! "
     "MINUTIACOUNT:S! MINUTIA:B DATATYPE:S! DATA:B AUDITCOUNT:S! LASTMODIFIEDDATETIME:D HISTORYDATETIME:D "
     "ENCRYPTIONVALUE:I!"},
    {"TBLREQUESTBIO", "REQUESTREFERENCE:I! FINGERNUMBER:I! DATA:B! QUALITY:S! ENCRYPTIONVALUE:I!"},
    {"TBLAUDIT",
     "AUDITSEQUENCE:I! USERREFERENCE:I! REQUESTREFERENCE:I! HOSTREQUESTREFERENCE:I HOSTCONTROLID:I AUDITACTION:S! "
     "ENTRYDATETIME:D DETAIL:V255 LASTMODIFIEDDATETIME:D ENCRYPTIONVALUE:I!"},
    {"TBLAUDITHISTORY",
     "AUDITSEQUENCE:I! USERREFERENCE:I! REQUESTHISTORYREFERENCE:I! HOSTREQUESTREFERENCE:I HOSTCONTROLID:I "
     "AUDITACTION:S! ENTRYDATETIME:D DETAIL:V255 HISTORYDATETIME:D LASTMODIFIEDDATETIME:D ENCRYPTIONVALUE:I!"},
    {"TBLSOFTWARESETTINGS",
     "DATABASESIZEONCLOSE:I! DBLASTMODIFIEDDATETIME:D! DBLASTVALIDATEDDATETIME:D! STARTUPDATETIME:D! "
     "SHUTDOWNDATETIME:D! USERCOUNT:S! USERMINUTIACOUNT:S! AUDITCOUNT:S! AUDITHISTORYCOUNT:S! REQUESTCOUNT:S! "
     "REQUESTHISTORYCOUNT:S! REQUESTBIOCOUNT:S! ENCRYPTIONVALUE:I! DATABASEVERSION:I! ADMINISTRATORPASSWORD:C8! "
     "ADMINISTRATORCODE:C8!"},
    {"TBLLOOKUPUPLOADSTATUS", "UPLOADSTATUS:S! DESCRIPTION:V50"},
    {"TBLLOOKUPGENDER", "GENDER:S! DESCRIPTION:V50"},
    {"TBLLOOKUPPOPULATIONGROUP", "POPULATIONGROUP:S! DESCRIPTION:V50"},
    {"TBLLOOKUPAUDITACTIONTYPE", "AUDITACTIONTYPE:S! DESCRIPTION:V50"},
    {"TBLLOOKUPDATATYPE", "DATATYPE:S! DESCRIPTION:V50"},
    {"TBLLOOKUPENROLLSTATUS", "ENROLLSTATUS:S! DESCRIPTION:V50"},
    {"TBLLOOKUPFINGERNUMBER", "FINGERNUMBER:S! DESCRIPTION:V50"},
    {"TBLLOOKUPREQUESTTYPE", "REQUESTTYPE:S! DESCRIPTION:V50"},
    {"TBLLOOKUPREQUESTSTATUS", "REQUESTSTATUS:S! DESCRIPTION:V50"},
    {"TBLLOOKUPPRIORITY", "PRIORITY:S! DESCRIPTION:V50"},
};

const std::map<std::string, std::vector<std::string>> kExpectedLookupRows = {
    {"tblLOOKUPUploadStatus", {"0|None", "1|Minutia", "2|Clasification", "3|Vectors", "4|Image"}},
    {"tblLOOKUPGender", {"1|Male", "2|Female", "3|None", "4|Both"}},
    {"tblLOOKUPPopulationGroup",
     {"1|Coloured", "2|White", "3|Asian", "4|Black", "5|Unknown", "6|Black & Coloured", "7|Other"}},
    {"tblLOOKUPAuditActionType",
     {"0|Software error", "1|Communication error", "2|Database error", "3|User error", "4|Fraud attempt", "5|Request"}},
    {"tblLOOKUPDataType",
     {"0|No data", "1|User detail", "2|Audit", "3|Civil match", "4|Civil match result", "5|Completion", "6|Finger"}},
    {"tblLOOKUPEnrollStatus",
     {"0|Registered", "3|Approved", "6|Enrolment authorized", "9|Captured", "12|Uploaded", "15|AFIS match requested",
      "18|AFIS match result ready", "21|AFIS match result transported", "24|Clearance received",
      "27|Clearance denied"}},
    {"tblLOOKUPFingerNumber",
     {"1|Right thumb", "2|Right index finger", "3|Right middle finger", "4|Right ring finger", "5|Right small finger",
      "6|Left thumb", "7|Left index finger", "8|Left middle finger", "9|Left ring finger", "10|Left small finger"}},
    {"tblLOOKUPRequestType", {"0|Administration", "1|Civil match", "2|User match"}},
    {"tblLOOKUPRequestStatus",
     {"0|Administration", "3|Captured", "6|Uploaded", "9|Transported", "12|AFIS match", "15|AFIS match result",
      "18|AFIS match result transported", "21|Match result downloaded", "24|Match result printed",
      "27|Match result re-printed"}},
    {"tblLOOKUPPriority", {"0|Highest", "2|High", "4|Medium", "6|Low", "8|Lowest"}},
};

const char* const kSeedUser =
    "1000|0|SYSTEM USER 1|SYSTEM USER 1|20030301000000|0|0|0|0|20030301000000|20030301000000|20030301000000|0";
const char* const kSeedRequest = "1000|1000|0|0|0|3|5|0|0|0|0|20030301000000|0|0|<null>|0|<null>|0|20030301000000|0";

// A request as the application writes it; the trigger decides its reference.
const char* const kInsertRequest =
    "Insert into tblRequest ( Reference, UserReference, RequestType, Gender, PopulationGroup, Age, Priority, "
    "StorageSerial, DeviceSerial, RequestStatus, MinutiaCount, DataType, AuditCount, EncryptionValue ) "
    "Values( 77, 1000, 1, 1, 4, 30, 2, 5, 6, 3, 0, 3, 0, 0 )";

class AgentDBSchema : public ::testing::Test {
 protected:
  AgentDBSchema() {
    Creation.SetvAdministratorPassword("pa'ss");
    Creation.SetvAdministratorCode("CODE1234X");
  }

  int Create(bool Overwrite, std::string* Message = nullptr) {
    return Creation.CreateAgentDatabases(File, "", nullptr, Overwrite, Message);
  }

  std::vector<std::string> RequestReferences() {
    return Column(Select(File, "select Reference from tblRequest order by Reference"));
  }

  TTempFolder Folder;
  const std::string File = (Folder / "agents/local/agent.fdb").string();
  TAgentDBCreation Creation;
};

TEST_F(AgentDBSchema, MakesEveryTableWithItsColumnsKeysGeneratorsAndTrigger) {
  ASSERT_EQ(Create(false), 0);

  EXPECT_EQ(TableColumns(File), kExpectedColumns);

  const TRows primaryKeys =
      Select(File,
             "select trim(c.rdb$relation_name), cast(list(trim(s.rdb$field_name), ',') as varchar(200)) "
             "from rdb$relation_constraints c "
             "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
             "where c.rdb$constraint_type = 'PRIMARY KEY' "
             "group by c.rdb$relation_name");
  std::map<std::string, std::string> keys;
  for (const auto& row : primaryKeys) keys[row[0]] = row[1];
  EXPECT_EQ(keys.count("TBLSOFTWARESETTINGS"), 0u);
  EXPECT_EQ(keys.size(), 17u);
  EXPECT_EQ(keys["TBLUSER"], "REFERENCE");
  EXPECT_EQ(keys["TBLUSERMINUTIA"], "USERREFERENCE,ENROLLDATETIME,FINGERNUMBER");
  EXPECT_EQ(keys["TBLREQUESTBIO"], "REQUESTREFERENCE,FINGERNUMBER");
  EXPECT_EQ(keys["TBLAUDITHISTORY"], "AUDITSEQUENCE");
  EXPECT_EQ(keys["TBLLOOKUPPRIORITY"], "PRIORITY");

  const TRows foreignKeys = Select(File,
                                   "select trim(c.rdb$relation_name) || '.' || trim(s.rdb$field_name) || '>' || "
                                   "trim(u.rdb$relation_name) || '.' || trim(us.rdb$field_name) "
                                   "from rdb$relation_constraints c "
                                   "join rdb$ref_constraints r on r.rdb$constraint_name = c.rdb$constraint_name "
                                   "join rdb$relation_constraints u on u.rdb$constraint_name = r.rdb$const_name_uq "
                                   "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                                   "join rdb$index_segments us on us.rdb$index_name = u.rdb$index_name "
                                   "where c.rdb$constraint_type = 'FOREIGN KEY'");
  std::vector<std::string> expectedForeignKeys = {
      "TBLUSER.ENROLLSTATUS>TBLLOOKUPENROLLSTATUS.ENROLLSTATUS",
      "TBLUSERMINUTIA.USERREFERENCE>TBLUSER.REFERENCE",
      "TBLUSERMINUTIA.FINGERNUMBER>TBLLOOKUPFINGERNUMBER.FINGERNUMBER",
      "TBLUSERMINUTIA.UPLOADSTATUS>TBLLOOKUPUPLOADSTATUS.UPLOADSTATUS",
      "TBLREQUESTBIO.FINGERNUMBER>TBLLOOKUPFINGERNUMBER.FINGERNUMBER",
      "TBLAUDIT.USERREFERENCE>TBLUSER.REFERENCE",
      "TBLAUDIT.REQUESTREFERENCE>TBLREQUEST.REFERENCE",
      "TBLAUDIT.AUDITACTION>TBLLOOKUPAUDITACTIONTYPE.AUDITACTIONTYPE",
      "TBLAUDITHISTORY.USERREFERENCE>TBLUSER.REFERENCE",
      "TBLAUDITHISTORY.REQUESTHISTORYREFERENCE>TBLREQUESTHISTORY.REFERENCE",
      "TBLAUDITHISTORY.AUDITACTION>TBLLOOKUPAUDITACTIONTYPE.AUDITACTIONTYPE",
  };
  for (const std::string table : {"TBLREQUEST", "TBLREQUESTHISTORY"}) {
    expectedForeignKeys.push_back(table + ".USERREFERENCE>TBLUSER.REFERENCE");
    for (const std::string lookup :
         {"REQUESTTYPE", "GENDER", "POPULATIONGROUP", "PRIORITY", "REQUESTSTATUS", "DATATYPE"})
      expectedForeignKeys.push_back(table + "." + lookup + ">TBLLOOKUP" + lookup + "." + lookup);
  }
  EXPECT_THAT(Column(foreignKeys), UnorderedElementsAreArray(expectedForeignKeys));

  EXPECT_THAT(Select(File,
                     "select trim(rdb$generator_name) from rdb$generators "
                     "where coalesce(rdb$system_flag, 0) = 0 order by 1"),
              ElementsAre(ElementsAre("AUDITNUMBER_GEN"), ElementsAre("REQUESTNUMBER_GEN")));
  EXPECT_THAT(Select(File, "select gen_id(RequestNumber_Gen, 0), gen_id(AuditNumber_Gen, 0) from rdb$database"),
              ElementsAre(ElementsAre("0", "0")));

  // Type 1 is BEFORE INSERT.
  EXPECT_THAT(Select(File,
                     "select trim(rdb$relation_name), rdb$trigger_type, rdb$trigger_sequence, "
                     "coalesce(rdb$trigger_inactive, 0) from rdb$triggers "
                     "where rdb$trigger_name = 'INSERT_REQUEST'"),
              ElementsAre(ElementsAre("TBLREQUEST", "1", "0", "0")));
}

TEST_F(AgentDBSchema, WritesEveryLookupAndSeedRow) {
  ASSERT_EQ(Create(false), 0);

  int lookupRows = 0;
  for (const auto& [table, rows] : kExpectedLookupRows) {
    std::vector<std::string> found;
    for (const auto& row : Select(File, "select * from " + table + " order by 1")) found.push_back(Joined(row));
    EXPECT_THAT(found, ElementsAreArray(rows)) << table;
    lookupRows += static_cast<int>(found.size());
  }
  EXPECT_EQ(lookupRows, 67);

  EXPECT_EQ(Joined(Select(File, "select * from tblUser").at(0)), kSeedUser);
  EXPECT_EQ(Count(File, "tblUser"), 1);
  EXPECT_THAT(Select(File, "select * from tblRequest"), ElementsAre(::testing::_));
  EXPECT_EQ(Joined(Select(File, "select * from tblRequest").at(0)), kSeedRequest);

  // The administrator settings arrive byte for byte as parameters, cut to the column's 8.
  EXPECT_THAT(Select(File, "select * from tblSoftwareSettings"),
              ElementsAre(ElementsAre("0", "20030301000000", "20030301000000", "20030301000000", "20030301000000", "1",
                                      "0", "0", "0", "1", "0", "0", "0", "10000", "pa'ss   ", "CODE1234")));

  for (const char* empty : {"tblUserMinutia", "tblRequestHistory", "tblRequestBio", "tblAudit", "tblAuditHistory"})
    EXPECT_EQ(Count(File, empty), 0) << empty;
}

TEST_F(AgentDBSchema, TriggerNumbersRequestsFrom1001WhateverTheInsertNames) {
  ASSERT_EQ(Create(false), 0);
  Execute(File, kInsertRequest);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000", "1001"));
  Execute(File, kInsertRequest);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000", "1001", "1002"));
}

TEST_F(AgentDBSchema, RerunWithoutOverwriteCompletesTheDatabaseInPlace) {
  ASSERT_EQ(Create(false), 0);
  Execute(File,
          "Insert into tblUser Values( 2000, 'OP1', 'A', 'B', 20100101000000, 3, 1, 0, 0, "
          "NULL, NULL, NULL, 0)");
  Execute(File, "delete from tblLOOKUPGender where Gender = 4");

  std::string message;
  EXPECT_EQ(Create(false, &message), 0);
  EXPECT_EQ(message, "New agent database created/completed");
  EXPECT_EQ(TAgentDBCreation::GetLastError(nullptr, nullptr), "No error");

  // Rows already there stay as they are, a missing lookup row comes back, and no seed is added
  // twice: one settings row, one seed request, and the first real request still gets 1001.
  EXPECT_EQ(Count(File, "tblUser"), 2);
  EXPECT_EQ(Count(File, "tblLOOKUPGender"), 4);
  EXPECT_EQ(Count(File, "tblLOOKUPEnrollStatus"), 10);
  EXPECT_EQ(Count(File, "tblSoftwareSettings"), 1);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000"));
  EXPECT_EQ(TableColumns(File), kExpectedColumns);
  EXPECT_EQ(Create(false), 0);
  EXPECT_EQ(Count(File, "tblSoftwareSettings"), 1);
  Execute(File, kInsertRequest);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000", "1001"));
}

TEST_F(AgentDBSchema, RerunWritesTheSeedsThatAreMissing) {
  ASSERT_EQ(Create(false), 0);
  Execute(File, "delete from tblSoftwareSettings");
  Execute(File, "delete from tblRequest");
  EXPECT_EQ(Create(false), 0);
  EXPECT_THAT(Select(File, "select AdministratorPassword, AdministratorCode from tblSoftwareSettings"),
              ElementsAre(ElementsAre("pa'ss   ", "CODE1234")));
  // With the trigger in place a seed could not keep 1000, so none is written.
  EXPECT_THAT(RequestReferences(), ::testing::IsEmpty());
}

// Desks that make one database at once, in one process on the embedded engine: every table,
// and each seed row once.
TEST_F(AgentDBSchema, DesksMakingAtOnceWriteEachSeedOnce) {
  ExpectDesksCreateAtOnce(3, File, "", "pa'ss", "CODE1234");
  EXPECT_EQ(TableColumns(File), kExpectedColumns);
  EXPECT_EQ(Count(File, "tblLOOKUPEnrollStatus"), 10);
  EXPECT_EQ(Count(File, "tblUser"), 1);
  EXPECT_EQ(Count(File, "tblSoftwareSettings"), 1);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000"));
}

TEST_F(AgentDBSchema, RerunWithOverwriteStartsFromAFreshTemplate) {
  ASSERT_EQ(Create(false), 0);
  Execute(File, kInsertRequest);
  Execute(File, "CREATE TABLE tblStray ( a INT )");

  std::string message;
  EXPECT_EQ(Create(true, &message), 0);
  EXPECT_EQ(message, "New agent database created/completed");
  EXPECT_THAT(RequestReferences(), ElementsAre("1000"));
  EXPECT_EQ(Count(File, "tblSoftwareSettings"), 1);
  EXPECT_EQ(TableColumns(File), kExpectedColumns);
  Execute(File, kInsertRequest);
  EXPECT_THAT(RequestReferences(), ElementsAre("1000", "1001"));
}

TEST_F(AgentDBSchema, StatementThatFailsIsReportedAndTheRestStillRuns) {
  // A database whose user table has another shape: the seed user cannot be written, so
  // neither can the seed request that refers to it.
  ASSERT_EQ(Creation.CreateInterbaseDB((Folder / "agent.fdb").string(), "", false), 0);
  const std::string file = (Folder / "agent.fdb").string();
  Execute(file, "CREATE TABLE tblUser ( Reference INT NOT NULL PRIMARY KEY )");

  std::string message;
  EXPECT_EQ(Creation.CreateAgentDatabases(file, "", nullptr, false, &message), -3);
  EXPECT_EQ(message, "Creating Agent tables had an exception");
  std::int32_t code = 0;
  EXPECT_EQ(TAgentDBCreation::GetLastError(nullptr, &code), "Creating Agent tables had an exception");
  EXPECT_EQ(code, 101);

  EXPECT_EQ(Count(file, "tblUser"), 0);
  EXPECT_EQ(Count(file, "tblRequest"), 0);
  EXPECT_EQ(Count(file, "tblLOOKUPRequestStatus"), 10);
  EXPECT_EQ(Count(file, "tblSoftwareSettings"), 1);
  EXPECT_EQ(Select(file, "select count(*) from rdb$triggers where rdb$trigger_name = 'INSERT_REQUEST'")[0][0], "1");
}

}  // namespace
