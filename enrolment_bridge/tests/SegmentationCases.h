#pragma once
// What lies in the bridge's folder under the segmentation library's name, and what binding it
// gives: the messages shown, in order, and whether both entries stay bound.

#include <QString>
#include <vector>

namespace vss_testing {

struct SegmentationCase {
  const char* name;
  const char* library;  // the file placed there; null for none
  std::vector<QString> messages;
  bool bound;
};

inline const std::vector<SegmentationCase>& SegmentationCases() {
  static const std::vector<SegmentationCase> cases{
      {"absent", nullptr, {"Unable to load VQT_Segment.dll!"}, false},
      {"without the message entry",
       WITHOUT_GET_LAST_MESSAGE_PATH,
       {"VQT_Segment: VQTSegment_GetLastMessage not found!"},
       false},
      {"without the segmentation entry",
       WITHOUT_SEGMENT_SLAP_IMAGE4_PATH,
       {"VQT_Segment: Segment_SlapImage4 not found!"},
       false},
      {"present", VQT_SEGMENT_PATH, {}, true},
  };
  return cases;
}

}  // namespace vss_testing
