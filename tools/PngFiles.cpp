#include "tools/PngFiles.h"

#include <QBuffer>
#include <QImage>

#include "platform/PrivateFile.h"

namespace main_job {

bool WritePng(const std::string& folder, const std::string& stem, const imaging::GreyImage& image, std::string& path,
              std::string& error) {
  const QImage picture(image.pixels.data(), image.width, image.height, image.width, QImage::Format_Grayscale8);
  return WritePng(folder, stem, picture, path, error);
}

bool WritePng(const std::string& folder, const std::string& stem, const QImage& picture, std::string& path,
              std::string& error) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (picture.isNull() || !picture.save(&buffer, "PNG")) {
    error = "the image cannot be written as PNG";
    return false;
  }
  return platform::WritePrivateFile(
      folder, stem, ".png",
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())),
      platform::ExistingFile::Replace, path, error);
}

}  // namespace main_job
