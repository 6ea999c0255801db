#pragma once
// CVersionInfo: the string values of one file's version information (CompanyName, ProductName,
// ProductVersion, FileVersion, FileDescription, ...).
//
// Linux files carry no version resources. The system's own libraries and programs carry their
// version information in an ELF section ".qv_version_info", written at build time from the
// project's version table (cmake/VersionInfo.cmake): one translation, US English in code page
// 1252 ("\StringFileInfo\040904e4\"), and the string values. The information is read from the
// file itself, so a renamed or copied library keeps it; every other file has none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace components {

// The content of a file's version section.
struct VersionSection {
  std::string translation;  // language and code page, "040904e4"
  std::vector<std::pair<std::string, std::string>> values;
};

// Finds and reads the version section of an ELF file's bytes; nothing when the bytes are no
// little-endian ELF file, have no such section, or any offset or size points outside them.
std::optional<VersionSection> ParseVersionSection(std::string_view file);

class CVersionInfo {
 public:
  // Points at the process's executable file.
  CVersionInfo();

  void SetFileName(const std::string& Name);
  // Reads the file's translation table; true when the file has version information.
  bool LoadTranslations();
  // The value Name of the first translation; empty when the file has no version information
  // or no such value.
  std::string GetValue(const std::string& Name) const;

  std::string GetCompanyName() const { return GetValue("CompanyName"); }
  std::string GetFileDescription() const { return GetValue("FileDescription"); }
  std::string GetFileVersion() const { return GetValue("FileVersion"); }
  std::string GetProductName() const { return GetValue("ProductName"); }
  std::string GetProductVersion() const { return GetValue("ProductVersion"); }

  bool FileFound() const { return file_found_; }
  bool VersionInfoPresent() const { return version_info_present_; }
  const std::string& FileName() const { return file_name_; }
  int32_t TranslationCount() const { return translation_count_; }
  // One "\StringFileInfo\llllcccc\" text per translation: language and code page in
  // lower-case hexadecimal.
  const std::vector<std::string>& TranslationPrefixes() const { return translation_prefixes_; }

 private:
  bool file_found_ = false;
  bool version_info_present_ = false;
  std::string file_name_;
  int32_t current_translation_ = 0;
  int32_t translation_count_ = 0;
  std::vector<std::string> translation_prefixes_;
  std::optional<VersionSection> section_;
};

}  // namespace components
