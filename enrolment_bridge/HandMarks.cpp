#include "enrolment_bridge/HandMarks.h"

#include "enrolment_bridge/WizardControls.h"

namespace vss {

void PlaceFingertipMarks(const THandPicture& picture, std::span<TFingertipMark* const, 5> marks) {
  const QPoint half(kFingertipMarkWidth / 2, kFingertipMarkHeight / 2);
  for (int finger = 0; finger < 5; ++finger) {
    TFingertipMark* mark = marks[static_cast<std::size_t>(finger)];
    mark->setGeometry(QRect(picture.pos() + HandFingertip(picture.LeftHand(), finger) - half,
                            QSize(kFingertipMarkWidth, kFingertipMarkHeight)));
    mark->raise();
  }
}

}  // namespace vss
