#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"

#include <cstring>
#include <new>

#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"

namespace lumeri_sdk {

struct TemplateNode {
  T_LUMERI_TYPE_TEMPLATE type = 0;
  uint32_t length = 0;
  uint8_t indexByte = C_LUMERI_TemplateList::kNoIndexByte;
  uint8_t* bytes = nullptr;  // owned
  TemplateNode* next = nullptr;
};

struct TemplateListBlock {
  uint8_t count = 0;
  TemplateNode* first = nullptr;  // insertion order
};

namespace {

void FreeChain(TemplateNode* node) {
  while (node != nullptr) {
    TemplateNode* next = node->next;
    delete[] node->bytes;
    delete node;
    node = next;
  }
}

// A node holding a copy of length bytes; null when memory runs out.
TemplateNode* NewNode(T_LUMERI_TYPE_TEMPLATE type, uint32_t length, const uint8_t* bytes, uint8_t indexByte) {
  auto* node = new (std::nothrow) TemplateNode;
  if (node == nullptr) return nullptr;
  node->type = type;
  node->length = length;
  node->indexByte = indexByte;
  node->bytes = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
  if (node->bytes == nullptr) {
    delete node;
    return nullptr;
  }
  if (length != 0) std::memcpy(node->bytes, bytes, length);
  return node;
}

// The node at position index, or null when the chain is shorter than that.
TemplateNode* NodeAt(const TemplateListBlock& block, uint8_t index) {
  TemplateNode* node = block.first;
  for (uint8_t i = 0; i < index && node != nullptr; ++i) node = node->next;
  return node;
}

}  // namespace

C_LUMERI_TemplateList::C_LUMERI_TemplateList()
    : guardBefore_(kGuardBefore), block_(new (std::nothrow) TemplateListBlock), guardAfter_(kGuardAfter) {}

C_LUMERI_TemplateList::C_LUMERI_TemplateList(const C_LUMERI_TemplateList& source) : C_LUMERI_TemplateList() {
  Copy(source);
}

C_LUMERI_TemplateList& C_LUMERI_TemplateList::operator=(const C_LUMERI_TemplateList& source) {
  if (this != &source) Copy(source);
  return *this;
}

C_LUMERI_TemplateList::~C_LUMERI_TemplateList() {
  // A list whose guards are broken is not trusted to own anything.
  if (guardBefore_ != kGuardBefore || guardAfter_ != kGuardAfter) return;
  Reset();
  delete block_;
  block_ = nullptr;  // the guards stay: a later call finds the list destroyed
}

int C_LUMERI_TemplateList::Check() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

int C_LUMERI_TemplateList::Reset() {
  const int r = Check();
  if (r != kSdkOk) return r;
  FreeChain(block_->first);
  block_->first = nullptr;
  block_->count = 0;
  return kSdkOk;
}

int C_LUMERI_TemplateList::PutTemplate(T_LUMERI_TYPE_TEMPLATE i_uc_typTemplate, uint32_t i_ul_lenTemplate,
                                       const uint8_t* i_puc_dataTemplate, uint8_t& o_uc_indexTemplate) {
  return PutTemplate(i_uc_typTemplate, i_ul_lenTemplate, i_puc_dataTemplate, kNoIndexByte, o_uc_indexTemplate);
}

int C_LUMERI_TemplateList::PutTemplate(T_LUMERI_TYPE_TEMPLATE i_uc_typTemplate, uint32_t i_ul_lenTemplate,
                                       const uint8_t* i_puc_dataTemplate, uint8_t i_uc_indexByte,
                                       uint8_t& o_uc_indexTemplate) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::PutTemplate", "i_uc_typTemplate = %d, i_ul_lenTemplate = %u",
           i_uc_typTemplate, i_ul_lenTemplate);
  int r = Check();
  if (r == kSdkOk && (block_->count >= kMaxTemplates || (i_puc_dataTemplate == nullptr && i_ul_lenTemplate != 0))) {
    r = kSdkInvalidParameter;
  }
  if (r == kSdkOk) {
    TemplateNode* node = NewNode(i_uc_typTemplate, i_ul_lenTemplate, i_puc_dataTemplate, i_uc_indexByte);
    if (node == nullptr) {
      r = kSdkNoMemory;
    } else {
      TemplateNode** end = &block_->first;
      while (*end != nullptr) end = &(*end)->next;
      *end = node;
      o_uc_indexTemplate = block_->count++;
    }
  }
  // Outputs are traced only when they were set.
  if (r == kSdkOk) {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::PutTemplate", "Ret = %d, o_uc_indexTemplate = %d", r,
             o_uc_indexTemplate);
  } else {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::PutTemplate", "Ret = %d", r);
  }
  return r;
}

int C_LUMERI_TemplateList::GetTemplate(uint8_t i_uc_indexTemplate, T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate,
                                       uint32_t& o_ul_lenTemplate, uint8_t*& o_puc_dataTemplate) {
  uint8_t indexByte = 0;
  return GetTemplate(i_uc_indexTemplate, o_uc_typTemplate, o_ul_lenTemplate, o_puc_dataTemplate, indexByte);
}

int C_LUMERI_TemplateList::GetTemplate(uint8_t i_uc_indexTemplate, T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate,
                                       uint32_t& o_ul_lenTemplate, uint8_t*& o_puc_dataTemplate,
                                       uint8_t& o_uc_indexByte) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::GetTemplate", "i_uc_indexTemplate = %d", i_uc_indexTemplate);
  int r = Check();
  if (r == kSdkOk && i_uc_indexTemplate >= block_->count) r = kSdkInvalidParameter;
  if (r == kSdkOk) {
    const TemplateNode* node = NodeAt(*block_, i_uc_indexTemplate);
    if (node == nullptr) {
      r = kSdkCorrupted;  // fewer nodes than the count says
    } else {
      o_uc_typTemplate = node->type;
      o_ul_lenTemplate = node->length;
      o_puc_dataTemplate = node->bytes;
      o_uc_indexByte = node->indexByte;
    }
  }
  if (r == kSdkOk) {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::GetTemplate",
             "Ret = %d, o_uc_typTemplate = %d, o_ul_lenTemplate = %u", r, o_uc_typTemplate, o_ul_lenTemplate);
  } else {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::GetTemplate", "Ret = %d", r);
  }
  return r;
}

int C_LUMERI_TemplateList::GetNbTemplate(uint8_t& o_uc_nbTemplate) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::GetNbTemplate", nullptr);
  const int r = Check();
  if (r == kSdkOk) o_uc_nbTemplate = block_->count;
  if (r == kSdkOk) {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::GetNbTemplate", "Ret = %d, o_uc_nbTemplate = %d", r,
             o_uc_nbTemplate);
  } else {
    SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::GetNbTemplate", "Ret = %d", r);
  }
  return r;
}

int C_LUMERI_TemplateList::Copy(const C_LUMERI_TemplateList& source) {
  int r = Check();
  if (r == kSdkOk) r = source.Check();
  if (r != kSdkOk) return r;
  // The copy is built apart and takes the place of this list's templates only when complete.
  TemplateNode* first = nullptr;
  TemplateNode** end = &first;
  const TemplateNode* from = source.block_->first;
  for (uint8_t i = 0; i < source.block_->count; ++i, from = from->next) {
    if (from == nullptr) {
      r = kSdkCorrupted;
      break;
    }
    *end = NewNode(from->type, from->length, from->bytes, from->indexByte);
    if (*end == nullptr) {
      r = kSdkNoMemory;
      break;
    }
    end = &(*end)->next;
  }
  if (r != kSdkOk) {
    FreeChain(first);
    Reset();
    return r;
  }
  Reset();
  block_->first = first;
  block_->count = source.block_->count;
  return kSdkOk;
}

}  // namespace lumeri_sdk
