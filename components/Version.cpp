#include "components/Version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Folders.h"

namespace components {

namespace {

constexpr std::string_view kSectionName = ".qv_version_info";
// Far more than a translation and a handful of short values; anything larger is not ours.
constexpr std::size_t kMaxSectionSize = 64 * 1024;

// Reads a fixed-size header at `offset`, or nothing when it does not lie inside the file.
template <typename Header>
bool ReadAt(std::string_view file, std::uint64_t offset, Header& header) {
  if (offset > file.size() || file.size() - offset < sizeof(Header)) return false;
  std::memcpy(&header, file.data() + offset, sizeof(Header));
  return true;
}

template <typename Ehdr, typename Shdr>
std::optional<std::string> FindSection(std::string_view file) {
  Ehdr elf;
  if (!ReadAt(file, 0, elf) || elf.e_shentsize != sizeof(Shdr) || elf.e_shstrndx >= elf.e_shnum) return std::nullopt;
  // Offsets are checked before they are added, so a lying header cannot wrap around.
  const auto section = [&](unsigned index, Shdr& header) {
    if (elf.e_shoff > file.size() || (file.size() - elf.e_shoff) / sizeof(Shdr) <= index) return false;
    return ReadAt(file, elf.e_shoff + std::uint64_t{index} * sizeof(Shdr), header);
  };
  Shdr names;
  if (!section(elf.e_shstrndx, names) || names.sh_offset > file.size() || file.size() - names.sh_offset < names.sh_size)
    return std::nullopt;
  const std::string_view nameTable = file.substr(names.sh_offset, names.sh_size);
  for (unsigned i = 0; i < elf.e_shnum; ++i) {
    Shdr header;
    if (!section(i, header)) return std::nullopt;
    if (header.sh_name >= nameTable.size()) continue;
    const std::string_view rest = nameTable.substr(header.sh_name);
    if (rest.substr(0, rest.find('\0')) != kSectionName) continue;
    if (header.sh_type != SHT_PROGBITS || header.sh_size > kMaxSectionSize || header.sh_offset > file.size() ||
        file.size() - header.sh_offset < header.sh_size)
      return std::nullopt;
    return std::string(file.substr(header.sh_offset, header.sh_size));
  }
  return std::nullopt;
}

// The whole file, mapped for reading while the view is alive.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const char*>(data);
        size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view View() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::string TranslationPrefix(std::string_view translation) {
  return "\\StringFileInfo\\" + std::string(translation) + "\\";
}

}  // namespace

std::optional<VersionSection> ParseVersionSection(std::string_view file) {
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 || file[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  std::optional<std::string> text;
  if (file[EI_CLASS] == ELFCLASS64) text = FindSection<Elf64_Ehdr, Elf64_Shdr>(file);
  if (file[EI_CLASS] == ELFCLASS32) text = FindSection<Elf32_Ehdr, Elf32_Shdr>(file);
  if (!text) return std::nullopt;
  // The section holds a NUL-terminated text: the translation line, then Name=Value lines.
  const std::string_view body = std::string_view(*text).substr(0, text->find('\0'));
  VersionSection section;
  std::size_t start = 0;
  bool first = true;
  while (start < body.size()) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    const std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (first) {
      section.translation = std::string(line);
      first = false;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      section.values.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  if (section.translation.size() != 8) return std::nullopt;
  return section;
}

CVersionInfo::CVersionInfo() : file_name_(platform::ProgramFile()) {
  file_found_ = !file_name_.empty();
  if (file_found_) version_info_present_ = LoadTranslations();
}

void CVersionInfo::SetFileName(const std::string& Name) {
  file_name_ = Name;
  struct stat info {};
  file_found_ = ::stat(file_name_.c_str(), &info) == 0;
  section_.reset();
  version_info_present_ = file_found_ && LoadTranslations();
}

bool CVersionInfo::LoadTranslations() {
  const MappedFile file(file_name_);
  section_ = ParseVersionSection(file.View());
  translation_prefixes_.clear();
  if (section_) translation_prefixes_.push_back(TranslationPrefix(section_->translation));
  translation_count_ = static_cast<int32_t>(translation_prefixes_.size());
  current_translation_ = 0;
  return section_.has_value();
}

std::string CVersionInfo::GetValue(const std::string& Name) const {
  if (!section_) return {};
  for (const auto& [name, value] : section_->values) {
    if (name == Name) return value;
  }
  return {};
}

}  // namespace components
