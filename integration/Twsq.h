#pragma once
// The WSQ image class: 8-bit grey finger images turned into WSQ-compressed data and back through
// the outside codec library libWSQ_DLL.so, which each object loads by absolute path from the
// integration library's own folder (or a folder set for tests). The object is also a bitmap, so
// a decoded image can be shown. Without the library the object still works and streams the raw
// pixels instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/Bitmap.h"
#include "devices/MemoryStream.h"

namespace qvi {

inline constexpr const char* kWsqLibraryName = "libWSQ_DLL.so";

// Result codes of the class (the codec library's own codes pass through unchanged; its
// 700..799 band means the compressed data is corrupt).
enum TwsqCode : int32_t {
  kTwsqNoError = 0,
  kTwsqEntryMissing = -1,
  kTwsqNotLoaded = -2,
  kTwsqInvalidRaw = -3,
  kTwsqInvalidBitmap = -4,
  kTwsqNoHeaderMemory = -5,
  kTwsqNotTaken = 123,  // LoadWSQFromStream: neither decoded nor taken as raw pixels
  kTwsqCorruptFirst = 700,
  kTwsqCorruptLast = 799,
};
// The text of a code as vLastErrorString gives it; "No Error" for codes without a text.
std::string TwsqCodeText(int32_t code);

inline constexpr const char* kTwsqNoVersion = "No Version Available";

// The WSQ image record, the byte form of SaveToStream and LoadFromStream (integers
// little-endian): length byte L, the class name with its zero (L bytes), the form byte, then
//   WSQ form: 32-bit size N, N bytes of WSQ data;
//   raw form: 32-bit rows, 32-bit columns, 32-bit size N, N pixels row after row.
inline constexpr char kTwsqClassName[] = "TWSQ";
inline constexpr std::size_t kTwsqNameField = sizeof kTwsqClassName;  // L = 5
inline constexpr std::uint8_t kTwsqFormWsq = 0;
inline constexpr std::uint8_t kTwsqFormRaw = 1;
// Length byte, name, form byte and the WSQ size: what precedes the WSQ data.
inline constexpr std::size_t kTwsqWsqHeadSize = 1 + kTwsqNameField + 1 + 4;
inline constexpr std::size_t kTwsqRawHeadSize = 1 + kTwsqNameField + 1 + 12;

// Decode scale.
enum enumResalution : int32_t { E_FULLSIZE = 0, E_HALFSIZE = 1, E_QUATERSIZE = 2 };

class TWSQ : public devices::Bitmap {
 public:
  // Loads the library; a missing library leaves code -2, vStoreRaw set and CanCompress clear.
  TWSQ();
  ~TWSQ();
  TWSQ(const TWSQ&) = delete;
  TWSQ& operator=(const TWSQ&) = delete;

  // The data module's object: null when the codec library cannot be loaded.
  static std::unique_ptr<TWSQ> Create();

  // Where the library is looked for: the folder of the module holding this code unless set.
  static void setLibraryFolder(const std::string& folder);
  static std::string LibraryFolder();

  bool CompressionAvailable() const { return CanCompress; }

  // Copies the source's image and settings (not its library).
  void Assign(const TWSQ* source);
  int32_t GetHeight() const { return Height(); }
  int32_t GetWidth() const { return Width(); }
  void SetHeight(int32_t height);
  void SetWidth(int32_t width);

  // Copies size pixels into a new raw buffer and builds the bitmap; nothing when either is 0.
  void SetRawImage(const std::uint8_t* pixels, std::uint32_t size);
  // A new block (from HandOutBlock) with the raw pixels at full size, replacing the block that
  // *buffer holds (null or one handed out before). False, with *buffer null and *size 0, when the
  // image cannot be decoded or holds no pixels.
  bool GetRawCopy(std::uint8_t** buffer, std::uint32_t* size);

  // The record at the stream's position.
  void SaveToStream(devices::TMemoryStream& stream);
  void LoadFromStream(devices::TMemoryStream& stream);
  void WriteNamedData(devices::TMemoryStream& stream);
  // True when the record carries this class's name and its body was read whole and its image
  // decoded; a record of another name leaves the image unchanged.
  bool ReadNamedData(devices::TMemoryStream& stream);
  // The record from the form byte on.
  void WriteData(devices::TMemoryStream& stream);
  bool ReadData(devices::TMemoryStream& stream);

  // Bare WSQ data from position to the end of the stream; -1 when it was neither decoded nor
  // taken as raw pixels, else 0.
  int32_t LoadWSQFromStream(devices::TMemoryStream& stream, int32_t position);

  void BuildBitmap();
  bool SaveBitmapToFile(const std::string& fileName);
  void MirrorRows();
  static void ReverseBytes(std::uint8_t* buffer, std::uint32_t count);

  // --- published properties
  std::uint16_t vEncoder_ID() const { return encoderId_; }
  std::string vLastErrorString() const { return TwsqCodeText(lastCode_); }
  std::string vDLLVersion();
  float vRatio_Achieved() const { return ratioAchieved_; }
  enumResalution vResolution() const { return resolution_; }
  // Ignored while the object holds raw pixels; else decodes at the new scale.
  void setvResolution(enumResalution resolution);
  bool vUseDefault = true;
  bool vMirror = true;
  bool vShowDebugMessages = false;
  bool vSuccess = false;
  bool vStoreRaw = false;
  int32_t gImageHeight = 0;
  int32_t gImageWidth = 0;

  bool IsRaw = false;
  bool CanCompress = false;

  int32_t LastCode() const { return lastCode_; }
  bool LibraryLoaded() const { return library_ != nullptr; }
  std::uint32_t RawSize() const { return static_cast<std::uint32_t>(raw_.size()); }
  std::uint32_t WsqSize() const { return static_cast<std::uint32_t>(wsq_.size()); }

 private:
  void ReleaseBuffers();
  bool EncodeWSQ();
  bool DecodeWSQ();
  // The entry of the loaded library, looked up afresh; null when missing.
  void* Entry(const char* name) const;
  void WriteRawForm(devices::TMemoryStream& stream) const;

  void* library_ = nullptr;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::vector<std::uint8_t> wsq_;
  std::vector<std::uint8_t> raw_;
  enumResalution resolution_ = E_FULLSIZE;
  float ratio_ = 10.0f;
  float ratioAchieved_ = 0.0f;
  std::uint16_t encoderId_ = 0;
  int32_t lastCode_ = kTwsqNoError;
};

// Loads one finger's WSQ image record into wsq and hands out a raw copy of its pixels (freed with
// ReleaseHandedOutBlock); false, nothing handed out, when the record does not decode.
bool DecodeFingerRecord(TWSQ& wsq, const std::vector<std::uint8_t>& record, std::uint8_t** raw, std::uint32_t* rawSize);

}  // namespace qvi
