#include "sensor_kit/loader/QL_Text.h"

namespace kpt_loader {

void QL_CopyText(char* field, size_t fieldSize, std::string_view text) {
  if (field == nullptr || fieldSize == 0) return;
  const size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
  // The text may be the field's own (a state copied onto itself).
  if (n != 0) std::memmove(field, text.data(), n);
  std::memset(field + n, 0, fieldSize - n);
}

}  // namespace kpt_loader
