#pragma once
// What the SDK's biometric methods share around one sensor command: the callback registrations
// of its asynchronous messages, the template records of a list, and the folding of a command's
// status and result bytes into one SDK code. Internal to the SDK.

#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

// A sensor callback behind the link's form of an asynchronous callback.
struct CallbackBinding {
  T_LUMERI_CALLBACK callback;
  void* argument;
};

// The kinds of the sensor's asynchronous messages.
enum AsyncMessageKind : uint8_t {
  kMessagePosition = 1,
  kMessageLiveImage = 2,
  kMessageProgress = 4,
  kMessageLastImage = 8,
  kMessageCodeQuality = 64,
  kMessageDetectQuality = 128,
};

// Whether an asynchronous message holds what its kind declares: one byte (placement, qualities),
// four (enrolment progress), or an image header and the width x height pixels it announces (live
// and last images). Kinds without a declared size pass as they are.
bool AsyncMessageHolds(uint8_t kind, const uint8_t* value, uint32_t length);

// Hands a message to the caller's callback, which is told no length: a message shorter than its
// kind declares is dropped.
int RelayAsync(void* argument, uint8_t identifier, uint8_t* value, uint32_t length);

// The asynchronous keys a command registered, unregistered again whatever the command gave.
class AsyncRegistration {
 public:
  AsyncRegistration(KptLinkContext* link, T_LUMERI_CALLBACK callback, void* argument)
      : link_(link), binding_{callback, argument} {}
  AsyncRegistration(const AsyncRegistration&) = delete;
  AsyncRegistration& operator=(const AsyncRegistration&) = delete;
  ~AsyncRegistration() {
    for (uint16_t key : keys_) KPT_UnregisterAsyncILV(link_, key);
  }

  // Every bit of the mask among the selectable ones needs the callback (-5 before anything is
  // registered); then each such key is registered.
  int Register(uint32_t mask, uint32_t selectable);

 private:
  KptLinkContext* link_;
  CallbackBinding binding_;
  std::vector<uint16_t> keys_;
};

// The result of a method, traced on its way out.
inline int Returned(const char* function, int result) {
  SdkTrace(kTraceReturn, function, "Ret = %d", result);
  return result;
}

// A raw result folded into an SDK code.
inline int Converted(KptLinkContext* link, int32_t raw, uint8_t status = 0, int32_t embedded = 0) {
  return ConvertError(link, &raw, status, embedded);
}

// The records a list sends and their count: its X9.84 object alone (type 0x55, the count being
// the list's X9.84 template index), else its templates; -20 for an empty list.
int TemplateRecords(C_LUMERI_TemplateList& list, uint8_t x984Index, std::vector<KptTemplateRecord>* records,
                    uint8_t* sent);

// A command's result with its status byte, then the sensor's result byte.
int CommandResult(KptLinkContext* link, int32_t raw, uint8_t status, uint8_t resultByte);

}  // namespace lumeri_sdk
