#pragma once
// The wizard's pictures, painted by our own code: the header band, the watermark, the result
// marks of the result page and the marks of the multi-USB rows, by their resource numbers.

#include <QPixmap>

namespace kpt_loader {

enum LoaderBitmap : int {
  kBitmapHeader = 102,     // 443 x 59
  kBitmapSuccess = 104,    // 29 x 31, check mark
  kBitmapFailure = 105,    // 29 x 31, cross
  kBitmapWatermark = 106,  // 449 x 393
  kBitmapRowFailure = 111,
  kBitmapRowSuccess = 114,
  kBitmapSensorPresent = 115,
  kBitmapNoSensor = 116,
  kBitmapBlank = 117,  // the row marks are 20 x 20
};

// The picture of a resource number; a null pixmap for a number that names none. The marks have a
// transparent ground, so they take the colours of the control that shows them.
QPixmap LoadLoaderBitmap(int id);

}  // namespace kpt_loader
