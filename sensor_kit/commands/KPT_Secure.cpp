// The secure modes of a link (tunnelling, offered security), the envelope 0x86 they put round
// requests and replies, and the security commands.

#include "sensor_kit/commands/KPT_Secure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sensor_kit/commands/KPT_SecureChannel.h"

namespace kpt100 {
namespace {

using Bytes = std::vector<uint8_t>;

// The counter travels little-endian, straight after the inner frame, in both modes.
constexpr uint32_t kCounterSize = 4;
// Status byte, counter and MAC around a tunnelled inner frame.
constexpr uint32_t kTunnelOverhead = 1 + kCounterSize + KPT_MAC_SIZE;
// Milliseconds, used only by KPT_SECU_MutualAuthInit2; the other commands here run with
// KPT_DEFAULT_TIMEOUT.
constexpr uint32_t kAuth2SendMs = 7000, kAuth2ReceiveMs = 30000;

// Requests that travel plain while tunnelling is on.
constexpr uint16_t kTunnelPlain[] = {0x05,  0x0F,  0x50,  0x70,  0x80,  0x81,  0x83,  0x84,  0x85,  0x86,  0xEE,  0x101,
                                     0x102, 0x104, 0x105, 0x107, 0x10D, 0x10E, 0x10F, 0x110, 0x114, 0x118, 0x11C, 0x11D,
                                     0x11E, 0x130, 0x131, 0x132, 0x150, 0x160, 0x501, 0x502, 0x503, 0x504};
// Requests that travel plain under offered security.
constexpr uint16_t kOfferedPlain[] = {0x70, 0x170, 0x171};

// Taking the array by reference keeps its length N, so a list can grow without a separate count to
// maintain.
template <size_t N>
bool Listed(const uint16_t (&list)[N], uint16_t identifier) {
  return std::find(std::begin(list), std::end(list), identifier) != std::end(list);
}

// The answer depends on the mode as well as the identifier: 0x50 travels plain while tunnelling
// but is wrapped under offered security. SecureWrap asks about a request and SecureCheck about a
// reply, so an edit to kTunnelPlain changes both directions.
bool MustWrap(const KptSecureState& state, uint16_t identifier) {
  if (state.Tunnelling()) return !Listed(kTunnelPlain, identifier);
  if (state.Offered()) return !Listed(kOfferedPlain, identifier);
  return false;
}

// Low byte first: 0x1234 is written as 34 12. Bits above the sixteenth are dropped, so PutTagged
// checks the range before it calls this.
void Put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Inverse of Put32. The top byte is cast before its shift because a plain int would have its sign
// bit reached when bytes[3] is 0x80 or more.
uint32_t Read32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// An ILV frame of the identifier and value.
int Frame(uint16_t identifier, const Bytes& value, Bytes* frame) {
  // The 16 extra bytes leave room for the ILV header; the frame is cut back to the length
  // ILV_AddValue reports once the value is in.
  frame->assign(value.size() + 16, 0);
  uint32_t length = 0;
  ILV_Init(frame->data(), &length, identifier);
  const int result = ILV_AddValue(frame->data(), static_cast<uint32_t>(frame->size()), &length, value.data(),
                                  static_cast<uint32_t>(value.size()));
  frame->resize(length);
  return result;
}

// A tagged block of a security request: tag, u16 length, bytes.
int PutTagged(Bytes& out, uint8_t tag, uint32_t length, const uint8_t* bytes) {
  // The length field has 16 bits, so 65535 bytes is the limit. A null pointer is accepted with
  // length 0 and gives the tag followed by 00 00. The check comes first, so a refused block leaves
  // `out` unchanged.
  if (length > 0xFFFF || (bytes == nullptr && length != 0)) return ILV_ERR_CAPACITY;
  out.push_back(tag);
  Put16(out, length);
  if (length != 0) out.insert(out.end(), bytes, bytes + length);
  return KPT_OK;
}

// Reads a tagged block of a reply value and copies its bytes into a new block.
int TakeTagged(const uint8_t* value, uint32_t size, uint32_t* at, uint8_t tag, KptSecuBlock* out) {
  // Needs *at <= size on entry, or the unsigned subtraction wraps. The comparisons are written as
  // `size - *at` so that a large length from the reply cannot overflow a sum.
  if (size - *at < 3) return KPT_ERR_REPLY_INCONSISTENT;
  if (value[*at] != tag) return KPT_ERR_REPLY_TAG;
  // Little-endian length: the bytes 2C 01 after the tag mean 300, so the block takes 303 bytes of
  // the value in total.
  const uint32_t length = value[*at + 1] | value[*at + 2] << 8;
  *at += 3;
  if (size - *at < length) return KPT_ERR_REPLY_INCONSISTENT;
  // An empty block still gets one byte of storage, so its data is not null. Callers rely on this,
  // since null data stands for "nothing received". The block belongs to the caller; `out` is
  // written only on success.
  auto* copy = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
  if (copy == nullptr) return KPT_ERR_SECU_NO_MEMORY;
  std::memcpy(copy, value + *at, length);
  *at += length;
  *out = {length, copy};
  return KPT_OK;
}

// Resetting the block makes a second call harmless, because free accepts null. Error paths can
// therefore free blocks that were never filled.
void FreeBlock(KptSecuBlock* block) {
  std::free(block->data);
  *block = {0, nullptr};
}

// One security exchange. On success with a status 0 reply, `value` and `size` describe the
// reply value after the status byte and `reply` holds the frame; otherwise nothing is held.
class Exchange {
 public:
  explicit Exchange(KptLinkContext* context) : context_(context) {}
  ~Exchange() { KPT_FrameRelease(context_, &reply_); }
  // The object owns the reply frame; a copy would release the same frame twice.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Builds the request frame, sends it and keeps the reply only if there is a value to read. Null
  // `status` or `embedded` pointers are replaced by locals, because the status is needed here even
  // when the caller does not want it.
  int Run(uint16_t identifier, const Bytes& requestValue, uint8_t* status, int32_t* embedded,
          uint32_t sendMs = KPT_DEFAULT_TIMEOUT, uint32_t receiveMs = KPT_DEFAULT_TIMEOUT) {
    uint8_t ownStatus = 0;
    int32_t ownEmbedded = 0;
    if (status == nullptr) status = &ownStatus;
    if (embedded == nullptr) embedded = &ownEmbedded;
    Bytes request;
    int result = Frame(identifier, requestValue, &request);
    if (result != KPT_OK) return result;
    uint32_t replySize = 0;
    uint8_t* after = nullptr;
    result =
        KPT_SendReceiveTimeout(context_, sendMs, receiveMs, identifier, request.data(),
                               static_cast<uint32_t>(request.size()), &reply_, &replySize, &after, status, embedded);
    // A refusal by the sensor is not an error here: with a non-zero status and a successful
    // transfer, Run returns KPT_OK and holds nothing. Callers must test Accepted() before reading
    // Value(), and pass the status on to their own caller.
    if (result != KPT_OK || after == nullptr || *status != 0) {
      KPT_FrameRelease(context_, &reply_);
      return result;
    }
    value_ = after;
    // The ILV length counts the status byte, which `after` has already passed: a length of 28
    // leaves 27 readable bytes.
    size_ = ILV_GetLength(reply_) - 1;
    return KPT_OK;
  }
  // True when Run gave a reply value to read.
  bool Accepted() const { return value_ != nullptr; }
  // Points into the reply frame, so it is valid only while this Exchange lives. Anything handed to
  // the caller has to be copied out first, as TakeTagged does.
  const uint8_t* Value() const { return value_; }
  uint32_t Size() const { return size_; }

 private:
  KptLinkContext* context_;
  uint8_t* reply_ = nullptr;
  const uint8_t* value_ = nullptr;
  uint32_t size_ = 0;
};

// The result of an authentication step refused by the sensor.
int AuthRefusal(uint8_t status, int32_t embedded) {
  // Status 1 becomes 1 - 2455 = -2454. An embedded error with status 0 gives -2455 itself, so the
  // embedded value has to be read from the caller's output.
  if (status != 0) return static_cast<int>(status) + KPT_AUTH_STATUS_BASE;
  if (embedded != 0) return KPT_AUTH_STATUS_BASE;
  return KPT_OK;
}

// `subject` points into the certificate, so there is nothing to free, and the certificate must
// outlive the call. `digest` needs room for KPT_SHA1_SIZE bytes.
int SubjectHash(uint32_t length, const uint8_t* certificate, uint8_t* digest) {
  KptDerItem subject;
  const int result = CertificateSubject(length, certificate, &subject);
  if (result != KPT_OK) return result;
  return CalcShs(subject.data, subject.length, digest);
}

}  // namespace

// Null data is what makes the next KPT_OfferedSecurityOpen read the certificate from the sensor
// again.
void ForgetCertificate(KptSecureState& state) { FreeBlock(&state.deviceCertificate); }

// Builds the envelope for a request. KPT_OK with an empty `envelope` means the frame is to be sent
// as it is, either because no mode is on or because the identifier is on the mode's plain list. A
// wrapped request also updates state.counter, and under offered security state.digest, which
// SecureCheck compares with the reply.
int SecureWrap(KptSecureState& state, const uint8_t* frame, uint32_t size, std::vector<uint8_t>* envelope) {
  envelope->clear();
  if (!state.Tunnelling() && !state.Offered()) return KPT_OK;
  const int checked = ILV_Check(frame, size);
  if (checked != ILV_OK) return checked;
  if (!MustWrap(state, ILV_GetIdentifier(frame))) return KPT_OK;

  Bytes value(frame, frame + size);
  // Under offered security the counter is a fresh random number for this request; tunnelling
  // counts up from the 0 set by KPT_TunnelingOpen, so its first wrapped request carries 1.
  if (state.Offered()) {
    uint8_t fresh[kCounterSize] = {};
    const int result = state.random(kCounterSize, fresh);
    if (result != 0) return result;
    state.counter = Read32(fresh);
  } else {
    ++state.counter;
  }
  Put32(value, state.counter);
  const uint32_t length = static_cast<uint32_t>(value.size());
  if (state.Offered()) {
    // The digest covers inner frame and counter and is not added to the request. It stays in the
    // state until the reply brings its own copy back, so another wrapped request in between would
    // replace it.
    const int result = CalcShs(value.data(), length, state.digest);
    if (result != KPT_OK) return result;
  } else {
    // The MAC covers the value padded with zeros to the next multiple of 8, a whole block more
    // when it is one already.
    uint8_t mac[KPT_MAC_SIZE] = {};
    // A length of 20 is padded to 24, and 24 to 32. The padding serves the MAC only: the resize
    // below removes it before the MAC is appended.
    value.resize(length - length % 8 + 8, 0);
    int result = state.mac(static_cast<uint32_t>(value.size()), value.data(), mac);
    if (result != 0) return result;
    value.resize(length);
    value.insert(value.end(), mac, mac + sizeof mac);
    const uint32_t withMac = static_cast<uint32_t>(value.size());
    // Only whole blocks of 8 are enciphered: with 20 bytes and an 8-byte MAC, 24 of the 28 go
    // through the callback and the last 4 stay as they are. Source and destination are the same
    // buffer, so the callback must be able to work in place.
    result = state.encrypt(withMac - withMac % 8, value.data(), value.data());
    if (result != 0) return result;
  }
  return Frame(ILV_ID_SECURE, value, envelope);
}

// Checks a received frame against the current mode and, for an envelope, replaces it in place by
// its inner frame. `frame` and `size` change only after the checks have passed; on an error the
// envelope is still there.
int SecureCheck(KptSecureState& state, uint8_t* frame, uint32_t* size, int32_t* embedded) {
  *embedded = 0;
  if (frame == nullptr || *size == 0) return KPT_ERR_NO_FRAME;
  int result = ILV_Check(frame, *size);
  if (result != ILV_OK) return result;
  const uint16_t identifier = ILV_GetIdentifier(frame);
  // An error frame is let through before the mode checks, so it is accepted plain in both modes.
  if (identifier == ILV_ID_ERROR) return KPT_OK;
  if (identifier != ILV_ID_SECURE) {
    if (state.Tunnelling() && MustWrap(state, identifier)) return KPT_ERR_PLAIN_TUNNEL;
    if (state.Offered() && identifier != ILV_ID_ASYNC) return KPT_ERR_PLAIN_OFFERED;
    return KPT_OK;
  }
  uint8_t* value = ILV_GetValue(frame);
  const uint32_t valueLength = ILV_GetLength(frame);
  uint8_t status = 0;
  result = ILV_GetStatus(value, valueLength, &status, embedded);
  if (result != ILV_OK) return result;
  // An embedded error ends the check with that error as the result, before anything is deciphered
  // or verified.
  if (*embedded != 0) return *embedded;

  const uint32_t body = valueLength - 1;  // after the status byte
  Bytes inner;
  if (state.Tunnelling()) {
    // At least 13 bytes are needed: status, counter and MAC. Without this check the subtraction
    // that gives innerSize would wrap.
    if (valueLength < kTunnelOverhead) return ILV_ERR_SIZE;
    // Starting from a full copy puts the last body % 8 bytes in place, which the decrypt callback
    // does not touch: for a body of 28 it handles 24 and the other 4 come from this copy.
    Bytes scratch(value + 1, value + 1 + body);
    result = state.decrypt(body - body % 8, value + 1, scratch.data());
    if (result != 0) return result;
    // With a value of 29 bytes the inner frame has 16; in `scratch` the counter then sits at 16 to
    // 19 and the MAC at 20 to 27.
    const uint32_t innerSize = valueLength - kTunnelOverhead;
    result = ILV_Check(scratch.data(), innerSize);
    if (result != ILV_OK) return result;
    const bool async = ILV_GetIdentifier(scratch.data()) == ILV_ID_ASYNC;
    if (!async && Read32(scratch.data() + innerSize) != state.counter) return KPT_ERR_COUNTER;
    uint8_t mac[KPT_MAC_SIZE];
    uint8_t* macAt = scratch.data() + innerSize + kCounterSize;
    std::memcpy(mac, macAt, sizeof mac);
    std::memset(macAt, 0, sizeof mac);
    if (!async) {
      // The reply's MAC covers inner frame and counter rounded up to a multiple of 8; the
      // zeroed MAC bytes are the padding.
      int verified = 0;
      // For a body of 28, inner frame and counter make 20 bytes and 27 - 3 = 24 are checked. For a
      // body of 32 they make 24, and 31 - 7 = 24 again: a full multiple of 8 gets no extra block
      // here, unlike the request padding in SecureWrap. The MAC must be saved and zeroed first, as
      // its place serves as padding.
      result = state.macVerify((body - 1) - (body - 1) % 8, scratch.data(), mac, &verified);
      if (result != 0) return result;
      if (verified == 0) return KPT_ERR_NOT_VERIFIED;
    }
    inner.assign(scratch.begin(), scratch.begin() + innerSize);
  } else {
    uint32_t innerSize = 0;
    // The signature has no fixed size, so the inner frame's end cannot be computed from the total
    // as in tunnelling; the inner frame's own header has to give it.
    result = ILV_CheckWithin(value + 1, body, &innerSize);
    if (result != ILV_OK) return result;
    // Guarantees the 24 bytes of counter and digest, so the reads below stay inside the body and
    // `body - signedSize` cannot wrap.
    if (body - innerSize < kCounterSize + KPT_SHA1_SIZE) return ILV_ERR_SIZE;
    const uint8_t* counter = value + 1 + innerSize;
    if (ILV_GetIdentifier(value + 1) != ILV_ID_ASYNC && Read32(counter) != state.counter) return KPT_ERR_COUNTER;
    if (std::memcmp(counter + kCounterSize, state.digest, KPT_SHA1_SIZE) != 0) return KPT_ERR_DIGEST;
    if (state.deviceCertificate.data == nullptr) return KPT_ERR_NO_CERTIFICATE;
    // The signature covers inner frame, counter and digest, and fills the rest of the body: with a
    // body of 300 and an inner frame of 20, 44 bytes are signed and 256 are signature.
    const uint32_t signedSize = innerSize + kCounterSize + KPT_SHA1_SIZE;
    int verified = 0;
    result = state.verify(state.deviceCertificate.length, state.deviceCertificate.data, body - signedSize,
                          value + 1 + signedSize, signedSize, value + 1, &verified);
    if (result != 0) return result;
    if (verified == 0) return KPT_ERR_NOT_VERIFIED;
    inner.assign(value + 1, value + 1 + innerSize);
  }
  // `inner` is a separate copy because the inner frame may lie inside `frame` itself. It is
  // shorter than the envelope, so it fits.
  std::memcpy(frame, inner.data(), inner.size());
  *size = static_cast<uint32_t>(inner.size());
  return KPT_OK;
}

}  // namespace kpt100

using kpt100::Bytes;
using kpt100::Exchange;

extern "C" {

// Runs the two-step authentication and switches tunnelling on only if it succeeds throughout. Each
// step runs only while `result` is KPT_OK, so the first failure falls through to the clean-up at
// the end and leaves the mode callbacks unchanged.
int KPT_TunnelingOpen(KptLinkContext* context, KptTripleDesSignFn i_pf_CallbackTripleDesSign,
                      KptTripleDesCryptFn i_pf_CallbackTripleDesCrypt,
                      KptTripleDesVerifSignFn i_pf_CallbackTripleDesVerifSign,
                      KptTripleDesCryptFn i_pf_CallbackTripleDesDecrypt,
                      KptTunnelingInit1Fn i_pf_CallbackTunnelingInit1, KptTunnelingInit2Fn i_pf_CallbackTunnelingInit2,
                      uint32_t hostCertificateLength, const uint8_t* hostCertificate, uint8_t* status,
                      int32_t* embeddedError) {
  uint8_t ownStatus = 0;
  int32_t ownEmbedded = 0;
  if (status == nullptr) status = &ownStatus;
  if (embeddedError == nullptr) embeddedError = &ownEmbedded;
  *status = 0;
  *embeddedError = 0;
  if (context == nullptr) return KPT_ERR_NULL;
  if (i_pf_CallbackTripleDesSign == nullptr || i_pf_CallbackTripleDesCrypt == nullptr ||
      i_pf_CallbackTripleDesVerifSign == nullptr || i_pf_CallbackTripleDesDecrypt == nullptr ||
      i_pf_CallbackTunnelingInit1 == nullptr || i_pf_CallbackTunnelingInit2 == nullptr) {
    return KPT_ERR_TUNNEL_CALLBACKS;
  }
  KptSecureState& state = kpt100::SecureStateOf(context);
  if (state.Offered()) return KPT_ERR_OFFERED_ON;

  KptMutualAuth1 first{};
  KptSecuBlock sensorAnswer{0, nullptr};
  int result = KPT_SECU_MutualAuthInit1(context, hostCertificateLength, hostCertificate, &first, status, embeddedError);
  // A refused step returns KPT_OK with an empty reply, so it must be turned into an error here,
  // before the certificate in `first` is used.
  if (result == KPT_OK) result = kpt100::AuthRefusal(*status, *embeddedError);
  uint8_t sensorHash[KPT_SHA1_SIZE], hostHash[KPT_SHA1_SIZE];
  if (result == KPT_OK) result = kpt100::SubjectHash(first.certificateLength, first.certificate, sensorHash);
  if (result == KPT_OK) result = kpt100::SubjectHash(hostCertificateLength, hostCertificate, hostHash);
  if (result == KPT_OK) {
    uint32_t answerLength = 0;
    uint8_t* answer = nullptr;
    // The answer buffer stays the callback's and is not freed here; it has to remain valid until
    // KPT_SECU_MutualAuthInit2 has copied it into the request.
    result = i_pf_CallbackTunnelingInit1(first.randomLength, first.random, first.certificateLength, first.certificate,
                                         KPT_SHA1_SIZE, sensorHash, KPT_SHA1_SIZE, hostHash, &answerLength, &answer, 0);
    if (result == KPT_OK) {
      const KptSecuBlock hostAnswer{answerLength, answer};
      result = KPT_SECU_MutualAuthInit2(context, &hostAnswer, &sensorAnswer, status, embeddedError);
      if (result == KPT_OK) result = kpt100::AuthRefusal(*status, *embeddedError);
    }
  }
  // The sensor's answer is freed before this function returns, so the callback must copy whatever
  // it wants to keep.
  if (result == KPT_OK) result = i_pf_CallbackTunnelingInit2(sensorAnswer.length, sensorAnswer.data);
  if (result == KPT_OK) {
    // Counter and callbacks are set together after the last step, so the authentication itself is
    // not run under the new mode.
    state.counter = 0;
    state.mac = i_pf_CallbackTripleDesSign;
    state.encrypt = i_pf_CallbackTripleDesCrypt;
    state.macVerify = i_pf_CallbackTripleDesVerifSign;
    state.decrypt = i_pf_CallbackTripleDesDecrypt;
  }
  // Reached after success and failure alike; `first` starts zeroed, so free sees null for a part
  // that never arrived.
  std::free(first.certificate);
  std::free(first.random);
  kpt100::FreeBlock(&sensorAnswer);
  return result;
}

// Changes the host's state only; nothing is sent to the sensor. Calling it when tunnelling is off
// does no harm.
int KPT_TunnelingClose(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  KptSecureState& state = kpt100::SecureStateOf(context);
  state.mac = nullptr;
  state.encrypt = nullptr;
  state.macVerify = nullptr;
  state.decrypt = nullptr;
  return KPT_OK;
}

// Makes sure a sensor certificate is held, then switches the mode on. KPT_OfferedSecurityClose
// keeps the certificate, so a later open on the same state skips both the read and the
// verifyCertificate call unless ForgetCertificate ran in between.
int KPT_OfferedSecurityOpen(KptLinkContext* context, KptGenRandomFn i_pf_CallbackGenRandom,
                            KptVerifSignatureFn i_pf_CallbackVerifOfferedSecuritySignature,
                            KptVerifCertifFn verifyCertificate) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (i_pf_CallbackGenRandom == nullptr || i_pf_CallbackVerifOfferedSecuritySignature == nullptr) {
    return KPT_ERR_OFFERED_CALLBACKS;
  }
  KptSecureState& state = kpt100::SecureStateOf(context);
  if (state.Tunnelling()) return KPT_ERR_TUNNEL_ON;
  if (state.deviceCertificate.data == nullptr) {
    uint8_t status = 0;
    int32_t embedded = 0;
    // The certificate is read straight into the state, which owns the block from then on.
    int result = KPT_SecuReadCertificate(context, 0, &state.deviceCertificate, &status, &embedded);
    if (result == KPT_OK && embedded != 0) result = embedded;
    // A refusal without an embedded error leaves no certificate to check replies against.
    if (result == KPT_OK && state.deviceCertificate.data == nullptr) result = KPT_ERR_NO_CERTIFICATE;
    if (result == KPT_OK && verifyCertificate != nullptr) {
      int accepted = 0;
      result = verifyCertificate(state.deviceCertificate.length, state.deviceCertificate.data, &accepted);
      if (result == KPT_OK && accepted == 0) result = KPT_ERR_CERT_REFUSED;
    }
    // Dropping the certificate on failure matters: if a refused one stayed, the next open would
    // find it and skip the check.
    if (result != KPT_OK) {
      kpt100::ForgetCertificate(state);
      return result;
    }
  }
  // Set last, because the certificate command 0x81 is not in kOfferedPlain and would need an
  // envelope if the mode were already on.
  state.random = i_pf_CallbackGenRandom;
  state.verify = i_pf_CallbackVerifOfferedSecuritySignature;
  return KPT_OK;
}

// Leaves the certificate in the state for the next open; only the two callbacks are cleared.
int KPT_OfferedSecurityClose(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  KptSecureState& state = kpt100::SecureStateOf(context);
  state.random = nullptr;
  state.verify = nullptr;
  return KPT_OK;
}

// The output pointers may be null and are then skipped. If the sensor refuses, the result is still
// KPT_OK and the outputs other than `status` are left untouched, so check the status first.
int KPT_SECU_GetSerialNumber(KptLinkContext* context, uint8_t* serialNumber, uint8_t* securityConfig, uint16_t* far,
                             uint8_t* status) {
  if (status != nullptr) *status = 0;
  if (context == nullptr) return KPT_ERR_NULL;
  Exchange exchange(context);
  const int result = exchange.Run(KPT_ID_SECU_SERIAL, {}, status, nullptr);
  if (result != KPT_OK || !exchange.Accepted()) return result;
  // 27 bytes are needed: the serial number at 0 to 23, the configuration byte at 24 and `far` at
  // 25 and 26, low byte first. A longer reply is accepted and the rest ignored.
  if (exchange.Size() < KPT_SECU_SERIAL_SIZE + 3) return KPT_ERR_REPLY_INCONSISTENT;
  const uint8_t* value = exchange.Value();
  if (serialNumber != nullptr) std::memcpy(serialNumber, value, KPT_SECU_SERIAL_SIZE);
  if (securityConfig != nullptr) *securityConfig = value[KPT_SECU_SERIAL_SIZE];
  if (far != nullptr) {
    *far = static_cast<uint16_t>(value[KPT_SECU_SERIAL_SIZE + 1] | value[KPT_SECU_SERIAL_SIZE + 2] << 8);
  }
  return KPT_OK;
}

// `certificate` is emptied first without freeing what it held, so release an earlier block
// beforehand. After a refusal the result is KPT_OK and the data null; after success the caller
// owns the block and returns it through KPT_SecuReadCertificateFree.
int KPT_SecuReadCertificate(KptLinkContext* context, uint8_t index, KptSecuBlock* certificate, uint8_t* status,
                            int32_t* embeddedError) {
  if (certificate != nullptr) *certificate = {0, nullptr};
  if (context == nullptr || certificate == nullptr) return KPT_ERR_NULL;
  Exchange exchange(context);
  const int result = exchange.Run(KPT_ID_SECU_READ_CERTIFICATE, {index}, status, embeddedError);
  if (result != KPT_OK || !exchange.Accepted()) return result;
  uint32_t at = 0;
  KptSecuBlock read{0, nullptr};
  const int taken = kpt100::TakeTagged(exchange.Value(), exchange.Size(), &at, KPT_SECU_TAG_CERTIFICATE, &read);
  if (taken != KPT_OK) return taken;
  // The block must fill the value exactly; trailing bytes make the reply inconsistent, and the
  // copy already made has to be freed.
  if (at != exchange.Size()) {
    kpt100::FreeBlock(&read);
    return KPT_ERR_REPLY_INCONSISTENT;
  }
  *certificate = read;
  return KPT_OK;
}

int KPT_SecuReadCertificateFree(KptSecuBlock* certificate) {
  if (certificate != nullptr) kpt100::FreeBlock(certificate);
  return KPT_OK;
}

// A refusal shows only in `status` and `embeddedError`, not in the result. A certificate over
// 65535 bytes is turned down by PutTagged before anything is sent.
int KPT_SECU_StoCertif(KptLinkContext* context, const KptSecuBlock* certificate, uint8_t* status,
                       int32_t* embeddedError) {
  if (context == nullptr || certificate == nullptr) return KPT_ERR_NULL;
  Bytes value;
  const int result = kpt100::PutTagged(value, KPT_SECU_TAG_CERTIFICATE, certificate->length, certificate->data);
  if (result != KPT_OK) return result;
  return Exchange(context).Run(KPT_ID_SECU_STORE_CERTIFICATE, value, status, embeddedError);
}

int KPT_SECU_StoPkcs12(KptLinkContext* context, uint32_t length, const uint8_t* token, uint32_t antiReplayCounter,
                       uint8_t* status, int32_t* embeddedError) {
  if (context == nullptr) return KPT_ERR_NULL;
  Bytes value;
  // The counter goes first and has no tag: a 3-byte token gives a value of 4 + 1 + 2 + 3 = 10
  // bytes.
  kpt100::Put32(value, antiReplayCounter);
  int result = kpt100::PutTagged(value, KPT_SECU_TAG_TOKEN, length, token);
  if (result != KPT_OK) return result;
  Exchange exchange(context);
  result = exchange.Run(KPT_ID_SECU_STORE_PKCS12, value, status, embeddedError);
  // The sensor has new keys: its certificate is read again at the next offered-security open.
  if (result == KPT_OK && exchange.Accepted()) kpt100::ForgetCertificate(kpt100::SecureStateOf(context));
  return result;
}

// On success `reply` owns two malloc blocks, which the caller releases with free, as
// KPT_TunnelingOpen does. After a refusal by the sensor it stays zeroed although the result is
// KPT_OK.
int KPT_SECU_MutualAuthInit1(KptLinkContext* context, uint32_t hostCertificateLength, const uint8_t* hostCertificate,
                             KptMutualAuth1* reply, uint8_t* status, int32_t* embeddedError) {
  if (reply != nullptr) *reply = {};
  if (context == nullptr || reply == nullptr) return KPT_ERR_NULL;
  Bytes value;
  int result = kpt100::PutTagged(value, KPT_SECU_TAG_CERTIFICATE, hostCertificateLength, hostCertificate);
  if (result != KPT_OK) return result;
  Exchange exchange(context);
  result = exchange.Run(KPT_ID_SECU_AUTH1, value, status, embeddedError);
  if (result != KPT_OK || !exchange.Accepted()) return result;
  uint32_t at = 0;
  // Both start empty so the failure path can free them together, even if only the certificate was
  // taken.
  KptSecuBlock certificate{0, nullptr}, random{0, nullptr};
  result = kpt100::TakeTagged(exchange.Value(), exchange.Size(), &at, KPT_SECU_TAG_CERTIFICATE, &certificate);
  if (result == KPT_OK) {
    result = kpt100::TakeTagged(exchange.Value(), exchange.Size(), &at, KPT_SECU_TAG_RANDOM, &random);
  }
  // The two blocks must use up the value: a 500-byte certificate and an 8-byte random need a size
  // of 503 + 11 = 514.
  if (result == KPT_OK && at != exchange.Size()) result = KPT_ERR_REPLY_INCONSISTENT;
  if (result != KPT_OK) {
    kpt100::FreeBlock(&certificate);
    kpt100::FreeBlock(&random);
    return result;
  }
  *reply = {certificate.length, certificate.data, random.length, random.data};
  return KPT_OK;
}

// Sends the host's answer and returns the sensor's, both under the KPT_SECU_TAG_RANDOM tag. The
// caller owns the returned block; it stays empty on an error or a refusal.
int KPT_SECU_MutualAuthInit2(KptLinkContext* context, const KptSecuBlock* hostAnswer, KptSecuBlock* sensorAnswer,
                             uint8_t* status, int32_t* embeddedError) {
  if (sensorAnswer != nullptr) *sensorAnswer = {0, nullptr};
  if (context == nullptr || hostAnswer == nullptr || sensorAnswer == nullptr) return KPT_ERR_NULL;
  Bytes value;
  int result = kpt100::PutTagged(value, KPT_SECU_TAG_RANDOM, hostAnswer->length, hostAnswer->data);
  if (result != KPT_OK) return result;
  Exchange exchange(context);
  result = exchange.Run(KPT_ID_SECU_AUTH2, value, status, embeddedError, kpt100::kAuth2SendMs, kpt100::kAuth2ReceiveMs);
  if (result != KPT_OK || !exchange.Accepted()) return result;
  uint32_t at = 0;
  KptSecuBlock answer{0, nullptr};
  result = kpt100::TakeTagged(exchange.Value(), exchange.Size(), &at, KPT_SECU_TAG_RANDOM, &answer);
  if (result == KPT_OK && at != exchange.Size()) {
    kpt100::FreeBlock(&answer);
    result = KPT_ERR_REPLY_INCONSISTENT;
  }
  if (result == KPT_OK) *sensorAnswer = answer;
  return result;
}

}  // extern "C"
