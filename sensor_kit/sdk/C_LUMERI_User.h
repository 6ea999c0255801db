#pragma once
// One record of an on-sensor database: its identifier (also field 0 of its field list), its
// field values and its templates. A user is bound to a database by the database's methods; its
// record index is learned when first needed (a search by identifier) and forgotten whenever the
// identifier changes.
//
// Guard words and private block as in every class of the SDK (-22, -41); an operation on the
// sensor without a database gives -15.

#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/C_LUMERI_Database.h"
#include "sensor_kit/sdk/C_LUMERI_FieldList.h"
#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct UserBlock;

class LUMERI_SDK_EXPORT C_LUMERI_User : public C_LUMERI_TemplateList, public C_LUMERI_FieldList {
 public:
  static constexpr uint32_t kNoRecord = 0xFFFFFFFF;
  // Receive room of an enrolment, per finger.
  static constexpr uint32_t kEnrollRoom = 500;

  C_LUMERI_User();
  C_LUMERI_User(uint8_t i_uc_lenUserID, const uint8_t* i_puc_UserID);
  // A copy holds the source's templates, values, identifier and database; its record index is
  // learned again.
  C_LUMERI_User(const C_LUMERI_User& source);
  C_LUMERI_User& operator=(const C_LUMERI_User& source);
  ~C_LUMERI_User() override;

  // The flag goes with the next DbStore only.
  int SetNoCheckOnTemplateForDBStore(int32_t i_b_NoCheckOnTemplate);
  // Live enrolment of a new record with the user's identifier and values; the fingers'
  // templates are added to the user's list.
  int Enroll(uint16_t i_us_Timeout, uint8_t i_uc_FingerNumber, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType,
             uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument,
             int32_t i_i_CoderChoice = 3);
  // Stores the identifier, values and templates as a new record.
  int DbStore();
  int DbDelete();
  // Writes the user's values of the layout's fields to its record.
  int DbUpdatePublicFields();
  // Live verification of the user, then its values are written to its record.
  int DbVerifyAndUpdate(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd,
                        T_LUMERI_CALLBACK i_pf_Callback, void* i_pv_CallbackArgument, int32_t i_i_CoderChoice = 3);
  // Live verification against the user's record: 0 match, -8 no match.
  int Verify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback,
             void* i_pv_CallbackArgument, uint32_t* o_pul_MatchingScore = nullptr, uint8_t* o_puc_ExportNumPk = nullptr,
             int32_t i_i_CoderChoice = 3);
  // The value from the field list, fetched from the record when the list lacks it (owned by the
  // user).
  int GetField(uint32_t i_ul_FieldIndex, uint32_t& o_ul_LenField, uint8_t*& o_puc_DataField);
  int CancelLiveAcquisition();

 private:
  friend class C_LUMERI_Database;
  friend class C_LUMERI_UserList;

  int Check() const;
  // Empties the user and binds it to the database (null: unbound).
  int Reset(C_LUMERI_Database* database = nullptr);
  // The database's link and index, its configuration read; -15 without a database.
  int Prepare(KptLinkContext*& link, uint8_t& index);
  // What a user of a list or a query carries besides its identifier.
  void Bind(C_LUMERI_Database* database, uint32_t recordIndex);
  C_LUMERI_Database* BoundDatabase() const;
  uint32_t RecordIndex() const;
  int SetUserId(uint32_t i_ul_lenUserID, const uint8_t* i_puc_UserID);
  // Loads the identifier of that record and keeps the record index.
  int SetIndexUser(uint32_t i_ul_RecordIndex);
  int GetIndexUser(uint32_t& o_ul_RecordIndex);
  void DeleteUserId();
  // Fetches one field of the record into the list.
  int LoadField(uint32_t fieldIndex);
  // The 8-byte value records of the layout's fields the user holds, in field order.
  int ValueRecords(std::vector<KptFieldEntry>* entries);

  int32_t guardBefore_;
  UserBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
