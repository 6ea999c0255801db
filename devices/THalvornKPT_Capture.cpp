// THalvornKPT: capture, verification, the template list, the exports of the last images and
// templates, the sensor callback and the display of its images on the image controls.
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "devices/DisplayShims.h"
#include "devices/HalvornKPTProcess.h"
#include "devices/THalvornKPT.h"
#include "platform/ProcessMessages.h"
#include "sensor_kit/interface/PackedTemplateRecord.h"

namespace devices {

namespace {

using halvorn_kpt::Shared;

// Bounds for a template in a list, in bytes. They apply both to the template being appended and to
// the length field of every record already there, so a list built here can be walked again by the
// next append.
constexpr unsigned kMinListTemplate = 10;
constexpr unsigned kMaxListTemplate = 255;
// A stored template shorter than this counts as missing when it is exported.
constexpr unsigned kMinExportTemplate = 10;
// Layout of an image message as read here: height at bytes 2 and 3, width at 4 and 5, the kind
// byte at 10, and the pixels from byte 12, one byte each.
constexpr std::size_t kImageHeaderSize = 12;
constexpr std::size_t kImageKindAt = 10;
constexpr std::uint8_t kRawImageKind = 44;
constexpr int kResetSide = 20;
constexpr int kRemoveFingerBeepHz = 500;
constexpr int kRemoveFingerBeepMs = 100;
// The longest the caller's thread sleeps between looks at a sensor call running beside it; only a
// ceiling: a message of the sensor or the call's end wakes it at once.
constexpr std::chrono::milliseconds kBesideCeiling{50};

// Message kinds of the sensor.
enum Kind : int32_t {
  // Each kind is a single bit, so the callback masks are sums of kinds: 199 is 1 + 2 + 4 + 64 +
  // 128. kLastImage is in neither mask but is handled all the same when it arrives.
  kPosition = 1,
  kLiveImage = 2,
  kProgress = 4,
  kLastImage = 8,
  kCodeQuality = 64,
  kDetectQuality = 128
};

// Indexed directly by position codes 0 to 6, so the order must not change. Codes 7 and 8 stay out
// of the table because they also raise OnRemoveFinger.
const char* const kPositionTexts[] = {"Place finger",          "Move finger up",    "Move finger down",
                                      "Move finger left",      "Move finger right", "Press harder",
                                      "Latent finger detected"};
constexpr char kRemoveFinger = 7;
constexpr char kFingerCaptured = 8;

// Low byte first, whatever the host's byte order: the bytes 160 and 1 give 160 + 256 = 416.
std::uint16_t HeaderField(const std::uint8_t* header, std::size_t at) {
  return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// The pixels of a live or last image message that are read, after its 12-byte header: none unless
// it is a raw image no larger than the sensor's full image. The message's length is not handed
// over (the library drops a message shorter than its header says).
std::size_t ImagePixels(const std::uint8_t* data) {
  // Height comes before width in the header. A zero in either makes the count 0, which TakeImage
  // treats as nothing to show.
  const unsigned height = HeaderField(data, 2);
  const unsigned width = HeaderField(data, 4);
  // Both sides are bounded before they are multiplied, so the largest count is 416 x 416 = 173056.
  // This limit is what bounds the later read from the message.
  if (data[kImageKindAt] != kRawImageKind || width > kKptMaxImageSide || height > kKptMaxImageSide) return 0;
  const std::size_t count = std::size_t{width} * height;
  return count > kKptMaxImagePixels ? 0 : count;
}

// The bytes of a message of `kind` that the component reads; 0 for a kind it ignores.
std::size_t MessageLength(int32_t kind, const std::uint8_t* data) {
  // These lengths must cover every byte TakeMessage reads for the kind, since on the queued path
  // it sees only a copy of this many bytes. A progress message needs four: bytes 0, 2 and 3 are
  // stored, and all four go to ProcessCallbackEnrolment.
  switch (kind) {
    case kPosition:
    case kCodeQuality:
    case kDetectQuality:
      return 1;
    case kProgress:
      return 4;
    case kLiveImage:
    case kLastImage:
      // A refused image still yields its 12 header bytes, so it is passed on and TakeImage can
      // read the header before dropping it.
      return kImageHeaderSize + ImagePixels(data);
    default:
      return 0;
  }
}

// Slot 0 holds the image of finger 1 and slot 1 that of the other finger, the same assignment Keep
// makes.
halvorn_kpt::ImageSlot* SlotOf(int number) {
  if (number != 0 && number != 1) return nullptr;
  return &Shared().images[static_cast<std::size_t>(number)];
}

// The width or height of image slot `number`, or the code of a missing image or a bad number.
int SlotSide(int number, bool width) {
  // Sides are positive and codes negative, so one int carries both and callers can tell them apart
  // by sign.
  const halvorn_kpt::ImageSlot* slot = SlotOf(number);
  if (slot == nullptr) return kKptBadImageNumber;
  const unsigned side = width ? slot->width : slot->height;
  return side == 0 ? kKptImageMissing : static_cast<int>(side);
}

// Copies an image into the slot of the finger named by the latest progress message. `pixels` must
// hold width * height bytes, which ImagePixels has checked for the callers.
void Keep(const std::uint8_t* pixels, unsigned width, unsigned height) {
  halvorn_kpt::Process& process = Shared();
  halvorn_kpt::ImageSlot& slot = process.images[process.fingerNumber == 1 ? 0 : 1];
  const std::size_t count = std::size_t{width} * height;
  // The buffer is replaced only when the dimensions change. Its size has to stay equal to width *
  // height because ExportEnrolmentImage copies that many bytes.
  if (slot.width != width || slot.height != height || slot.pixels.size() != count) slot.pixels.assign(count, 0);
  std::memcpy(slot.pixels.data(), pixels, count);
  slot.width = width;
  slot.height = height;
}

}  // namespace

// --- capture and verification

int THalvornKPT::CaptureEnrolmentData(unsigned timeout, char fingers, char enrolType, unsigned char maxTemplateSize,
                                      bool latentDetection, bool coderChoice) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  halvorn_kpt::Process& process = Shared();
  // Has to precede the library's call: the sensor's messages fill the shared state while the call
  // runs.
  process.ResetCapture();
  // Each finger's record takes a header plus the maximum template. With a maximum of 250 the
  // stride is 255, so two fingers need 510 bytes and the second record starts at byte 255.
  const std::size_t stride = std::size_t{maxTemplateSize} + kKptRecordHeaderSize;
  // The library refuses other finger counts before it touches the buffer.
  const std::size_t fingerSlots = fingers == 2 ? 2 : 1;
  // Zero-filled so that a record the library leaves unwritten shows length 0 and is skipped below.
  std::vector<std::uint8_t> records(fingerSlots * stride, 0);
  const int code = BesideTheEventLoop([&] {
    // Capturing locals by reference works because BesideTheEventLoop does not return before the
    // call has ended. The mask 199 becomes -57 as a signed byte, with the same bits.
    return process.entries.capture(static_cast<std::uint16_t>(timeout), static_cast<std::int8_t>(fingers),
                                   static_cast<std::int8_t>(enrolType), maxTemplateSize, records.data(),
                                   static_cast<std::int8_t>(kKptCaptureCallbackMask), HalvornKPTCallback,
                                   latentDetection ? 1 : 0, coderChoice ? 1 : 0);
  });
  if (code == 0) {
    // Record k goes to template slot k, so ExportEnrolmentTemplate numbers fingers from 0. A
    // failed capture copies nothing.
    for (std::size_t k = 0; k < fingerSlots; ++k) {
      const std::uint8_t* record = records.data() + k * stride;
      std::uint32_t length = 0;
      // Copied rather than read through a pointer, as the length field may lie at an unaligned
      // address.
      std::memcpy(&length, record + lumeri_interface::kPackedLengthOffset, sizeof length);
      if (length == 0) continue;
      // A template longer than the maximum arrives cut to its slot: only the bytes there count.
      const std::size_t kept = std::min<std::size_t>({length, maxTemplateSize, halvorn_kpt::kTemplateSlotBytes});
      // The slot's length is the number of bytes kept, not the length the record claims: with a
      // maximum of 200, a record claiming 300 is stored as 200.
      halvorn_kpt::TemplateSlot& slot = process.templates[k];
      slot.type = record[lumeri_interface::kPackedTypeOffset];
      slot.length = static_cast<std::uint32_t>(kept);
      std::memcpy(slot.data.data(), record + kKptRecordHeaderSize, kept);
    }
  }
  DoMessageProcessing("CaptureEnrolmentData", code, "");
  return code;
}

// Main-thread callers get the library's call on a second thread while this one processes events.
// `ended` is both set and read on the main thread, by a queued call to the application object, and
// so needs no lock.
int THalvornKPT::BesideTheEventLoop(const std::function<int()>& call) {
  QCoreApplication* application = QCoreApplication::instance();
  // Without an application or off the main thread there is no loop to post to. handingOver then
  // stays false and the callback handles each message directly.
  if (application == nullptr || !platform::IsMainThread()) return call();
  halvorn_kpt::Process& process = Shared();
  // Set before the thread starts, so that even the first message is queued.
  process.handingOver = true;
  int result = 0;
  bool ended = false;
  std::thread beside([&] {
    result = call();
    // Posted behind the call's last message, so that every message is taken before the call ends.
    QMetaObject::invokeMethod(
        application, [&ended] { ended = true; }, Qt::QueuedConnection);
  });
  while (!ended) platform::WaitAndProcessMessages(kBesideCeiling);
  // The thread may still be finishing when `ended` is seen. Joining makes `result` and the
  // captured locals free of other users before they are read or go out of scope.
  beside.join();
  // Cleared only after the join, so no message from the second thread can take the direct path and
  // touch widgets there.
  process.handingOver = false;
  return result;
}

// A score is not a code, so a match is mirrored as code 0 with the score in the extra text: 57
// gives "(Match score:  57 )".
void THalvornKPT::ReportMatch(const char* function, int result) {
  if (result < 0) {
    DoMessageProcessing(function, result, "");
  } else if (result == 0) {
    DoMessageProcessing(function, 0, "(No match)");
  } else {
    DoMessageProcessing(function, 0, "(Match score:  " + std::to_string(result) + " )");
  }
}

int THalvornKPT::Verify(unsigned count, const std::uint8_t* records, unsigned timeout, unsigned char far,
                        bool coderChoice, unsigned* matchedIndex) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  halvorn_kpt::Process& process = Shared();
  process.ResetCapture();
  // Starts at 0, which is also a valid index. The caller must therefore look at the returned score
  // before using matchedIndex, which is written on failure and on no match too.
  std::int32_t index = 0;
  const int result = BesideTheEventLoop([&] {
    return process.entries.verify(static_cast<std::uint16_t>(timeout), far, static_cast<std::uint8_t>(count), records,
                                  static_cast<std::int8_t>(kKptVerifyCallbackMask), HalvornKPTCallback,
                                  coderChoice ? 1 : 0, &index);
  });
  if (matchedIndex != nullptr) *matchedIndex = static_cast<unsigned>(index);
  ReportMatch("Verify", result);
  return result;
}

int THalvornKPT::VerifyMatch(const std::uint8_t* probe, unsigned count, const std::uint8_t* references,
                             unsigned char far) {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // No callback is handed over here, so the call runs directly on the caller's thread.
  const int result = Shared().entries.verifyMatch(far, probe, static_cast<std::uint8_t>(count), references);
  ReportMatch("VerifyMatch", result);
  return result;
}

// Records lie packed one behind the other, so the place for the new one is found by adding up the
// existing lengths. Behind records of 100 and 50 bytes it starts at 105 + 55 = 160. The result is
// returned without being mirrored on the labels.
int THalvornKPT::BuildTemplateListWithTemplateType(unsigned count, unsigned length, const std::uint8_t* templateBytes,
                                                   std::uint8_t* list, unsigned char templateType) {
  if (length < kMinListTemplate || length > kMaxListTemplate || templateType != 0) return kKptBadImportTemplateSize;
  if (list == nullptr || templateBytes == nullptr) return kKptBadTemplateListBuffer;
  std::size_t end = 0;
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t existing = 0;
    std::memcpy(&existing, list + end + lumeri_interface::kPackedLengthOffset, sizeof existing);
    // A length out of range would send the walk to a wrong offset, so it stops here, before
    // anything has been written.
    if (existing < kMinListTemplate || existing > kMaxListTemplate) return kKptCorruptTemplateList;
    end += kKptRecordHeaderSize + existing;
  }
  std::uint8_t* record = list + end;
  std::memset(record, 0, length + kKptRecordHeaderSize);
  if (std::any_of(record, record + length, [](std::uint8_t b) { return b != 0; })) return kKptTemplateListCalculation;
  lumeri_interface::WritePackedTemplate(record, length + kKptRecordHeaderSize, templateType, length, templateBytes);
  return 0;
}

int THalvornKPT::CancelLiveAcquisition() {
  if (!DLLExist()) return kKptLibraryNotLoaded;
  // During a capture on the main thread this can be reached from a button, as the event loop is
  // running. The waiting capture still returns its own code separately.
  const int code = Shared().entries.cancel();
  DoMessageProcessing("CancelLiveAcquisition", code, "");
  return code;
}

int THalvornKPT::GetImageX(int number) {
  const int result = SlotSide(number, true);
  // Only errors are mirrored as they are: a width of 416 is shown as code 0, while -10020 passes
  // through.
  DoMessageProcessing("GetImageX", std::min(result, 0), "");
  return result;
}

int THalvornKPT::GetImageY(int number) {
  const int result = SlotSide(number, false);
  DoMessageProcessing("GetImageY", std::min(result, 0), "");
  return result;
}

int THalvornKPT::ExportEnrolmentImage(int number, unsigned* size, std::uint8_t* buffer) {
  // Stands unless both pointers are given. On every failure *size and the buffer stay untouched,
  // so *size does not report the room needed.
  int code = kKptNullParameter;
  if (size != nullptr && buffer != nullptr) {
    const halvorn_kpt::ImageSlot* slot = SlotOf(number);
    const std::size_t count = slot != nullptr ? std::size_t{slot->width} * slot->height : 0;
    if (slot == nullptr) {
      code = kKptBadImageNumber;
    } else if (slot->width < 1 || slot->height < 1) {
      code = kKptImageMissing;
    } else if (count > *size) {
      code = kKptImageBufferTooSmall;
    } else {
      *size = static_cast<unsigned>(count);
      std::memcpy(buffer, slot->pixels.data(), count);
      code = 0;
    }
  }
  DoMessageProcessing("ExportEnrolmentImage", code, "");
  return code;
}

int THalvornKPT::ExportEnrolmentTemplate(int number, unsigned* size, std::uint8_t* buffer, std::uint8_t* type) {
  int code = kKptNullParameter;
  if (size != nullptr && buffer != nullptr) {
    if (number != 0 && number != 1) {
      code = kKptBadTemplateNumber;
    } else {
      const halvorn_kpt::TemplateSlot& slot = Shared().templates[static_cast<std::size_t>(number)];
      // Checked before the buffer size, so an empty slot reports a missing template even when the
      // caller's buffer is too small.
      if (slot.length < kMinExportTemplate) {
        code = kKptTemplateMissing;
      } else if (*size < slot.length) {
        code = kKptTemplateBufferTooSmall;
      } else {
        *size = slot.length;
        std::memcpy(buffer, slot.data.data(), slot.length);
        // The type is optional, unlike size and buffer: a null pointer just leaves it out.
        if (type != nullptr) *type = slot.type;
        code = 0;
      }
    }
  }
  DoMessageProcessing("ExportImage", code, "");
  return code;
}

// --- the sensor callback

int32_t HalvornKPTCallback(void*, int32_t kind, void* data) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (bytes == nullptr) return 0;
  // On the direct path the message is handled before the library gets control back, so its data
  // can be read in place.
  if (!Shared().handingOver) {
    THalvornKPT::TakeMessage(kind, bytes);
    return 0;
  }
  try {
    // The value lives only during this call: a copy of what the component reads goes over.
    std::vector<std::uint8_t> copy(bytes, bytes + MessageLength(kind, bytes));
    // An empty copy means a kind TakeMessage ignores, so nothing is queued for it.
    if (copy.empty()) return 0;
    // Queued to the application object, so messages run in order on the main thread, ahead of the
    // end marker BesideTheEventLoop posts.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [kind, copy = std::move(copy)] { THalvornKPT::TakeMessage(kind, copy.data()); },
        Qt::QueuedConnection);
  } catch (...) {
    // Nothing may leave the callback into the library.
  }
  return 0;
}

void THalvornKPT::TakeMessage(int32_t kind, const std::uint8_t* bytes) {
  halvorn_kpt::Process& process = Shared();
  // Looked up when the message is handled, not when it was sent. With no receiver the message is
  // dropped.
  THalvornKPT* receiver = process.receiver;
  if (receiver == nullptr) return;
  try {
    switch (kind) {
      case kPosition:
        receiver->ProcessCallbackPosition(static_cast<char>(bytes[0]));
        break;
      case kProgress:
        receiver->ProcessCallbackEnrolment(bytes[0], bytes[1], bytes[2], bytes[3]);
        // These numbers steer the images that follow: ControlFor picks the control by them and
        // TakeImage decides on the final image. Bytes 1, x, 2, 3 mean finger 1, acquisition 2 of
        // 3.
        process.fingerNumber = bytes[0];
        process.acquisitionNumber = bytes[2];
        process.numberOfAcquisitions = bytes[3];
        break;
      case kLiveImage:
      case kLastImage:
        receiver->TakeImage(kind, bytes);
        break;
      case kCodeQuality:
        if (receiver->OnCodeQualityChange) receiver->OnCodeQualityChange(bytes[0]);
        break;
      case kDetectQuality:
        if (receiver->OnDetectQualityChange) receiver->OnDetectQualityChange(bytes[0]);
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing may leave the callback into the library.
  }
}

void THalvornKPT::TakeImage(int32_t kind, const std::uint8_t* data) {
  const unsigned height = HeaderField(data, 2);
  const unsigned width = HeaderField(data, 4);
  const std::size_t count = ImagePixels(data);
  if (count == 0) return;
  const std::uint8_t* pixels = data + kImageHeaderSize;
  const halvorn_kpt::Process& process = Shared();
  // Final needs both a large image and the last acquisition. At 3 of 3, a 208 x 208 image (43264
  // pixels) is still a preview, while 416 x 416 is final.
  const bool final = count > kKptPreviewPixels && process.acquisitionNumber == process.numberOfAcquisitions;
  // A last image goes to the last-image control whatever its size, but is stored for export only
  // if it also passes the final test.
  if (kind == kLastImage) {
    DisplayPicture(nullptr, pixels, width, height, true, true);
    if (final) Keep(pixels, width, height);
    return;
  }
  if (final) {
    // Raised before the picture is drawn and stored, so a handler does not yet find this image in
    // the export slot.
    if (OnRemoveFinger) OnRemoveFinger(process.acquisitionNumber);
    DisplayPicture(nullptr, pixels, width, height, true, true);
    Keep(pixels, width, height);
  } else {
    DisplayPicture(nullptr, pixels, width, height, true, false);
  }
}

void THalvornKPT::ProcessCallbackPosition(char code) {
  QLabel* label = positionLabel_;
  if (label == nullptr) return;
  // The lower bound matters where char is signed: a byte of 200 arrives as -56 and must not index
  // the table. Unknown codes leave the text as it is.
  if (code >= 0 && code < static_cast<char>(std::size(kPositionTexts))) {
    label->setText(kPositionTexts[static_cast<int>(code)]);
  } else if (code == kRemoveFinger || code == kFingerCaptured) {
    // Both codes raise the event, but only the request to remove the finger beeps.
    if (OnRemoveFinger) OnRemoveFinger(Shared().acquisitionNumber);
    if (code == kRemoveFinger) {
      label->setText("Remove finger");
      Beep(kRemoveFingerBeepHz, kRemoveFingerBeepMs);
    } else {
      label->setText("Finger captured successfully");
    }
  }
  // Paints at once instead of queueing an update, so the guidance shows even when no event loop
  // runs during the call.
  label->repaint();
}

// --- display

void THalvornKPT::CreateBitmapHeader(int colours) {
  BitmapInfo info;
  info.header.planes = 1;
  info.header.bitCount = 8;
  info.header.clrUsed = static_cast<std::uint32_t>(colours);
  info.header.clrImportant = 0;
  // A grey ramp: entry i is (i, i, i), so a pixel's value is its brightness. The sizes are left
  // for DisplayPicture to fill in.
  for (int i = 0; i < colours && i < static_cast<int>(kPaletteEntries); ++i) {
    const auto grey = static_cast<std::uint8_t>(i);
    info.colours.push_back({grey, grey, grey, 0});
  }
  bitmapHeader_ = std::move(info);
}

QLabel* THalvornKPT::ControlFor(bool final) const {
  const halvorn_kpt::Process& process = Shared();
  const bool first = process.fingerNumber == 1;
  if (final) return images_[first ? kFinger1LastImage : kFinger2LastImage];
  const short acquisition = process.acquisitionNumber;
  // Acquisition 0 selects the verification control; 1 to 3 select the finger's numbered images.
  if (acquisition == 0) return images_[kFingerVerifyImage];
  if (acquisition < 1 || acquisition > 3) return nullptr;
  // Relies on the three images of each finger being consecutive in ImageControl: finger 2,
  // acquisition 3 gives kFinger2Image1 + 2, which is kFinger2Image3.
  return images_[(first ? kFinger1Image1 : kFinger2Image1) + acquisition - 1];
}

void THalvornKPT::DisplayPicture(BitmapHandle* out, const std::uint8_t* pixels, unsigned width, unsigned height,
                                 bool topDown, bool final) {
  // The header and palette are built once and reused; only the size fields change with each
  // picture.
  if (!bitmapHeader_) CreateBitmapHeader(static_cast<int>(kPaletteEntries));
  BitmapInfoHeader& header = bitmapHeader_->header;
  header.sizeImage = width * height;
  header.width = static_cast<std::int32_t>(width);
  // A negative height marks a bitmap whose first row is the top one: a top-down 416-row image gets
  // -416.
  header.height = topDown ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height);
  std::optional<Bitmap> made = TImageManipulation::BitmapFromDib(*bitmapHeader_, pixels);
  BitmapHandle bitmap = made ? std::make_shared<const Bitmap>(std::move(*made)) : nullptr;
  if (out != nullptr) {
    *out = bitmap;
    return;
  }
  // Replaced even when no control is selected, and set to null when the conversion fails. In that
  // case the control keeps its previous picture.
  lastBitmap_ = bitmap;
  QLabel* control = ControlFor(final);
  if (control == nullptr || bitmap == nullptr) return;
  ShowPicture(control, *bitmap);
  control->repaint();
}

void THalvornKPT::ResetImages(char colour, QLabel* image) {
  // 111 is taken as the request for vResetColour, so that exact grey is available only by setting
  // the property to 111. A negative char wraps to its byte value: -1 becomes 255.
  const auto grey = static_cast<std::uint8_t>(colour == kKptResetColourProperty ? resetColour_ & 0xFF : colour);
  // A small square of one grey, so the row order passed to DisplayPicture makes no difference.
  const std::vector<std::uint8_t> pixels(kResetSide * kResetSide, grey);
  auto show = [&](QLabel* control) {
    BitmapHandle bitmap;
    // Asking for the bitmap back keeps LastBitmap and the control chosen by the capture state out
    // of the reset.
    DisplayPicture(&bitmap, pixels.data(), kResetSide, kResetSide, false, false);
    if (bitmap == nullptr) return;
    ShowPicture(control, *bitmap);
    control->repaint();
  };
  if (image != nullptr) {
    show(image);
    return;
  }
  // Controls that were not assigned, or have been destroyed since, read as null through QPointer
  // and are passed over.
  for (QLabel* control : images_) {
    if (control != nullptr) show(control);
  }
}

}  // namespace devices
