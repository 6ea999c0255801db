#include "sensor_kit/sdk/C_LUMERI_UserList.h"

#include <memory>
#include <new>
#include <vector>

#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

struct UserListBlock {
  std::vector<std::unique_ptr<C_LUMERI_User>> users;  // insertion order
};

C_LUMERI_UserList::C_LUMERI_UserList()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) UserListBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_UserList::C_LUMERI_UserList(const C_LUMERI_UserList& source) : C_LUMERI_UserList() { *this = source; }

C_LUMERI_UserList& C_LUMERI_UserList::operator=(const C_LUMERI_UserList& source) {
  if (this == &source || Check() != kSdkOk || source.Check() != kSdkOk) return *this;
  Reset();
  for (const auto& user : source.block_->users) {
    if (AddUser(*user) != kSdkOk) break;
  }
  return *this;
}

C_LUMERI_UserList::~C_LUMERI_UserList() {
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  delete block_;
  block_ = nullptr;
}

int C_LUMERI_UserList::Check() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

int C_LUMERI_UserList::GetNbUser(uint32_t& o_ul_NbUser) {
  o_ul_NbUser = 0;
  const int result = Check();
  if (result == kSdkOk) o_ul_NbUser = static_cast<uint32_t>(block_->users.size());
  return result;
}

int C_LUMERI_UserList::GetUser(uint32_t i_ul_UserIndex, C_LUMERI_User*& o_px_User) {
  static constexpr char kName[] = "C_LUMERI_UserList::GetUser";
  SdkTrace(kTraceEntry, kName, "i_ul_UserIndex = %u", i_ul_UserIndex);
  int result = Check();
  if (result == kSdkOk && i_ul_UserIndex >= block_->users.size()) result = kSdkUserNotFound;
  if (result == kSdkOk) o_px_User = block_->users[i_ul_UserIndex].get();
  SdkTrace(kTraceReturn, kName, "Ret = %d", result);
  return result;
}

int C_LUMERI_UserList::AddUser(C_LUMERI_User& i_x_User) {
  int result = Check();
  if (result == kSdkOk) result = i_x_User.Check();
  if (result != kSdkOk) return result;
  std::unique_ptr<C_LUMERI_User> user(new (std::nothrow) C_LUMERI_User);
  if (user == nullptr || user->Check() != kSdkOk) return kSdkNoMemory;
  uint32_t length = 0;
  uint8_t* id = nullptr;
  if (i_x_User.C_LUMERI_FieldList::GetField(0, length, id) == kSdkOk) result = user->SetUserId(length, id);
  if (result != kSdkOk) return result;
  user->Bind(i_x_User.BoundDatabase(), i_x_User.RecordIndex());
  try {
    block_->users.push_back(std::move(user));
  } catch (...) {
    return kSdkNoMemory;
  }
  return kSdkOk;
}

int C_LUMERI_UserList::Reset() {
  const int result = Check();
  if (result == kSdkOk) block_->users.clear();
  return result;
}

C_LUMERI_User* C_LUMERI_UserList::UserOfRecord(uint32_t recordIndex) {
  for (const auto& user : block_->users) {
    if (user->RecordIndex() == recordIndex) return user.get();
  }
  return nullptr;
}

}  // namespace lumeri_sdk
