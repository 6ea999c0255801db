#include "components/AgentdbSchema.h"

#include <utility>

namespace components {

namespace {

struct TLookupTable {
  const char* Table;
  const char* CodeColumn;
  std::vector<std::pair<int, const char*>> Rows;
};

const std::vector<TLookupTable>& LookupTables() {
  static const std::vector<TLookupTable> tables = {
      {"tblLOOKUPUploadStatus",
       "UploadStatus",
       {{0, "None"}, {1, "Minutia"}, {2, "Clasification"}, {3, "Vectors"}, {4, "Image"}}},
      {"tblLOOKUPGender", "Gender", {{1, "Male"}, {2, "Female"}, {3, "None"}, {4, "Both"}}},
      {"tblLOOKUPPopulationGroup",
       "PopulationGroup",
       {{1, "Coloured"},
        {2, "White"},
        {3, "Asian"},
        {4, "Black"},
        {5, "Unknown"},
        {6, "Black & Coloured"},
        {7, "Other"}}},
      {"tblLOOKUPAuditActionType",
       "AuditActionType",
       {{0, "Software error"},
        {1, "Communication error"},
        {2, "Database error"},
        {3, "User error"},
        {4, "Fraud attempt"},
        {5, "Request"}}},
      {"tblLOOKUPDataType",
       "DataType",
       {{0, "No data"},
        {1, "User detail"},
        {2, "Audit"},
        {3, "Civil match"},
        {4, "Civil match result"},
        {5, "Completion"},
        {6, "Finger"}}},
      {"tblLOOKUPEnrollStatus",
       "EnrollStatus",
       {{0, "Registered"},
        {3, "Approved"},
        {6, "Enrolment authorized"},
        {9, "Captured"},
        {12, "Uploaded"},
        {15, "AFIS match requested"},
        {18, "AFIS match result ready"},
        {21, "AFIS match result transported"},
        {24, "Clearance received"},
        {27, "Clearance denied"}}},
      {"tblLOOKUPFingerNumber",
       "FingerNumber",
       {{1, "Right thumb"},
        {2, "Right index finger"},
        {3, "Right middle finger"},
        {4, "Right ring finger"},
        {5, "Right small finger"},
        {6, "Left thumb"},
        {7, "Left index finger"},
        {8, "Left middle finger"},
        {9, "Left ring finger"},
        {10, "Left small finger"}}},
      {"tblLOOKUPRequestType", "RequestType", {{0, "Administration"}, {1, "Civil match"}, {2, "User match"}}},
      {"tblLOOKUPRequestStatus",
       "RequestStatus",
       {{0, "Administration"},
        {3, "Captured"},
        {6, "Uploaded"},
        {9, "Transported"},
        {12, "AFIS match"},
        {15, "AFIS match result"},
        {18, "AFIS match result transported"},
        {21, "Match result downloaded"},
        {24, "Match result printed"},
        {27, "Match result re-printed"}}},
      {"tblLOOKUPPriority", "Priority", {{0, "Highest"}, {2, "High"}, {4, "Medium"}, {6, "Low"}, {8, "Lowest"}}},
  };
  return tables;
}

// Columns shared by tblRequest and tblRequestHistory up to LastModifiedDateTime.
const char* const kRequestColumns =
    "Reference INT NOT NULL, UserReference INT NOT NULL, HostRequestReference INT, "
    "RequestType SMALLINT NOT NULL, CaptureIdentifier VARCHAR(20), Gender SMALLINT NOT NULL, "
    "PopulationGroup SMALLINT NOT NULL, Age SMALLINT NOT NULL, Priority SMALLINT NOT NULL, "
    "StorageSerial INT NOT NULL, DeviceSerial INT NOT NULL, EntryDateTime DOUBLE PRECISION, "
    "RequestStatus SMALLINT NOT NULL, MinutiaCount SMALLINT NOT NULL, Minutia BLOB, "
    "DataType SMALLINT NOT NULL, Data BLOB, AuditCount SMALLINT NOT NULL, "
    "LastModifiedDateTime DOUBLE PRECISION, ";

const char* const kRequestKeys =
    "PRIMARY KEY ( Reference ), "
    "FOREIGN KEY ( UserReference ) REFERENCES tblUser ( Reference ), "
    "FOREIGN KEY ( RequestType ) REFERENCES tblLOOKUPRequestType ( RequestType ), "
    "FOREIGN KEY ( Gender ) REFERENCES tblLOOKUPGender ( Gender ), "
    "FOREIGN KEY ( PopulationGroup ) REFERENCES tblLOOKUPPopulationGroup ( PopulationGroup ), "
    "FOREIGN KEY ( Priority ) REFERENCES tblLOOKUPPriority ( Priority ), "
    "FOREIGN KEY ( RequestStatus ) REFERENCES tblLOOKUPRequestStatus ( RequestStatus ), "
    "FOREIGN KEY ( DataType ) REFERENCES tblLOOKUPDataType ( DataType ) )";

std::vector<TAgentDBStatement> BuildStatements() {
  using TKind = TAgentDBStatement::TKind;
  std::vector<TAgentDBStatement> list;
  const auto execute = [&list](std::string Text) { list.push_back({TKind::Execute, {std::move(Text)}, false, {}}); };
  const auto commit = [&list] { list.push_back({TKind::Commit, {}, false, {}}); };

  for (const TLookupTable& lookup : LookupTables()) {
    const std::string table = lookup.Table;
    const std::string code = lookup.CodeColumn;
    execute("CREATE TABLE " + table + " ( " + code + " SMALLINT NOT NULL, Description VARCHAR(50), PRIMARY KEY ( " +
            code + " ) )");
    commit();
    for (const auto& [value, description] : lookup.Rows)
      execute("Insert into " + table + " Values( " + std::to_string(value) + ", '" + description + "')");
    commit();
  }

  execute(
      "CREATE TABLE tblUser ( Reference INT NOT NULL, UserIdentifier VARCHAR(20) NOT NULL, "
      "Name VARCHAR(20) NOT NULL, Surname VARCHAR(20) NOT NULL, EnrollDateTime DOUBLE PRECISION NOT NULL, "
      "EnrollStatus SMALLINT NOT NULL, SecurityLevel INT NOT NULL, StorageSerial INT NOT NULL, "
      "DeviceSerial INT NOT NULL, LastAccessOnDateTime DOUBLE PRECISION, AddedOnDateTime DOUBLE PRECISION, "
      "LastModifiedDateTime DOUBLE PRECISION, EncryptionValue INT NOT NULL, PRIMARY KEY ( Reference ), "
      "FOREIGN KEY ( EnrollStatus ) REFERENCES tblLOOKUPEnrollStatus ( EnrollStatus ) )");
  commit();
  execute(
      "Insert into tblUser Values( 1000, '0', 'SYSTEM USER 1', 'SYSTEM USER 1', 20030301000000, 0, 0, 0, 0, "
      "20030301000000, 20030301000000, 20030301000000, 0)");
  commit();

  execute(
      "CREATE TABLE tblUserMinutia ( UserReference INT NOT NULL, EnrollDateTime DOUBLE PRECISION NOT NULL, "
      "FingerNumber SMALLINT NOT NULL, Minutia BLOB, Clasification BLOB, Vectors BLOB, FingerImage BLOB, "
      "UploadStatus SMALLINT NOT NULL, Ranking SMALLINT NOT NULL, AddedOnDateTime DOUBLE PRECISION, "
      "LastModifiedDateTime DOUBLE PRECISION, EncryptionValue INT NOT NULL, "
      "PRIMARY KEY ( UserReference, EnrollDateTime, FingerNumber ), "
      "FOREIGN KEY ( UserReference ) REFERENCES tblUser ( Reference ), "
      "FOREIGN KEY ( FingerNumber ) REFERENCES tblLOOKUPFingerNumber ( FingerNumber ), "
      "FOREIGN KEY ( UploadStatus ) REFERENCES tblLOOKUPUploadStatus ( UploadStatus ) )");
  commit();

  execute(std::string("CREATE TABLE tblRequest ( ") + kRequestColumns + "EncryptionValue INT NOT NULL, " +
          kRequestKeys);
  commit();
  execute(std::string("CREATE TABLE tblRequestHistory ( ") + kRequestColumns +
          "HistoryDateTime DOUBLE PRECISION, EncryptionValue INT NOT NULL, " + kRequestKeys);
  commit();

  // Inserted before the trigger exists, so it keeps reference 1000. A database being completed
  // has its trigger already, which would number a second seed as the first real request: the
  // seed is written only while the trigger is not there and no row holds its reference.
  execute(
      "Insert into tblRequest Select 1000, 1000, 0, 0, '0', 3, 5, 0, 0, 0, 0, 20030301000000, 0, 0, NULL, 0, "
      "NULL, 0, 20030301000000, 0 from RDB$DATABASE "
      "where not exists ( select 1 from tblRequest where Reference = 1000 ) "
      "and not exists ( select 1 from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'INSERT_REQUEST' )");
  commit();

  execute(
      "CREATE TABLE tblRequestBio ( RequestReference INT NOT NULL, FingerNumber INT NOT NULL, "
      "Data BLOB NOT NULL, Quality SMALLINT NOT NULL, EncryptionValue INT NOT NULL, "
      "PRIMARY KEY ( RequestReference, FingerNumber ), "
      "FOREIGN KEY ( FingerNumber ) REFERENCES tblLOOKUPFingerNumber ( FingerNumber ) )");
  commit();

  execute(
      "CREATE TABLE tblAudit ( AuditSequence INT NOT NULL, UserReference INT NOT NULL, "
      "RequestReference INT NOT NULL, HostRequestReference INT, HostControlID INT, "
      "AuditAction SMALLINT NOT NULL, EntryDateTime DOUBLE PRECISION, Detail VARCHAR(255), "
      "LastModifiedDateTime DOUBLE PRECISION, EncryptionValue INT NOT NULL, PRIMARY KEY ( AuditSequence ), "
      "FOREIGN KEY ( UserReference ) REFERENCES tblUser ( Reference ), "
      "FOREIGN KEY ( RequestReference ) REFERENCES tblRequest ( Reference ), "
      "FOREIGN KEY ( AuditAction ) REFERENCES tblLOOKUPAuditActionType ( AuditActionType ) )");
  commit();

  execute(
      "CREATE TABLE tblAuditHistory ( AuditSequence INT NOT NULL, UserReference INT NOT NULL, "
      "RequestHistoryReference INT NOT NULL, HostRequestReference INT, HostControlID INT, "
      "AuditAction SMALLINT NOT NULL, EntryDateTime DOUBLE PRECISION, Detail VARCHAR(255), "
      "HistoryDateTime DOUBLE PRECISION, LastModifiedDateTime DOUBLE PRECISION, EncryptionValue INT NOT NULL, "
      "PRIMARY KEY ( AuditSequence ), "
      "FOREIGN KEY ( UserReference ) REFERENCES tblUser ( Reference ), "
      "FOREIGN KEY ( RequestHistoryReference ) REFERENCES tblRequestHistory ( Reference ), "
      "FOREIGN KEY ( AuditAction ) REFERENCES tblLOOKUPAuditActionType ( AuditActionType ) )");
  commit();

  execute(
      "CREATE TABLE tblSoftwareSettings ( DatabaseSizeOnClose INT NOT NULL, "
      "DBLastModifiedDateTime DOUBLE PRECISION NOT NULL, DBLastValidatedDateTime DOUBLE PRECISION NOT NULL, "
      "StartupDateTime DOUBLE PRECISION NOT NULL, ShutdownDateTime DOUBLE PRECISION NOT NULL, "
      "UserCount SMALLINT NOT NULL, UserMinutiaCount SMALLINT NOT NULL, AuditCount SMALLINT NOT NULL, "
      "AuditHistoryCount SMALLINT NOT NULL, RequestCount SMALLINT NOT NULL, "
      "RequestHistoryCount SMALLINT NOT NULL, RequestBioCount SMALLINT NOT NULL, "
      "EncryptionValue INTEGER NOT NULL, DatabaseVersion INT NOT NULL, AdministratorPassword CHAR(8) NOT NULL, "
      "AdministratorCode CHAR(8) NOT NULL )");
  commit();
  // The one settings row; the table has no key to refuse a second, so neither a completed
  // database nor a second creator at the same time may add one: the table is held while checked.
  list.push_back({TKind::Execute,
                  {"Insert into tblSoftwareSettings Select 0, 20030301000000, 20030301000000, 20030301000000, "
                   "20030301000000, 1, 0, 0, 0, 1, 0, 0, 0, 10000, cast( ? as char(8) ), cast( ? as char(8) ) "
                   "from RDB$DATABASE where not exists ( select 1 from tblSoftwareSettings )"},
                  true,
                  "TBLSOFTWARESETTINGS"});
  commit();

  execute("CREATE GENERATOR RequestNumber_Gen");
  commit();
  list.push_back({TKind::Execute,
                  {"CREATE TRIGGER INSERT_REQUEST FOR tblRequest BEFORE INSERT POSITION 0 AS BEGIN",
                   "NEW.Reference = 1000 + GEN_ID( RequestNumber_Gen, 1 );", "END"},
                  false,
                  {}});
  commit();
  execute("CREATE GENERATOR AuditNumber_Gen");
  commit();
  return list;
}

}  // namespace

const std::vector<TAgentDBStatement>& AgentDBSchemaStatements() {
  static const std::vector<TAgentDBStatement> statements = BuildStatements();
  return statements;
}

}  // namespace components
