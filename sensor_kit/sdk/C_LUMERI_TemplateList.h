#pragma once
// The SDK's container of templates: capture fills it, verification and matching send what it
// holds. Templates keep the order they were added in and are addressed by that position.
//
// The object carries two guard words around the pointer to its private block; every method
// checks them first (-22, a stray write over the object) and then the block (-41, an object
// already destroyed). Bytes handed out stay owned by the list until it is reset or destroyed.

#include <cstdint>

#include "sensor_kit/commands/KPT_Secure.h"
#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

struct TemplateListBlock;

// (certificate, signature, signed data, out verdict): a signature check of the caller's.
using T_LUMERI_VERIF_SIGN = KptVerifSignatureFn;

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

  // One X9.84 object (a signed envelope of templates made by the sensor): a second one is -35.
  int PutX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984);
  // The stored object (size 0 and null when none), owned by the list.
  int GetX984(uint32_t& o_ul_X984Size, uint8_t*& o_puc_X984);
  // The template count sent with the object when it is verified or matched.
  int SetPkX984Index(uint8_t i_uc_PkX984Index);
  // Decodes template i_uc_indexTemplate (from 1) of the object and adds it to this list.
  int ExtractTemplateX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984, uint8_t i_uc_indexTemplate,
                          T_LUMERI_TYPE_TEMPLATE& o_uc_typTemplate, uint32_t& o_ul_lenTemplate,
                          uint8_t*& o_puc_dataTemplate);
  // The object's application data and signer identity, kept by the list until the next call.
  int ExtractDataX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984, uint32_t& o_ul_lenApplicationData,
                      uint8_t*& o_puc_ApplicationData);
  int ExtractSignerIdX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984, uint32_t& o_ul_lenSignerId,
                          uint8_t*& o_puc_SignerId);
  // Checks the object's signature against the sensor's certificate; o_pi_Result gets the verdict.
  int VerifSignX984(uint32_t i_ul_X984Size, const uint8_t* i_puc_X984, uint32_t i_ul_KptCertificateSize,
                    const uint8_t* i_puc_KptCertificate, T_LUMERI_VERIF_SIGN i_pf_VerifSignRSA,
                    T_LUMERI_VERIF_SIGN i_pf_VerifSignDSA, int* o_pi_Result);

 protected:
  // Makes this list hold copies of the source's templates; on failure it stays empty.
  int Copy(const C_LUMERI_TemplateList& source);

 private:
  // The device object empties a capture's output list before filling it; it, the database and
  // the user send a list's X9.84 object under its template index.
  friend class C_LUMERI_Device;
  friend class C_LUMERI_Database;
  friend class C_LUMERI_User;

  int Check() const;
  int Reset();
  uint8_t PkX984Index() const;
  int ExtractPiece(const char* name, uint32_t size, const uint8_t* object, bool signer, uint32_t& o_ul_len,
                   uint8_t*& o_puc_data);

  int32_t guardBefore_;
  TemplateListBlock* block_;
  int32_t guardAfter_;
};

}  // namespace lumeri_sdk
