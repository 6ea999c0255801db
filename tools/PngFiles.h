// Captured images as PNG files, for a person to look at: private to the user (they hold
// fingerprints), a file of the same name replaced.
#pragma once

#include <QImage>
#include <string>

#include "imaging/GreyImage.h"

namespace main_job {

// Writes folder/stem.png; false with the error's text.
bool WritePng(const std::string& folder, const std::string& stem, const imaging::GreyImage& image, std::string& path,
              std::string& error);
// A picture of a form, the same way.
bool WritePng(const std::string& folder, const std::string& stem, const QImage& picture, std::string& path,
              std::string& error);

}  // namespace main_job
