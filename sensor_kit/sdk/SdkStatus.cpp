#include "sensor_kit/sdk/SdkStatus.h"

#include <algorithm>
#include <initializer_list>

#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

int32_t g_i_InternalError = 0;

namespace {

// A sensor status byte that the command library folded into its result: status - 2455.
constexpr int32_t kFoldedStatusLow = -2454, kFoldedStatusHigh = -2200, kFoldedStatusBase = 2455;

struct StatusRow {
  std::initializer_list<uint8_t> bytes;
  int32_t code;
};

const StatusRow kStatusRows[] = {
    {{0x02, 0xE3}, kSdkNoMatch},     {{0x04}, kSdkDatabaseFull},      {{0x05}, kSdkDatabaseEmpty},
    {{0x22, 0xDB}, kSdkFalseFinger}, {{0x23, 0xDA}, kSdkMoistFinger}, {{0x9D}, kSdkNotImplemented},
    {{0xBB}, kSdkStatusBB},          {{0xBC}, kSdkStatusBC},          {{0xE0, 0xF0}, kSdkSecurity},
    {{0xE2}, kSdkNoCertificate},     {{0xE4}, kSdkSameFinger},        {{0xE5}, kSdkAborted},
    {{0xE6}, kSdkUserNotFound},      {{0xE8}, kSdkFieldNameTooLong},  {{0xE9}, kSdkNoSuchField},
    {{0xEB}, kSdkFieldTooLong},      {{0xF2}, kSdkKptMemory},         {{0xF6}, kSdkBaseExists},
    {{0xF7}, kSdkNoSuchBase},        {{0xF8}, kSdkAlreadyEnrolled},   {{0xFA}, kSdkNoResponse},
    {{0xFB}, kSdkInvalidUserData},   {{0xFC}, kSdkInvalidUserId},     {{0xFD}, kSdkInvalidTemplate},
    {{0xFE}, kSdkInvalidParameter},
};

bool In(int32_t value, std::initializer_list<int32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool Between(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Link, transport and command codes, in the order they are told apart.
int32_t ConvertTransportCode(int32_t raw) {
  if (raw == 0) return kSdkOk;
  if (raw == KPT_ERR_CLOSING) return kSdkAborted;
  if (raw == KPT_ERR_NOT_OPEN) return kSdkNotOpen;
  if (Between(raw, -10499, -10000)) return kSdkCallbackFailed;
  if (In(raw, {-422, -48})) return kSdkServerMissing;
  if (In(raw, {-431, -432, -435, -1005, -1006, -1001, -1003, -710, -722, -723, -711}) || Between(raw, -2199, -2000)) {
    return kSdkSecurity;
  }
  if (In(raw, {-1004, -1000, -1002, -217, -1008, -529})) return kSdkInvalidParameter;
  // The USB sensor went away (the link reopens it on the next call once it is back).
  if (In(raw, {TLUSB_NO_DEVICE, TLUSB_STOPPED})) return kSdkNotPlugged;
  if (Between(raw, -459, -390) || Between(raw, -599, -520)) return kSdkProtocol;
  if (raw == -1009) return kSdkBadCertificate;
  if (raw == -724) return kSdkCertificateIdentity;
  if (raw == -719) return kSdkIdentitySize;
  return kSdkDeviceError;
}

}  // namespace

int32_t ConvertIlvStatus(int32_t* result, uint8_t status) {
  if (status == 0x00 || status == 0x01) return *result;
  *result = kSdkUnknownStatus;
  for (const StatusRow& row : kStatusRows) {
    if (std::find(row.bytes.begin(), row.bytes.end(), status) != row.bytes.end()) *result = row.code;
  }
  return *result;
}

int32_t ConvertError(KptLinkContext* link, int32_t* result, uint8_t status, int32_t embeddedError) {
  if (*result == 0 && status == 0) return kSdkOk;
  if (Between(*result, kFoldedStatusLow, kFoldedStatusHigh)) {
    status = static_cast<uint8_t>(*result + kFoldedStatusBase);
    *result = 0;
  }
  const int32_t last = link != nullptr ? KPT_GetLastEmbeddedError(link) : status;
  for (int32_t raw : {*result, embeddedError, last}) {
    if (raw != 0) {
      g_i_InternalError = raw;
      break;
    }
  }
  if (status != 0) {
    ConvertIlvStatus(result, status);
  } else {
    *result = ConvertTransportCode(*result);
  }
  SdkTrace(kTraceStep, "ConvertError", "ILV_Status = 0x%02X (%d), EmbeddedError = 0x%08X (%d) Ret = 0x%08X (%d)",
           status, status, static_cast<uint32_t>(embeddedError), embeddedError, static_cast<uint32_t>(*result),
           *result);
  return *result;
}

int32_t OpenFailure(int32_t raw) { return raw == -422 ? kSdkServerMissing : kSdkCannotConnect; }

}  // namespace lumeri_sdk
