// The desk's road through the integration library, as an integrator's front-office program walks
// it: the interface created and pointed at the host; on the single-finger sensor (device 0) an
// unknown operator refused; on the slap scanner (device 3) a known one signed on, which connects
// the scanner for the captures; on the sensor an applicant's ten fingers captured into an offline
// package, transmitted and its result requested; on the slap scanner the applicant's thumbs
// captured into a verification-only package; the operator signed off, the blocks freed and the
// interface destroyed. Each export prints one line: its name, its code and the library's text.
//
// The simulated sensor and slap scanner run as programs of their own, and the people at the desk
// put on the device chosen the fingers the forms ask for. Screenshots of the forms passed
// through, and the applicant's fingers as the sensor shows them, go into the image folder.
#pragma once

#include <string>

#include "tools/FrontOfficeDesk.h"

namespace front_office {

struct RoadPlaces {
  std::string library;  // libQVIntegrationDLL.so by its absolute path
  std::string host;
  std::string port;
  std::string images;  // the screenshots' folder
};

// Walks the road in the application's event loop, the forms' buttons pressed by `hand` (none: by
// the person at the display), the applicant's first finger on the sensor held back for
// `hesitation` when one is given; the program's exit status.
int WalkRoad(const RoadPlaces& places, const ButtonHand& hand, const Hesitation& hesitation = {});

}  // namespace front_office
