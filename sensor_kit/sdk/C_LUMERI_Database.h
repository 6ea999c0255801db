#pragma once
// One database of the sensor, bound to an open device with C_LUMERI_Device::GetDatabase, which
// gives it the index and the connection and makes it read the database's configuration. The
// database keeps the device it is bound to without owning it; its field layout is its base.
// The getters answer from the configuration, reading it first while it has not been read.
// Creation, deletion and failed record operations read the configuration again; records
// stored, enrolled or deleted adjust the used and free counts locally.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/sdk/C_LUMERI_FieldDescriptor.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct DatabaseBlock;
class C_LUMERI_Device;
class C_LUMERI_TemplateList;
class C_LUMERI_User;
class C_LUMERI_UserList;

// A FAR level 0..10 of the sensor's matching.
using T_LUMERI_FAR = uint16_t;
// 0 erases every record, 1 destroys the database.
using T_LUMERI_TYPE_DELETION = uint8_t;
// The identifier of an asynchronous message: 1 finger guidance (one byte), 2 live image (header
// and pixels), 4 enrolment progress (four bytes), 8 the last image of an acquisition.
using T_LUMERI_CALLBACK_COMMAND = int32_t;
// (i_pv_CallbackArgument, command, a copy of the message's value valid during the call); the
// result is ignored.
typedef int (*T_LUMERI_CALLBACK)(void* i_pv_CallbackArgument, T_LUMERI_CALLBACK_COMMAND i_x_Command, void* i_pv_Data);

// Bytes of the field index descriptor: one bit per field index 0..20.
inline constexpr uint32_t LUMERI_FIELD_INDEX_DESCRIPTOR_LEN = 3;

class LUMERI_SDK_EXPORT C_LUMERI_Database : public C_LUMERI_FieldDescriptor {
 public:
  static constexpr uint32_t kIdentifierRoom = 24;
  static constexpr uint32_t kFieldRoom = 128;
  static constexpr uint32_t kMaxRecords = 0xFFFF;

  C_LUMERI_Database();
  // A copy holds the source's binding, counts and layout, and no running query.
  C_LUMERI_Database(const C_LUMERI_Database& source);
  C_LUMERI_Database& operator=(const C_LUMERI_Database& source);
  ~C_LUMERI_Database() override;

  // Creates the database with the layout put into this object beforehand. More than 65,535
  // records is -5: the count travels in 16 bits.
  int DbCreate(uint32_t i_ul_NbRecord, uint8_t i_uc_NbFinger, T_LUMERI_TYPE_TEMPLATE i_x_TemplateType);
  int DbDelete(T_LUMERI_TYPE_DELETION i_uc_DeletionType);

  // Each output is set to 0 first; -16 before the database is bound to a device.
  int GetNbUsedRecord(uint32_t& o_ul_nbUsedRecord);
  int GetNbFreeRecord(uint32_t& o_ul_nbFreeRecord);
  int GetNbTotalRecord(uint32_t& o_ul_sizeDatabase);
  int GetNbFinger(uint8_t& o_uc_NbFinger);
  // 0, or 2 when the sensor reports its other template format.
  int GetFormatPK(T_LUMERI_TYPE_TEMPLATE& o_x_TemplateType);
  int GetNbField(uint32_t& o_ul_NbField);
  int GetField(uint32_t i_ul_fieldIndex, T_LUMERI_FIELD_ATTRIBUTE& o_uc_fieldAttribute, uint16_t& o_us_fieldMaxSize,
               uint8_t* o_puc_fieldName);

  // Clears the three bytes when i_b_Erase is nonzero, then sets the bit of the index (21 or
  // more: -5).
  int FillIndexDescriptor(int32_t i_b_Erase, uint8_t i_i_index, uint8_t* io_auc_FieldIndexDescriptor);
  // The identifiers and the selected fields of every record, as users of the list.
  int ReadPublicFields(const uint8_t* i_auc_FieldIndexDescriptor, C_LUMERI_UserList& o_x_UserList);
  // A query for records whose field holds the value: the first match, then the next one per call.
  int DbQueryFirst(uint32_t i_ul_FieldIndex, uint32_t i_ul_lenDataToFind, const uint8_t* i_puc_DataToFind,
                   C_LUMERI_User& o_x_User);
  int DbQueryNext(C_LUMERI_User& o_x_User);
  // A user of this database with that identifier; the sensor is not asked.
  int GetUser(uint8_t i_uc_lenUserID, const uint8_t* i_puc_UserID, C_LUMERI_User& o_x_User);
  // Live identification against the records; the user receives the identifier and the fields.
  int Identify(uint16_t i_us_Timeout, T_LUMERI_FAR i_us_FAR, uint32_t i_ul_CallbackCmd, T_LUMERI_CALLBACK i_pf_Callback,
               void* i_pv_CallbackArgument, C_LUMERI_User& o_x_User, uint32_t* o_pul_MatchingScore = nullptr,
               int32_t i_i_CoderChoice = 3);
  // Identification of the list's templates against the records.
  int IdentifyMatch(T_LUMERI_FAR i_us_FAR, C_LUMERI_TemplateList& i_x_TemplateList, C_LUMERI_User& o_x_User,
                    uint32_t* o_pul_MatchingScore = nullptr);
  int CancelLiveAcquisition();

 protected:
  int GetIndex(uint8_t& o_uc_Index);

 private:
  friend class C_LUMERI_Device;
  friend class C_LUMERI_User;

  int Check() const;
  // Called by GetDatabase: remembers the index and the device, then reads the configuration.
  void Bind(uint8_t index, C_LUMERI_Device* device);
  int GetBaseConfig();
  // Check, binding and configuration, as every getter needs them.
  int Ready();
  // Ready, then the link and the index a command needs.
  int Link(KptLinkContext*& link, uint8_t& index);
  int FfdLevel() const;
  uint8_t FingerCount() const;
  // A getter: the output 0, then what `read` gives once the database is ready.
  template <typename Value, typename Read>
  int Getter(const char* function, Value& output, Read read);
  int FindUser(C_LUMERI_User& user);
  // A record stored or deleted: the counts follow without asking the sensor.
  void RecordAdded();
  void RecordRemoved();
  // Ends the running query and counts every record free.
  void Erase();
  // Forgets the configuration and the field layout.
  void Destroy();

  int32_t guardBefore_;
  DatabaseBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
