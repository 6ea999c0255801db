// TDravikVelloq: the segmentation of captured slaps into the segment and verification tables, the
// segment bitmaps, the outlines on the preview and the segment images written to files.
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "devices/DravikVelloqProcess.h"
#include "imaging/Wsq.h"
#include "platform/PrivateFile.h"

namespace devices {

namespace {

using dravik_velloq::Shared;

// Green is the middle byte, so the value is the same in RGB and in BGR order.
constexpr std::int32_t kOutlineColour = 0xFF00;  // green
constexpr std::int32_t kOutlineWidth = 3;
// Written by a normal segmentation and left alone by a verification.
constexpr const char* kSlapImage = "./SlapImage.bmp";
// A prefix rather than a full name: the segment's number and ".bmp" follow, so finger 7 goes to
// "./TempSeg7.bmp".
constexpr const char* kSegmentImage = "./TempSeg";

// The frame the SDK's segment corners are given in, by slap type.
void ReferenceFrame(int slapType, bool singleFingerModel, double& width, double& height) {
  // The model flag counts only for slap types outside 1 to 5. CalculateScalingOfSegmentPoints
  // divides the chosen frame by the panel's size.
  if (slapType >= 1 && slapType <= 3) {
    width = 1600, height = 1500;
  } else if (slapType == 4 || slapType == 5) {
    width = 900, height = 900;
  } else if (singleFingerModel) {
    width = 500, height = 500;
  } else {
    width = 800, height = 750;
  }
}

// Turns a failed save into an exception, so the callers below can write several files without
// testing each result.
void SaveBitmap(const Bitmap& bitmap, const std::string& path) {
  std::string error;
  if (!bitmap.SaveToFile(path, error)) throw std::runtime_error(error);
}

// A fresh record also drops FingerBitmap and WSQData. SaveSegmentedImagesToFile reuses these when
// present, so a table must be reset before new segments go in, or the old finger's image would be
// written.
void ResetTable(SegmentTable& table) {
  for (SegmentRecord& record : table) record = SegmentRecord();
}

}  // namespace

namespace dravik_velloq {

WX_OverlayQuadrangle SegmentOutline(const WX_SegmentInfo& record, double xFactor, double yFactor) {
  // Both factors must be non-zero. The cast drops the fraction: 301 with a factor of 2.0 becomes
  // 150.
  auto x = [xFactor](std::int32_t value) { return static_cast<std::int32_t>(value / xFactor); };
  auto y = [yFactor](std::int32_t value) { return static_cast<std::int32_t>(value / yFactor); };
  WX_OverlayQuadrangle outline{};
  // Corners 1, 2, 4 and 3: round the finger rather than across it.
  outline.x1 = x(record.topLeftX);
  outline.y1 = y(record.topLeftY);
  outline.x2 = x(record.topRightX);
  outline.y2 = y(record.topRightY);
  outline.x3 = x(record.bottomRightX);
  outline.y3 = y(record.bottomRightY);
  outline.x4 = x(record.bottomLeftX);
  outline.y4 = y(record.bottomLeftY);
  outline.colour = kOutlineColour;
  outline.penWidth = kOutlineWidth;
  return outline;
}

}  // namespace dravik_velloq

void TDravikVelloq::ResetSegmentStructure(bool) { ResetTable(segments_); }

void TDravikVelloq::ResetVerificationStructure(bool) { ResetTable(verification_); }

// An index outside the table gives 0 instead of reading past its end.
std::int32_t TDravikVelloq::GetSegmentWidth(int index) const {
  return index >= 0 && index < kVelloqSegmentRecords ? segments_[static_cast<std::size_t>(index)].Width : 0;
}

std::int32_t TDravikVelloq::GetSegmentHeight(int index) const {
  return index >= 0 && index < kVelloqSegmentRecords ? segments_[static_cast<std::size_t>(index)].Height : 0;
}

// Set by a normal segmentation; a verification only compares its own count with it.
int TDravikVelloq::getNumberOfFingersSegmented() const { return segmentsInSlap_; }

// Leaves both factors as they are when there is no panel or it has no size, so the caller must set
// them beforehand. Slap type 1 on a panel of 800 by 500 gives 1600 / 800 = 2.0 and 1500 / 500 =
// 3.0.
void TDravikVelloq::CalculateScalingOfSegmentPoints(int slapType, bool isSingleFingerModel, double* xFactor,
                                                    double* yFactor) const {
  QWidget* panel = liveDisplayPanel_;
  if (panel == nullptr || xFactor == nullptr || yFactor == nullptr || panel->width() <= 0 || panel->height() <= 0) {
    return;
  }
  double width = 0, height = 0;
  ReferenceFrame(slapType, isSingleFingerModel, width, height);
  *xFactor = width / panel->width();
  *yFactor = height / panel->height();
}

int TDravikVelloq::SegmentLastCapturedSlap(std::int32_t handle) {
  // Cleared at the start of each call, because SegmentSlap only ever raises it, on its failing
  // paths.
  Shared().ownCode = false;
  return Guarded(true, [this, handle] { return SegmentSlap(handle, segments_, false); });
}

int TDravikVelloq::SegmentVerificationCapturedSlap() {
  Shared().ownCode = false;
  // Handle 0 is enough here: the handle serves the outlines on the preview, and a verification
  // draws none.
  return Guarded(true, [this] { return SegmentSlap(0, verification_, true); });
}

// Works on rawCapture_, whose size is taken from the shared process state, so a capture must have
// filled both. A verification is measured against segmentsInSlap_ and so presumes an earlier
// normal segmentation.
int TDravikVelloq::SegmentSlap(std::int32_t handle, SegmentTable& table, bool verification) {
  dravik_velloq::Process& process = Shared();
  const dravik_velloq::Entries& sdk = process.entries;
  try {
    if (bitmap_ == nullptr) throw std::runtime_error("no capture bitmap");
    // The slap has to be saved now, because the loop below loads each segment into bitmap_ in its
    // place.
    SaveBitmap(*bitmap_, process.slapBitmapPath);
    if (!verification) SaveBitmap(*bitmap_, kSlapImage);

    dravik_velloq::SegmentOutputs found(sdk);
    int r = sdk.Segment(rawCapture_.data(), static_cast<std::int32_t>(process.rawWidth),
                        static_cast<std::int32_t>(process.rawHeight), process.slapType, &found.count, &found.records,
                        &found.images, &found.widths, &found.heights);
    // Fewer fingers than expected is still accepted when three or four were found; the same code
    // with two is a failure.
    const bool accepted = r == 0 || (r == wx_sdk::WX_ERR_FEWER_FINGERS && (found.count == 3 || found.count == 4));
    if (!accepted || !found.complete()) {
      process.ownCode = true;
      // When the call itself succeeded but its outputs are incomplete, r is 0, so WX_ERR_SEGMENT
      // is reported in its place.
      return SdkFailure(r != 0 ? r : wx_sdk::WX_ERR_SEGMENT, kVelloqSegmentFailed);
    }
    // The tables hold four fingers; a slap never has more.
    const int count = std::min<int>(found.count, kVelloqSegmentRecords);
    // Compared before the table is reset, so a mismatch leaves the earlier verification records in
    // place.
    if (verification && count != segmentsInSlap_) {
      process.ownCode = true;
      return SdkFailure(r, kVelloqFingerCountMismatch);
    }
    if (!verification) segmentsInSlap_ = count;
    // With four fingers before and two now, the last two records would otherwise keep the old
    // fingers.
    ResetTable(table);

    bool singleFingerModel = false;
    for (const DeviceSlot& slot : slots_) {
      // Slots keep their handle as text, hence the conversion before comparing.
      if (slot.handle == std::to_string(handle) && slot.modelName == kVelloqSingleFingerModel) singleFingerModel = true;
    }
    double xFactor = 1.0, yFactor = 1.0;  // without a panel the outlines keep the slap's pixels
    CalculateScalingOfSegmentPoints(process.slapType, singleFingerModel, &xFactor, &yFactor);

    int converted = kVelloqOk;
    for (int i = 0; i < count; ++i) {
      const WX_SegmentInfo& info = found.records[i];
      // A negative size would turn into a huge one in the conversion to size_t below, so it counts
      // as 0.
      const std::int32_t width = std::max(found.widths[i], 0);
      const std::int32_t height = std::max(found.heights[i], 0);
      // A missing image gets size 0, which makes the copy into the record an empty range.
      const std::size_t size = found.images[i] != nullptr ? std::size_t(width) * std::size_t(height) : 0;
      converted = RawImageToBitmap(found.images[i], width, height, bitmap_.get(), &bitmapFileBytes_);
      // Without a finger code the position in the slap serves as number, so the third segment
      // becomes "2".
      const std::string number = std::to_string(info.fingerCode != 0 ? info.fingerCode : i);
      const std::string segmentPath = kSegmentImage + number + ".bmp";
      SaveBitmap(*bitmap_, segmentPath);
      dravik_velloq::AddWorkingFile(segmentPath);
      if (saveSegmentImage_ && !verification) SaveBitmap(*bitmap_, process.savePrefix + number + ".bmp");

      SegmentRecord& record = table[static_cast<std::size_t>(i)];
      // The record takes its own copy of the pixels, since freeImage releases the SDK's at the end
      // of this pass.
      record.Image.assign(found.images[i], found.images[i] + size);
      record.ImageSize = static_cast<std::int32_t>(size);
      record.Width = width;
      record.Height = height;
      record.FingerCode = info.fingerCode;
      record.QualityClass = info.qualityClass;

      if (!verification) {
        const WX_OverlayQuadrangle outline = dravik_velloq::SegmentOutline(info, xFactor, yFactor);
        std::int32_t overlay = 0;
        sdk.AddOverlayQuadrangle(handle, &outline, &overlay);
      }
      found.freeImage(i);
    }
    if (verification) return converted;
    // The outlines are shown together once all are added, and the SDK's answer to this becomes the
    // method's result.
    return static_cast<int>(sdk.ShowAllOverlay(handle, 1));
  } catch (...) {
    // Marks the failure as the component's own before the exception goes on to the caller.
    process.ownCode = true;
    throw;
  }
}

// Writes the records of the last normal segmentation. Bitmaps and WSQ data are made when first
// asked for and kept in the record, so a second save of the same type reuses them.
int TDravikVelloq::SaveSegmentedImagesToFile(enumSegmentedImageType type, const std::string& prefix) {
  return Guarded(true, [this, type, &prefix] {
    int unnamed = 0;
    for (int n = 0; n < getNumberOfFingersSegmented(); ++n) {
      SegmentRecord& record = segments_[static_cast<std::size_t>(n)];
      // Fingers without a code are numbered among themselves. With the prefix "out/" and the codes
      // 7, 0 and 0, the names are "out/7", "out/0_0" and "out/0_1".
      const std::string name =
          prefix + (record.FingerCode != 0 ? std::to_string(record.FingerCode) : "0_" + std::to_string(unnamed++));
      const std::filesystem::path path(name);
      std::string written, error;
      auto write = [&](const std::vector<std::uint8_t>& bytes, const char* extension) {
        // Folder and file name are passed separately, so the prefix may contain a folder.
        if (!platform::WritePrivateFile(path.parent_path().string(), path.filename().string(), extension, bytes,
                                        platform::ExistingFile::Replace, written, error)) {
          throw std::runtime_error(error);
        }
      };
      if (type == sitRaw) {
        write(record.Image, ".raw");
      } else if (type == sitBitmap) {
        if (record.FingerBitmap == nullptr) {
          record.FingerBitmap = std::make_unique<Bitmap>();
          if (RawImageToBitmap(record.Image.data(), record.Width, record.Height, record.FingerBitmap.get(), nullptr)) {
            throw std::runtime_error("cannot make the bitmap of finger " + std::to_string(n));
          }
        }
        SaveBitmap(*record.FingerBitmap, name + ".bmp");
      } else if (type == sitWSQ) {
        if (record.WSQData.empty()) {
          // The encoder gets one byte per pixel, so Image must hold Width times Height bytes, as
          // SegmentSlap stores it.
          imaging::GreyImage image(record.Width, record.Height);
          image.pixels = record.Image;
          if (imaging::WsqEncode(image, imaging::WsqEncodeOptions{}, record.WSQData) != imaging::WsqStatus::Ok) {
            throw std::runtime_error("cannot compress finger " + std::to_string(n));
          }
          record.WSQSize = static_cast<std::int32_t>(record.WSQData.size());
        }
        write(record.WSQData, ".wsq");
      }
    }
    return static_cast<int>(kVelloqOk);
  });
}

// Reports failure by code and lets no exception out. The picture is built in a local bitmap first,
// so a null image or a refused size leaves target and fileBytes untouched.
int TDravikVelloq::RawImageToBitmap(const std::uint8_t* raw, int width, int height, Bitmap* target,
                                    std::vector<std::uint8_t>* fileBytes) {
  try {
    Bitmap bitmap;
    if (raw == nullptr || !bitmap.Create(width, height, 8)) return kVelloqException;
    // At 8 bits a pixel is an index into the palette; the grey palette makes the raw byte the
    // shade shown.
    bitmap.Colours() = GreyPalette();
    for (int y = 0; y < height; ++y) {
      // Copied row by row, because the raw rows follow each other without gaps while the bitmap
      // gives out each line by its own address. At width 500, row 2 starts at raw byte 1000.
      std::copy_n(raw + std::size_t(y) * std::size_t(width), std::size_t(width), bitmap.ScanLine(y));
    }
    std::vector<std::uint8_t> file = bitmap.SaveToBytes();
    if (target != nullptr && !target->LoadFromBytes(file)) return kVelloqException;
    // The move empties the local bytes, so target must be loaded before it.
    if (fileBytes != nullptr) *fileBytes = std::move(file);
    return kVelloqOk;
  } catch (...) {
    return kVelloqException;
  }
}

}  // namespace devices
