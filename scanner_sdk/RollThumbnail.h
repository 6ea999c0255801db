#pragma once
// The roll change detector: a thumbnail of every fourth pixel of every fourth row of the last
// rolling frame, against which the next frame is compared to count still frames. One per scanner,
// used on its processing thread.

#include <cstdint>

#include "imaging/GreyImage.h"

namespace wx_sdk {

enum RollChange : int32_t {
  kRollStill = 0,        // fewer than 20 thumbnail pixels moved by 16 grey levels or more
  kRollMoved = 1,        // at least 20 did
  kRollNoThumbnail = 2,  // nothing stored, or stored for another frame size
};

class RollThumbnail {
 public:
  // Keeps the thumbnail of `frame` (width / 4 x height / 4).
  void store(const imaging::GreyImage& frame);
  RollChange compare(const imaging::GreyImage& frame) const;
  void clear() { thumbnail_ = {}; }
  const imaging::GreyImage& thumbnail() const { return thumbnail_; }

 private:
  imaging::GreyImage thumbnail_;
};

}  // namespace wx_sdk
