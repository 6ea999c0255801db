// Single-finger capture: the sensor's detection, the finger names of the guidance texts, the
// quality gauge and EnrollFinger on each device family.
#include <QPalette>
#include <array>

#include "components/CGauge.h"
#include "integration/Dmu.h"

namespace qvi {

namespace {

struct FingerName {
  const char* upper;
  const char* mixed;
};
// By finger number 1 to 12.
constexpr std::array<FingerName, 12> kFingerNames = {{
    {"RIGHT THUMB", "Right THUMB"},
    {"RIGHT INDEX FINGER", "Right INDEX finger"},
    {"RIGHT MIDDLE FINGER", "Right MIDDLE finger"},
    {"RIGHT RING FINGER", "Right RING finger"},
    {"RIGHT LITTLE FINGER", "Right LITTLE finger"},
    {"LEFT THUMB", "Left THUMB"},
    {"LEFT INDEX FINGER", "Left INDEX finger"},
    {"LEFT MIDDLE FINGER", "Left MIDDLE finger"},
    {"LEFT RING FINGER", "Left RING finger"},
    {"LEFT LITTLE FINGER", "Left LITTLE finger"},
    {"ONE OF YOUR ENROLLED FINGERS", "one of your enrolled finger"},
    {"THE FINGER USED AT SIGNON", "the finger used at signon"},
}};

// The gauge's colour for a quality: red, orange above 30, green above 60, lime above 80.
QColor QualityColour(int quality) {
  if (quality > 80) return QColor(0, 255, 0);
  if (quality > 60) return QColor(0, 128, 0);
  if (quality > 30) return QColor(255, 128, 0);
  return QColor(255, 0, 0);
}

}  // namespace

std::string TDM::GetFingerName(int finger, bool upperCase) {
  if (finger < 1 || finger > static_cast<int>(kFingerNames.size())) return "UNKNOWN";
  const FingerName& name = kFingerNames[finger - 1];
  return upperCase ? name.upper : name.mixed;
}

void TDM::KPTDetectQualityChange(short quality) {
  components::TCGauge* gauge = CaptureFormView.qualityGauge;
  if (gauge == nullptr) return;
  QPalette palette = gauge->palette();
  palette.setColor(QPalette::Highlight, QualityColour(quality));
  gauge->setPalette(palette);
  gauge->setProgress(quality);
}

}  // namespace qvi
