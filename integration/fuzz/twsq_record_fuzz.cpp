// WSQ image records as packages carry them: each through the finger-record decoder (the record,
// then a raw copy of its pixels), and the same bytes as bare WSQ data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/MemoryStream.h"
#include "integration/HandedOutBlocks.h"
#include "integration/Twsq.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvi::TWSQ::setLibraryFolder(WSQ_LIBRARY_FOLDER);
  // Keeps the codec library loaded for the whole run: unloading an instrumented library would
  // take the coverage counters the fuzzer clears away with it.
  static qvi::TWSQ keeper;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> record(data, data + size);
  {
    qvi::TWSQ wsq;
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    if (qvi::DecodeFingerRecord(wsq, record, &raw, &rawSize)) qvi::ReleaseHandedOutBlock(raw);
  }
  qvi::TWSQ bare;
  devices::TMemoryStream stream;
  stream.Write(record);
  bare.LoadWSQFromStream(stream, 0);
  return 0;
}
