#include "integration/Twsq.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include "host_protocol/WireBytes.h"
#include "integration/HandedOutBlocks.h"
#include "platform/Folders.h"
#include "stand_ins/WSQ_DLL.h"

namespace qvi {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::mutex folderLock;
std::string& FolderSetting() {
  static std::string folder;
  return folder;
}

// The codec is told this much about itself in the first pixels of every image it compresses.
constexpr char kEncoderMark[] = "WIR WSQ";
constexpr std::size_t kEncoderMarkSize = sizeof kEncoderMark - 1;

constexpr std::size_t kVersionBuffer = 256;

// A WSQ stream begins with its SOI marker and goes on with another marker (a table, the frame
// or a comment); raw pixels that happen to fail the decoder are never laid out like that.
bool LooksLikeWsqStream(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return false;
  return data[0] == 0xFF && data[1] == 0xA0 && data[2] == 0xFF && data[3] >= 0xA1 && data[3] <= 0xA8;
}

void PutU32(devices::TMemoryStream& stream, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  stream.Write(bytes, sizeof bytes);
}

// Reads fields from the stream's position on, each checked against the bytes there; the position
// moves past what was read.
class StreamReader {
 public:
  explicit StreamReader(devices::TMemoryStream& stream)
      : stream_(stream), wire_(std::span(stream.Memory()).subspan(stream.Position())) {}
  ~StreamReader() { stream_.Seek(stream_.Position() + at_); }
  std::size_t Left() const { return wire_.Size() - at_; }
  bool Ok() const { return wire_.Ok(); }
  std::uint8_t U8() {
    const std::size_t from = at_;
    Advance(1);
    return wire_.U8(from);
  }
  std::uint32_t U32() {
    const std::size_t from = at_;
    Advance(4);
    return wire_.U32(from);
  }
  // count bytes, all of them or none (and the reader failed).
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    const std::size_t from = at_;
    Advance(count);
    return wire_.Bytes(from, count);
  }

 private:
  void Advance(std::size_t count) { at_ += std::min(count, Left()); }

  devices::TMemoryStream& stream_;
  relay::WireReader wire_;
  std::size_t at_ = 0;
};

int ScaleOf(enumResalution resolution) {
  switch (resolution) {
    case E_FULLSIZE:
      return 1;
    case E_HALFSIZE:
      return 2;
    case E_QUATERSIZE:
      return 4;
  }
  return 0;  // the codec refuses it as out of range
}

}  // namespace

std::string TwsqCodeText(int32_t code) {
  if (code >= kTwsqCorruptFirst && code <= kTwsqCorruptLast) return "Compressed data buffer corrupt";
  switch (code) {
    case kTwsqEntryMissing:
      return "WSQ_DLL.DLL is currupt";
    case kTwsqNotLoaded:
      return "WSQ_DLL.DLL is not loaded or found";
    case kTwsqInvalidRaw:
      return "Invalid Raw Image";
    case kTwsqInvalidBitmap:
      return "Invalid Bitmap";
    case kTwsqNoHeaderMemory:
      return "Not enoungh memory to create bitmap header";
    case WSQ_MEMORY_ERROR:
      return "Memory System Error";
    case WSQ_COMPRESS_NO_INPUT:
      return "Compress input buffer is empty";
    case WSQ_COMPRESS_OUTPUT_TOO_SMALL:
      return "Input filesize argument to small";
    case WSQ_COMPRESS_BAD_FREE_OPTION:
      return "Free buffer option value is invalid";
    case WSQ_COMPRESS_BAD_ROWS:
      return "Number of rows is out of range";
    case WSQ_COMPRESS_BAD_COLUMNS:
      return "Number of columns is out of range";
    case WSQ_COMPRESS_BAD_RATIO:
      return "Compression ratio is out of range";
    case WSQ_COMPRESS_NO_MEMORY:
      return "Unable to allocate memory";
    case WSQ_COMPRESS_NULL_SIZE:
      return "NULL pointer passed for compressed file size";
    case WSQ_COMPRESS_NULL_RATIO:
      return "Ratio_achieved";
    case WSQ_DECOMPRESS_NO_INPUT:
      return "Decompress input buffer is empty";
    case WSQ_DECOMPRESS_BAD_SCALE:
      return "Resoution is out of range";
    case WSQ_DECOMPRESS_NULL_ROWS:
      return "Row pointer is NULL";
    case WSQ_DECOMPRESS_NULL_COLUMNS:
      return "Column pointer is NULL";
    case WSQ_DECOMPRESS_NULL_BLACK:
      return "Scanner black pointer is NULL";
    case WSQ_DECOMPRESS_NULL_WHITE:
      return "Scanner white pointer is NULL";
    case WSQ_DECOMPRESS_NULL_SIZE:
      return "Output file size pointer is NULL";
    case WSQ_DECOMPRESS_NULL_OUTPUT:
      return "Output buffer size pointer is NULL";
    case WSQ_VERSION_NULL_TEXT:
      return "String pointer is NULL";
    case WSQ_VERSION_TEXT_TOO_SMALL:
      return "Size of string pointer is to small";
    // The codes of the codec's header-reading entry, which this class does not call.
    case 8000:
      return "Decompress input buffer is empty";
    case 8001:
      return "Row pointer is NULL";
    case 8002:
      return "Column pointer is NULL";
    case 8003:
      return "Scanner black pointer is NULL";
    case 8004:
      return "Scanner white pointer is NULL";
    case 8005:
      return "Encoder ID pointer is NULL";
    default:
      return "No Error";
  }
}

void TWSQ::setLibraryFolder(const std::string& folder) {
  std::lock_guard guard(folderLock);
  FolderSetting() = folder;
}

std::string TWSQ::LibraryFolder() {
  std::lock_guard guard(folderLock);
  return FolderSetting().empty() ? platform::ModuleFolder() : FolderSetting();
}

std::unique_ptr<TWSQ> TWSQ::Create() {
  auto object = std::make_unique<TWSQ>();
  if (!object->LibraryLoaded()) return nullptr;
  return object;
}

TWSQ::TWSQ() {
  Bitmap::Create(0, 0, 8);
  const std::string folder = LibraryFolder();
  // Only by absolute path: a bare name would let the loader's search path pick the codec.
  if (!folder.empty() && folder.front() == '/')
    library_ = ::dlopen((folder + "/" + kWsqLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
  lastCode_ = library_ != nullptr ? kTwsqNoError : kTwsqNotLoaded;
  vStoreRaw = library_ == nullptr;
  CanCompress = library_ != nullptr;
}

TWSQ::~TWSQ() {
  ReleaseBuffers();
  if (library_ != nullptr) ::dlclose(library_);
}

void* TWSQ::Entry(const char* name) const { return ::dlsym(library_, name); }

void TWSQ::ReleaseBuffers() {
  std::vector<std::uint8_t>().swap(wsq_);
  std::vector<std::uint8_t>().swap(raw_);
}

// A size the bitmap cannot take leaves it empty.
void TWSQ::SetHeight(int32_t height) {
  rows_ = height;
  if (!Bitmap::Create(Width(), height, 8)) Bitmap::Create(0, 0, 8);
}

void TWSQ::SetWidth(int32_t width) {
  columns_ = width;
  if (!Bitmap::Create(width, Height(), 8)) Bitmap::Create(0, 0, 8);
}

void TWSQ::SetRawImage(const std::uint8_t* pixels, std::uint32_t size) {
  lastCode_ = kTwsqNoError;
  if (pixels == nullptr || size == 0) return;
  ReleaseBuffers();
  raw_.assign(pixels, pixels + size);
  IsRaw = true;
  BuildBitmap();
}

bool TWSQ::GetRawCopy(std::uint8_t** buffer, std::uint32_t* size) {
  lastCode_ = kTwsqNoError;
  if (buffer == nullptr || size == nullptr) return false;
  bool decoded = true;
  if (!IsRaw) {
    const enumResalution kept = resolution_;
    resolution_ = E_FULLSIZE;
    std::vector<std::uint8_t>().swap(raw_);
    decoded = DecodeWSQ();
    resolution_ = kept;
  }
  if (*buffer != nullptr) ReleaseHandedOutBlock(*buffer);
  *buffer = nullptr;
  *size = 0;
  if (!decoded || raw_.empty()) return false;
  *buffer = HandOutBlock(raw_.size());
  if (*buffer == nullptr) return false;
  std::memcpy(*buffer, raw_.data(), raw_.size());
  *size = RawSize();
  if (!IsRaw) std::vector<std::uint8_t>().swap(raw_);
  return true;
}

void TWSQ::SaveToStream(devices::TMemoryStream& stream) { WriteNamedData(stream); }

void TWSQ::LoadFromStream(devices::TMemoryStream& stream) { vSuccess = ReadNamedData(stream); }

void TWSQ::WriteNamedData(devices::TMemoryStream& stream) {
  const std::uint8_t length = kTwsqNameField;
  stream.Write(&length, 1);
  stream.Write(reinterpret_cast<const std::uint8_t*>(kTwsqClassName), kTwsqNameField);
  WriteData(stream);
}

bool TWSQ::ReadNamedData(devices::TMemoryStream& stream) {
  {
    StreamReader reader(stream);
    const std::uint8_t length = reader.U8();
    const std::span<const std::uint8_t> name = reader.Bytes(std::min<std::size_t>(length, reader.Left()));
    if (!reader.Ok() || name.size() != kTwsqNameField || std::memcmp(name.data(), kTwsqClassName, kTwsqNameField) != 0)
      return false;
  }
  return ReadData(stream);
}

void TWSQ::WriteRawForm(devices::TMemoryStream& stream) const {
  PutU32(stream, static_cast<std::uint32_t>(rows_));
  PutU32(stream, static_cast<std::uint32_t>(columns_));
  PutU32(stream, RawSize());
  stream.Write(raw_);
}

// The form byte always names what follows it: an object without its codec that holds only WSQ
// data passes that data on rather than an empty raw form.
void TWSQ::WriteData(devices::TMemoryStream& stream) {
  const std::uint8_t raw = kTwsqFormRaw;
  const std::uint8_t wsq = kTwsqFormWsq;
  const bool wsqForm = library_ == nullptr ? !IsRaw && !wsq_.empty() : !IsRaw && !vStoreRaw;
  if (wsqForm) {
    stream.Write(&wsq, 1);
    PutU32(stream, WsqSize());
    stream.Write(wsq_);
  } else if (library_ == nullptr || (IsRaw && vStoreRaw)) {
    stream.Write(&raw, 1);
    WriteRawForm(stream);
  } else if (IsRaw) {
    stream.Write(&wsq, 1);
    if (!EncodeWSQ()) return;
    std::vector<std::uint8_t>().swap(raw_);
    PutU32(stream, WsqSize());
    stream.Write(wsq_);
    IsRaw = false;
  } else {
    stream.Write(&raw, 1);
    if (DecodeWSQ()) WriteRawForm(stream);
  }
}

bool TWSQ::ReadData(devices::TMemoryStream& stream) {
  ReleaseBuffers();
  vUseDefault = false;
  StreamReader reader(stream);
  IsRaw = reader.U8() != kTwsqFormWsq;
  if (!IsRaw) {
    const std::uint32_t size = reader.U32();
    const std::span<const std::uint8_t> data = reader.Bytes(size);
    if (!reader.Ok()) return false;
    wsq_.assign(data.begin(), data.end());
    if (!DecodeWSQ()) return false;
    BuildBitmap();
    std::vector<std::uint8_t>().swap(raw_);
    return true;
  }
  const auto rows = static_cast<int32_t>(reader.U32());
  const auto columns = static_cast<int32_t>(reader.U32());
  const std::uint32_t size = reader.U32();
  const std::span<const std::uint8_t> pixels = reader.Bytes(size);
  // A damaged record must not size a bitmap larger than the pixels it carries.
  if (!reader.Ok() || rows < 0 || columns < 0 || static_cast<std::int64_t>(rows) * columns > size) return false;
  raw_.assign(pixels.begin(), pixels.end());
  SetHeight(rows);
  SetWidth(columns);
  BuildBitmap();
  return true;
}

int32_t TWSQ::LoadWSQFromStream(devices::TMemoryStream& stream, int32_t position) {
  lastCode_ = kTwsqNoError;
  vUseDefault = false;
  stream.Seek(position < 0 ? 0 : static_cast<std::size_t>(position));
  ReleaseBuffers();
  IsRaw = false;
  const std::span<const std::uint8_t> data = std::span(stream.Memory()).subspan(stream.Position());
  stream.Seek(stream.Size());
  wsq_.assign(data.begin(), data.end());
  if (DecodeWSQ()) {
    BuildBitmap();
    std::vector<std::uint8_t>().swap(raw_);
    return 0;
  }
  if (lastCode_ >= kTwsqCorruptFirst && lastCode_ <= kTwsqCorruptLast && !LooksLikeWsqStream(data) &&
      static_cast<std::int64_t>(rows_) * columns_ == static_cast<std::int64_t>(data.size())) {
    raw_.swap(wsq_);
    std::vector<std::uint8_t>().swap(wsq_);
    IsRaw = true;
    const int32_t decoderCode = lastCode_;
    BuildBitmap();
    lastCode_ = decoderCode;
    return 0;
  }
  lastCode_ = kTwsqNotTaken;
  return -1;
}

void TWSQ::Assign(const TWSQ* source) {
  if (source == this) return;
  ReleaseBuffers();
  if (source != nullptr) {
    wsq_ = source->wsq_;
    raw_ = source->raw_;
    SetHeight(source->GetHeight());
    SetWidth(source->GetWidth());
    IsRaw = source->IsRaw;
    vUseDefault = source->vUseDefault;
    vStoreRaw = source->vStoreRaw;
    resolution_ = source->resolution_;
    ratio_ = source->ratio_;
    vMirror = source->vMirror;
  }
  if (IsRaw && !raw_.empty()) {
    BuildBitmap();
  } else if (DecodeWSQ()) {
    BuildBitmap();
    std::vector<std::uint8_t>().swap(raw_);
  }
}

void TWSQ::setvResolution(enumResalution resolution) {
  if (IsRaw) return;
  resolution_ = resolution;
  if (DecodeWSQ()) {
    BuildBitmap();
    std::vector<std::uint8_t>().swap(raw_);
  }
}

std::string TWSQ::vDLLVersion() {
  lastCode_ = kTwsqNoError;
  if (raw_.empty()) return kTwsqNoVersion;
  if (library_ == nullptr) {
    lastCode_ = kTwsqNotLoaded;
    return kTwsqNoVersion;
  }
  const auto version = reinterpret_cast<wsq_version_t>(Entry("wsq_version"));
  if (version == nullptr) {
    lastCode_ = kTwsqEntryMissing;
    return kTwsqNoVersion;
  }
  char text[kVersionBuffer] = {};
  lastCode_ = version(text, kVersionBuffer - 1);
  text[kVersionBuffer - 1] = '\0';
  return lastCode_ == kTwsqNoError ? std::string(text) : std::string(kTwsqNoVersion);
}

bool TWSQ::EncodeWSQ() {
  if (raw_.empty()) return false;
  std::vector<std::uint8_t>().swap(wsq_);
  const int32_t rows = GetHeight();
  const int32_t columns = GetWidth();
  const std::int64_t pixels = static_cast<std::int64_t>(rows) * columns;
  if (!CanCompress) {
    lastCode_ = kTwsqNotLoaded;
  } else if (pixels <= 0 || pixels > static_cast<std::int64_t>(raw_.size()) ||
             pixels > std::numeric_limits<int>::max()) {
    // The codec would read past the pixels there are.
    lastCode_ = kTwsqInvalidRaw;
  } else {
    // The mark goes to the encoder only: pixels that stay raw after a failure are the caller's.
    const std::size_t marked = std::min(kEncoderMarkSize, raw_.size());
    const Bytes kept(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(marked));
    std::memcpy(raw_.data(), kEncoderMark, marked);
    wsq_.assign(static_cast<std::size_t>(pixels), 0);
    const auto compress = reinterpret_cast<wsq_compress_raw_t>(Entry("wsq_compress_raw"));
    if (compress == nullptr) {
      lastCode_ = kTwsqEntryMissing;
    } else {
      std::uint8_t* output = wsq_.data();
      int size = static_cast<int>(wsq_.size());
      lastCode_ = compress(raw_.data(), 0, rows, columns, ratio_, 1, 1, &output, &size, &ratioAchieved_);
      if (lastCode_ == kTwsqNoError)
        wsq_.resize(static_cast<std::size_t>(std::clamp(size, 0, static_cast<int>(wsq_.size()))));
    }
    if (lastCode_ != kTwsqNoError) std::copy(kept.begin(), kept.end(), raw_.begin());
  }
  if (lastCode_ == kTwsqNoError) return true;
  std::vector<std::uint8_t>().swap(wsq_);
  return false;
}

bool TWSQ::DecodeWSQ() {
  const int scale = ScaleOf(resolution_);
  if (wsq_.empty()) return false;
  std::vector<std::uint8_t>().swap(raw_);
  int rows = 0;
  int columns = 0;
  if (library_ == nullptr) {
    lastCode_ = kTwsqNotLoaded;
  } else if (const auto decompress = reinterpret_cast<wsq_decompress_raw_t>(Entry("wsq_decompress_raw"));
             decompress == nullptr) {
    lastCode_ = kTwsqEntryMissing;
  } else {
    std::uint8_t black = 0;
    std::uint8_t white = 0;
    int size = 0;
    std::uint8_t* pixels = nullptr;
    try {
      lastCode_ = decompress(wsq_.data(), static_cast<int>(wsq_.size()), scale, &rows, &columns, &black, &white, &size,
                             &pixels);
      if (lastCode_ == kTwsqNoError) raw_.assign(pixels, pixels + std::max(size, 0));
    } catch (...) {
      lastCode_ = kTwsqInvalidRaw;
    }
    std::free(pixels);
  }
  if (lastCode_ != kTwsqNoError) {
    std::vector<std::uint8_t>().swap(raw_);
    return false;
  }
  SetWidth(columns);
  SetHeight(rows);
  return true;
}

void TWSQ::BuildBitmap() {
  lastCode_ = kTwsqNoError;
  if (raw_.empty()) return;
  if (IsRaw) {
    if (GetHeight() != 0 && GetWidth() != 0) {
      SetHeight(GetHeight());
      SetWidth(GetWidth());
    } else {
      const auto side = static_cast<int32_t>(std::sqrt(static_cast<double>(raw_.size())));
      SetHeight(side);
      SetWidth(side);
    }
  }
  const int32_t height = GetHeight();
  const int32_t width = GetWidth();
  const auto size = RawSize();
  // Fewer pixels than the size asks for make no bitmap.
  if (static_cast<std::int64_t>(height) * width > size || !Bitmap::Create(width, height, 8)) {
    lastCode_ = kTwsqInvalidBitmap;
    return;
  }
  // Row 0 at the top; each row shown turned round unless the image is mirrored.
  for (int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = raw_.data() + static_cast<std::size_t>(y) * width;
    if (vMirror)
      std::memcpy(ScanLine(y), row, width);
    else
      std::reverse_copy(row, row + width, ScanLine(y));
  }
}

bool TWSQ::SaveBitmapToFile(const std::string& fileName) {
  lastCode_ = kTwsqNoError;
  std::string error;
  return SaveToFile(fileName, error);
}

void TWSQ::MirrorRows() {
  const int32_t height = GetHeight();
  const int32_t width = GetWidth();
  if (height <= 0 || width <= 0) return;
  for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
    const std::size_t from = row * width;
    if (from + width > raw_.size()) break;
    ReverseBytes(raw_.data() + from, static_cast<std::uint32_t>(width));
  }
}

void TWSQ::ReverseBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (buffer != nullptr) std::reverse(buffer, buffer + count);
}

bool DecodeFingerRecord(TWSQ& wsq, const std::vector<std::uint8_t>& record, std::uint8_t** raw,
                        std::uint32_t* rawSize) {
  devices::TMemoryStream stream;
  stream.Write(record);
  stream.Seek(0);
  wsq.LoadFromStream(stream);
  return wsq.vSuccess && wsq.GetRawCopy(raw, rawSize);
}

}  // namespace qvi
