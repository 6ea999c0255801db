#pragma once
// The SDK's container of templates: capture fills it, verification and matching send what it
// holds. Templates keep the order they were added in and are addressed by that position.
//
// The object carries two guard words around the pointer to its private block; every method
// checks them first (-22, a stray write over the object) and then the block (-41, an object
// already destroyed). Bytes handed out stay owned by the list until it is reset or destroyed.

#include <cstdint>

#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct TemplateListBlock;

class LUMERI_SDK_EXPORT C_LUMERI_TemplateList {
 public:
  static constexpr uint8_t kMaxTemplates = 200;
  static constexpr uint8_t kNoIndexByte = 255;

  C_LUMERI_TemplateList();
  C_LUMERI_TemplateList(const C_LUMERI_TemplateList& source);
  C_LUMERI_TemplateList& operator=(const C_LUMERI_TemplateList& source);
  virtual ~C_LUMERI_TemplateList();

  // Adds a copy of the template's bytes at the end; o_uc_indexTemplate receives its position.
  int PutTemplate(T_LUMERI_TYPE_TEMPLATE i_uc_typTemplate, uint32_t i_ul_lenTemplate, const uint8_t* i_puc_dataTemplate,
                  uint8_t& o_uc_indexTemplate);
  int PutTemplate(T_LUMERI_TYPE_TEMPLATE i_uc_typTemplate, uint32_t i_ul_lenTemplate, const uint8_t* i_puc_dataTemplate,
                  uint8_t i_uc_indexByte, uint8_t& o_uc_indexTemplate);
  int GetTemplate(uint8_t i_uc_indexTemplate, T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate, uint32_t& o_ul_lenTemplate,
                  uint8_t*& o_puc_dataTemplate);
  int GetTemplate(uint8_t i_uc_indexTemplate, T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate, uint32_t& o_ul_lenTemplate,
                  uint8_t*& o_puc_dataTemplate, uint8_t& o_uc_indexByte);
  int GetNbTemplate(uint8_t& o_uc_nbTemplate);

 protected:
  // Makes this list hold copies of the source's templates; on failure it stays empty.
  int Copy(const C_LUMERI_TemplateList& source);

 private:
  // The device object empties a capture's output list before filling it.
  friend class C_LUMERI_Device;

  int Check() const;
  int Reset();

  int32_t guardBefore_;
  TemplateListBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
