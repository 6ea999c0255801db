#include "components/Version.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/Folders.h"

namespace components {

namespace {

// The version information of the system's own deliverables. A version number that the system
// reports elsewhere as digits (the segmentation library's 10155, the integration interface's
// 40010) is the same number here; the others start at 1.0.0.0.
struct OwnVersionInfo {
  std::string_view fileName;
  std::string_view productName;
  std::string_view version;  // FileVersion and ProductVersion
  std::string_view description;
};

constexpr std::string_view kCompanyName = "Vandrel";
constexpr uint16_t kLanguage = 0x0409;  // US English
constexpr uint16_t kCodePage = 0x04E4;  // Windows code page 1252

constexpr OwnVersionInfo kOwnVersionInfo[] = {
    {"libQVIntegrationDLL.so", "QVIntegrationDLL", "4.0.0.10", "Fingerprint capture integration library"},
    {"libzlqQRMmain.so", "zlqQRMmain", "1.0.0.0", "Identity-verification service client"},
    {"libVandrelSlapScan.so", "VandrelSlapScan", "2.0.0.0", "Slap enrolment bridge"},
    {"libVQT_Segment.so", "VQT_Segment", "1.0.1.55", "Slap segmentation library"},
    {"libWX_SDK.so", "WX_SDK", "1.0.0.0", "Slap-scanner SDK"},
    {"libLumeriSDKInterface.so", "LumeriSDKInterface", "1.0.0.0", "Single-finger sensor interface"},
    {"libLUMERI_SDK.so", "LUMERI_SDK", "1.0.0.0", "Single-finger sensor SDK"},
    {"libKPT100.so", "KPT100", "1.0.0.0", "Single-finger sensor command library"},
    {"libKPT_Tlrs232.so", "KPT_Tlrs232", "1.0.0.0", "Single-finger sensor serial transport"},
    {"libPicSqueeze.so", "PicSqueeze", "1.0.0.0", "Sensor image decompressor"},
    {"KPT_RazerUzaziz", "KPT_RazerUzaziz", "1.0.0.0", "Single-finger sensor firmware loader"},
};

// The version information of a file, as the system's query finds it: none for a file that
// does not exist or is not one of ours.
const OwnVersionInfo* FindVersionInfo(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  for (const OwnVersionInfo& own : kOwnVersionInfo) {
    if (own.fileName == name) return &own;
  }
  return nullptr;
}

std::string TranslationPrefix(uint16_t language, uint16_t codePage) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language, codePage);
  return prefix;
}

// The string value under Key ("\StringFileInfo\040904e4\CompanyName") of one file's version
// information.
std::optional<std::string_view> FindString(const OwnVersionInfo& own, const std::string& key) {
  const std::string prefix = TranslationPrefix(kLanguage, kCodePage);
  const std::pair<std::string_view, std::string_view> strings[] = {
      {"CompanyName", kCompanyName}, {"ProductName", own.productName},     {"ProductVersion", own.version},
      {"FileVersion", own.version},  {"FileDescription", own.description},
  };
  for (const auto& [name, text] : strings) {
    if (key == prefix + std::string(name)) return text;
  }
  return std::nullopt;
}

}  // namespace

CVersionInfo::CVersionInfo() : fFileName(platform::ProgramFile()) {
  fFileFound = !fFileName.empty();
  if (fFileFound) fVersionInfoPresent = LoadTranslations();
}

void CVersionInfo::SetFileName(const std::string& Name) {
  fFileName = Name;
  struct stat info {};
  fFileFound = ::stat(fFileName.c_str(), &info) == 0;
  if (fFileFound) fVersionInfoPresent = LoadTranslations();
}

bool CVersionInfo::LoadTranslations() {
  if (FindVersionInfo(fFileName) == nullptr) {
    fTranslationCount = 0;
    fCurrentTranslation = 0;
    return false;
  }
  fTranslationPrefixes = {TranslationPrefix(kLanguage, kCodePage)};
  fTranslationCount = static_cast<int32_t>(fTranslationPrefixes.size());
  fCurrentTranslation = 0;
  return true;
}

std::string CVersionInfo::GetValue(const std::string& Name) const {
  const OwnVersionInfo* own = FindVersionInfo(fFileName);
  if (own == nullptr) return {};
  if (fTranslationPrefixes.empty()) return "Information not present";
  const std::optional<std::string_view> value = FindString(*own, fTranslationPrefixes[fCurrentTranslation] + Name);
  return value ? std::string(*value) : std::string();
}

}  // namespace components
