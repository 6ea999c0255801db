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

// An owned block of bytes (size 0 and null when none).
struct OwnedBytes {
  uint32_t size = 0;
  uint8_t* bytes = nullptr;

  void Free() {
    delete[] bytes;
    bytes = nullptr;
    size = 0;
  }
  // Replaces the bytes by a copy; false (and empty) when memory runs out.
  bool Assign(uint32_t length, const uint8_t* source) {
    Free();
    if (source == nullptr) return true;
    bytes = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
    if (bytes == nullptr) return false;
    if (length != 0) std::memcpy(bytes, source, length);
    size = length;
    return true;
  }
};

struct TemplateListBlock {
  OwnedBytes x984;
  OwnedBytes applicationData;
  OwnedBytes signerId;
  uint8_t count = 0;
  TemplateNode* first = nullptr;  // insertion order
  uint8_t x984Index = 0;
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
  // The guards stay: a later call finds the list destroyed. The store goes through a volatile
  // reference, as the optimiser leaves out stores that the end of an object's life makes dead.
  *static_cast<decltype(block_) volatile*>(&block_) = nullptr;
}

int C_LUMERI_TemplateList::Check() const { return CheckGuards(guardBefore_, block_, guardAfter_); }

int C_LUMERI_TemplateList::Reset() {
  const int r = Check();
  if (r != kSdkOk) return r;
  FreeChain(block_->first);
  block_->first = nullptr;
  block_->count = 0;
  block_->x984.Free();
  block_->applicationData.Free();
  block_->signerId.Free();
  block_->x984Index = 0;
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
  OwnedBytes x984, applicationData;
  if (r == kSdkOk &&
      (!x984.Assign(source.block_->x984.size, source.block_->x984.bytes) ||
       !applicationData.Assign(source.block_->applicationData.size, source.block_->applicationData.bytes))) {
    r = kSdkNoMemory;
  }
  Reset();
  if (r != kSdkOk) {
    FreeChain(first);
    x984.Free();
    applicationData.Free();
    return r;
  }
  block_->first = first;
  block_->count = source.block_->count;
  block_->x984 = x984;
  block_->applicationData = applicationData;
  block_->x984Index = source.block_->x984Index;
  return kSdkOk;
}

namespace {

int ConvertedX984(int raw) {
  int32_t result = raw;
  return ConvertError(nullptr, &result, 0, 0);
}

}  // namespace

int C_LUMERI_TemplateList::PutX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::PutX984", "i_ul_X984Size = %u", i_ul_X984Size);
  int r = Check();
  if (r == kSdkOk && i_puc_X984 == nullptr) r = kSdkInvalidParameter;
  if (r == kSdkOk && block_->x984.bytes != nullptr) r = kSdkAlreadyPresent;
  if (r == kSdkOk && !block_->x984.Assign(i_ul_X984Size, i_puc_X984)) r = kSdkNoMemory;
  SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::PutX984", "Ret = %d", r);
  return r;
}

int C_LUMERI_TemplateList::GetX984(uint32_t& o_ul_X984Size, uint8_t*& o_puc_X984) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::GetX984", nullptr);
  const int r = Check();
  if (r == kSdkOk) {
    o_ul_X984Size = block_->x984.size;
    o_puc_X984 = block_->x984.bytes;
  }
  SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::GetX984", "Ret = %d", r);
  return r;
}

int C_LUMERI_TemplateList::SetPkX984Index(uint8_t i_uc_PkX984Index) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::SetPkX984Index", "i_uc_PkX984Index = %u", i_uc_PkX984Index);
  const int r = Check();
  if (r == kSdkOk) block_->x984Index = i_uc_PkX984Index;
  SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::SetPkX984Index", "Ret = %d", r);
  return r;
}

uint8_t C_LUMERI_TemplateList::PkX984Index() const { return block_ != nullptr ? block_->x984Index : 0; }

int C_LUMERI_TemplateList::ExtractTemplateX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984,
                                               uint8_t i_uc_indexTemplate, T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate,
                                               uint32_t& o_ul_lenTemplate, uint8_t*& o_puc_dataTemplate) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::ExtractTemplateX984", "i_ul_X984Size = %u, i_uc_indexTemplate = %u",
           i_ul_X984Size, i_uc_indexTemplate);
  const KptDerItem object{i_ul_X984Size, i_puc_X984};
  KptX984Template decoded{0, 0, nullptr};
  int r = DecodeX984(&object, i_uc_indexTemplate, &decoded, nullptr, nullptr);
  if (r != KPT_OK) r = ConvertedX984(r);
  uint8_t index = 0;
  if (r == kSdkOk) r = PutTemplate(decoded.type, decoded.length, decoded.data, kNoIndexByte, index);
  FreeTemplate(&decoded);
  if (r == kSdkOk) r = GetTemplate(index, o_uc_typTemplate, o_ul_lenTemplate, o_puc_dataTemplate);
  SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::ExtractTemplateX984", "Ret = %d", r);
  return r;
}

int C_LUMERI_TemplateList::ExtractPiece(const char* name, uint32_t size, const uint8_t* object, bool signer,
                                        uint32_t& o_ul_len, uint8_t*& o_puc_data) {
  SdkTrace(kTraceEntry, name, "i_ul_X984Size = %u", size);
  int r = Check();
  if (r == kSdkOk) {
    OwnedBytes& kept = signer ? block_->signerId : block_->applicationData;
    kept.Free();
    const KptDerItem whole{size, object};
    KptDerItem piece{0, nullptr};
    const int raw =
        signer ? DecodeX984(&whole, 1, nullptr, nullptr, &piece) : DecodeX984(&whole, 1, nullptr, &piece, nullptr);
    if (raw != KPT_OK) r = ConvertedX984(raw);
    if (r == kSdkOk && !kept.Assign(piece.length, piece.data)) r = kSdkNoMemory;
    if (r == kSdkOk) {
      o_ul_len = kept.size;
      o_puc_data = kept.bytes;
    }
  }
  SdkTrace(kTraceReturn, name, "Ret = %d", r);
  return r;
}

int C_LUMERI_TemplateList::ExtractDataX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984,
                                           uint32_t& o_ul_lenApplicationData, uint8_t*& o_puc_ApplicationData) {
  return ExtractPiece("C_LUMERI_TemplateList::ExtractDataX984", i_ul_X984Size, i_puc_X984, false,
                      o_ul_lenApplicationData, o_puc_ApplicationData);
}

int C_LUMERI_TemplateList::ExtractSignerIdX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984,
                                               uint32_t& o_ul_lenSignerId, uint8_t*& o_puc_SignerId) {
  return ExtractPiece("C_LUMERI_TemplateList::ExtractSignerIdX984", i_ul_X984Size, i_puc_X984, true, o_ul_lenSignerId,
                      o_puc_SignerId);
}

int C_LUMERI_TemplateList::VerifSignX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984,
                                         uint32_t i_ul_KptCertificateSize, const uint8_t* i_puc_KptCertificate,
                                         T_LUMERI_VERIF_SIGN i_pf_VerifSignRSA, T_LUMERI_VERIF_SIGN i_pf_VerifSignDSA,
                                         int* o_pi_Result) {
  SdkTrace(kTraceEntry, "C_LUMERI_TemplateList::VerifSignX984", "i_ul_X984Size = %u, i_ul_KptCertificateSize = %u",
           i_ul_X984Size, i_ul_KptCertificateSize);
  int r = VerifSignX984_(i_ul_X984Size, i_puc_X984, i_ul_KptCertificateSize, i_puc_KptCertificate, i_pf_VerifSignRSA,
                         i_pf_VerifSignDSA, o_pi_Result);
  if (r != KPT_OK) r = ConvertedX984(r);
  SdkTrace(kTraceReturn, "C_LUMERI_TemplateList::VerifSignX984", "Ret = %d", r);
  return r;
}

}  // namespace lumeri_sdk
