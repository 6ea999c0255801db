#pragma once
// The pieces every command of the biometric and database set shares: a request built into a
// buffer of fixed capacity (the first append that does not fit fails the whole request with
// -602), the reader of a reply value after its status byte, the template-record encoding and
// the receive time-out rule.

#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"

namespace kpt100 {

// Bytes of the request items that command options add.
enum : uint16_t {
  kItemUserId = 0x04,
  kItemUartConfig = 0x06,
  kItemPublicField = 0x14,
  kItemPublicFieldDesc = 0x0F,
  kItemPrivateFieldDesc = 0x31,
  kItemFieldData = 0x32,
  kItemCallback = 0x34,
  kItemRecordIndex = 0x36,
  kItemFlag = 0x38,
  kItemEnroll39 = 0x39,
  kItemImage = 0x3D,
  kItemImageFormat = 0x3E,
  kItemKeyedTemplate = 0x3F,
  kItemKeyIndex = 0x40,
  kItem42 = 0x42,
  kItemCoder = 0x43,
  kItemDetectMode = 0x44,
  kItemAppData = 0x53,
  kItemX984Count = 0x54,
  kItemFfd = 0x56,
  kItemX984 = 0x57,
  kItemExtra58 = 0x58,
  kItemExtra59 = 0x59,
  kItemExtra5A = 0x5A,
  kItemNoCheck = 0x60,
  kItemBlock36 = 0x61,
  kItemLastBlock = 0x62,
  kItemExportNumPk = 0x63,
  kItemChallenge = 0x70,
};

inline constexpr uint32_t kDefaultCoder = 3;
inline constexpr uint8_t kDefaultDetectMode = 2;
inline constexpr uint32_t kSendTimeout = KPT_DEFAULT_TIMEOUT;

// Sets an optional output.
template <typename T>
void Clear(T* output, T value = 0) {
  if (output != nullptr) *output = value;
}

// The receive time-out for a request time-out t in seconds: (t + k) s, or no limit for t = 0.
uint32_t ReplyTimeout(uint16_t seconds, uint32_t k);
// An enrolment's: T(7), and 10 s more for saving the record.
uint32_t EnrollTimeout(uint16_t seconds, bool saveRecord);

// True for a request that may be sent again when its reply was lost: one that only reads the
// sensor (descriptors, matching without capture, database reads), and a capture that asks for no
// messages: a verification, an identification, an enrolment that saves no record. A request that
// changes the database or the device is never repeated: the sensor may already have applied it.
bool RepeatableRequest(const uint8_t* frame, uint32_t size);

// One ILV frame built in place; after a failed append every later append is skipped and error()
// stays -602.
class IlvRequest {
 public:
  IlvRequest(uint16_t identifier, uint32_t capacity);

  IlvRequest& Bytes(const void* bytes, uint32_t count);
  IlvRequest& U8(uint8_t value) { return Bytes(&value, 1); }
  IlvRequest& U16(uint16_t value);
  IlvRequest& U32(uint32_t value);
  // A nested item whose whole frame must fit itemCapacity as well.
  IlvRequest& Item(uint16_t identifier, const void* bytes, uint32_t count, uint32_t itemCapacity = UINT32_MAX);
  IlvRequest& ItemU8(uint16_t identifier, uint8_t value) { return Item(identifier, &value, 1); }
  IlvRequest& ItemU32(uint16_t identifier, uint32_t value);
  // Another frame appended whole, as bytes.
  IlvRequest& Frame(const IlvRequest& nested);
  void Fail(int error) {
    if (error_ == 0) error_ = error;
  }

  int error() const { return error_; }
  const uint8_t* data() const { return buffer_.data(); }
  uint32_t size() const { return length_; }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t length_ = 0;
  int error_ = 0;
};

// Appends count template records: an X9.84 first record alone, plain and keyed types as their
// items; -330 for any other type.
void AddTemplateRecords(IlvRequest& request, uint8_t count, const KptTemplateRecord* records,
                        uint32_t itemCapacity = UINT32_MAX);

// Reads a reply value from just after its status byte; every read is bounded by the value and
// returns 254 when it runs past it (the position stays).
class ReplyReader {
 public:
  // frame: the held reply frame (null: nothing to read).
  explicit ReplyReader(const uint8_t* frame);

  int U8(uint8_t* value);
  int U16(uint16_t* value);
  int U32(uint32_t* value);
  // An item: u8 identifier, u16 length (0xFFFF: a u32 length follows, as for an image) and the
  // value, which must lie inside the reply.
  int Item(uint8_t* identifier, const uint8_t** value, uint32_t* length);
  // The rest of the value.
  const uint8_t* Rest(uint32_t* length) const;
  bool AtEnd() const { return position_ >= length_; }

 private:
  const uint8_t* frame_;
  uint32_t length_ = 0;
  uint32_t position_ = 1;
};

// Copies an item into a caller buffer: no more than its capacity (-602 when the item is longer,
// nothing copied); the capacity becomes the length. An entry without data gets a block of the
// item's size from KPT_Malloc (-1010 when none).
int CopyToBuffer(IlvBuffer* target, const uint8_t* value, uint32_t length, bool allocate);

// A cancel is going out: the exchange waiting on the link, if one waits, ends cancelled
// (KPT_ERR_CANCELLED) when the sensor's reply says it was done all the same.
void NoteCancel(KptLinkContext* context);

// One exchange with every output of the link, the frame released on every path.
class Exchange {
 public:
  explicit Exchange(KptLinkContext* context) : context_(context) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { KPT_FrameRelease(context_, &frame_); }

  int Run(uint16_t identifier, const IlvRequest& request, uint32_t receiveTimeout, uint8_t* status,
          int32_t* embeddedError = nullptr);
  // The held reply frame when the status was 0, else null.
  const uint8_t* frame() const { return frame_; }
  // Whether the request may have reached the sensor (it was built and the link took it).
  bool sent() const { return sent_; }

 private:
  KptLinkContext* context_;
  uint8_t* frame_ = nullptr;
  uint32_t size_ = 0;
  bool sent_ = false;
};

}  // namespace kpt100
