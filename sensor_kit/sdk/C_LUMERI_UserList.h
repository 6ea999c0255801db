#pragma once
// Users read in bulk from a database (C_LUMERI_Database::ReadPublicFields). The list owns its
// users; they die with it or with its next filling.
//
// Guard words and private block as in every class of the SDK (-22, -41).

#include <cstdint>

#include "sensor_kit/sdk/C_LUMERI_User.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct UserListBlock;

class LUMERI_SDK_EXPORT C_LUMERI_UserList {
 public:
  C_LUMERI_UserList();
  // Each user of the source as AddUser would make it: identifier, database and record index.
  C_LUMERI_UserList(const C_LUMERI_UserList& source);
  C_LUMERI_UserList& operator=(const C_LUMERI_UserList& source);
  virtual ~C_LUMERI_UserList();

  int GetNbUser(uint32_t& o_ul_NbUser);
  // The user at that position, owned by the list; past the end -33.
  int GetUser(uint32_t i_ul_UserIndex, C_LUMERI_User*& o_px_User);

 private:
  friend class C_LUMERI_Database;

  int Check() const;
  // Appends a user with the given user's identifier, database and record index.
  int AddUser(C_LUMERI_User& i_x_User);
  int Reset();
  // The user of that record, or null.
  C_LUMERI_User* UserOfRecord(uint32_t recordIndex);

  int32_t guardBefore_;
  UserListBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
