/* The sensor's biometric, database and device commands of libKPT100.so: each export turns one
 * operation into one ILV request, runs one exchange on the link and copies reply fields to the
 * caller's outputs. Every status output is set to 0 at entry and receives the reply's status
 * byte; a device refusal shows there, not in the result. Outputs that receive reply bytes
 * (IlvBuffer: capacity on entry, length on return) never receive more than their capacity.
 *
 * Time-outs t in seconds travel in the request; the reply is awaited (t + k) seconds, or without
 * limit when t is 0 (k is 7 for enrolment, verification and the sensor light, 17 for
 * identification and the private-data update). */
#ifndef KPT_BIO_H
#define KPT_BIO_H

#include <stdint.h>

#include "sensor_kit/commands/KPT100.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KPT_ERR_TEMPLATE_TYPE = -330,     /* a template record of a type that cannot be encoded */
  KPT_ERR_UNEXPECTED_ITEM = -341,   /* a reply item other than the one expected */
  KPT_ERR_DATA_OPTION = -1008,      /* an enrolment data option other than 0 and 1 */
  KPT_REPLY_SHORT = ILV_READ_SHORT, /* 254: reply too short, or longer than the caller's buffer */
  KPT_REPLY_INCONSISTENT = 255      /* reply fields that contradict each other or the caller's count */
};

/* Identifiers of the commands. */
enum {
  KPT_ID_GET_DESCRIPTOR = 0x05,
  KPT_ID_DB_GET_CONFIG = 0x07,
  KPT_ID_VERIFY = 0x20,
  KPT_ID_ENROLL = 0x21,
  KPT_ID_IDENTIFY = 0x22,
  KPT_ID_VERIFY_MATCH = 0x23,
  KPT_ID_IDENTIFY_MATCH = 0x24,
  KPT_ID_DB_CREATE = 0x30,
  KPT_ID_DB_ERASE = 0x32,
  KPT_ID_DB_ADD_RECORD = 0x35,
  KPT_ID_DB_DELETE_USER = 0x36,
  KPT_ID_DB_FIND_USER = 0x38,
  KPT_ID_DB_DESTROY = 0x3B,
  KPT_ID_DB_UPDATE_PUBLIC = 0x3C,
  KPT_ID_DB_UPDATE_PRIVATE = 0x3D,
  KPT_ID_DB_PUBLIC_LIST = 0x3E,
  KPT_ID_DB_GET_DATA = 0x3F,
  KPT_ID_CANCEL = 0x70,
  KPT_ID_CONFIG_UART = 0xEE,
  KPT_ID_SENSOR_LIGHT = 0x30A
};

/* Template types a record can carry. */
enum {
  KPT_TEMPLATE_X984 = 0x55,     /* an X9.84 object: sent alone, with the count as its index */
  KPT_TEMPLATE_DB_RECORD = 0x3A /* a database index and a record key */
};

/* Descriptor items of KPT_GetDescriptor and the format the SDK asks for. */
enum { KPT_DESCRIPTOR_FORMAT = 0x2F, KPT_DESC_PRODUCT = 0x29, KPT_DESC_SOFTWARE = 0x2A, KPT_DESC_SENSOR = 0x2B };

/* Image compression bytes of an image request. */
enum { KPT_IMAGE_RAW = 44, KPT_IMAGE_COMPRESSED = 60 };

/* The challenge that makes a verification return its signature block without a match. */
#define KPT_CHALLENGE_SIGN_ONLY 0xFFFFFFFFu

typedef struct KptTemplateRecord {
  uint32_t size;
  const uint8_t* data;
  uint8_t type;
  uint8_t keyIndex;
} KptTemplateRecord;

/* Export request of an enrolment: the exported templates come back into `templates` (one entry a
 * finger); `type` travels in the request and 0 asks for none. */
typedef struct KptExportRequest {
  IlvBuffer* templates;
  uint8_t type;
} KptExportRequest;

/* Image request of an enrolment: the images come back into `images` (one entry a finger); an
 * entry without data gets a block of the image's size, freed with KPT_Free. */
typedef struct KptImageRequest {
  IlvBuffer* images;
  uint8_t kind;
  uint8_t compression; /* KPT_IMAGE_RAW or KPT_IMAGE_COMPRESSED */
} KptImageRequest;

/* A field of the update commands: its bytes and its field number (or template type). */
typedef struct KptFieldEntry {
  const uint8_t* data;
  uint16_t length;
  uint8_t number;
} KptFieldEntry;

/* A field of a database as created and reported: size, name, kind 0 (public) or 1 (private). */
typedef struct KptFieldDescriptor {
  uint16_t size;
  uint8_t name[6];
  uint8_t zero;
  uint8_t kind;
} KptFieldDescriptor;

/* One public field of one record, as KPT_BioDB_GetPublicListData returns it. */
typedef struct KptPublicListEntry {
  uint32_t recordIndex;
  IlvBuffer data;
} KptPublicListEntry;

/* --- enrolment (0x21) --- */
KPT_EXPORT int KPT_Bio_EnrollTokenExpCodFFDCoderDetectMode(
    KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4, uint8_t fingerCount,
    uint8_t saveRecord, uint8_t item38, uint8_t userCount, const IlvBuffer* users, uint32_t callbackCommand,
    const KptExportRequest* exportRequest, const KptImageRequest* imageRequest, uint8_t* enrollResult,
    uint32_t* recordIndex, uint8_t* status, uint32_t dataOption, uint32_t dataLength, const uint8_t* data,
    uint8_t item39, uint8_t extraSelector, IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A, uint32_t item42,
    uint32_t coderChoice, uint8_t detectModeChoice);
KPT_EXPORT int KPT_Bio_EnrollTokenExpCodFFDCoder(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout,
                                                 uint8_t byte4, uint8_t fingerCount, uint8_t saveRecord, uint8_t item38,
                                                 uint8_t userCount, const IlvBuffer* users, uint32_t callbackCommand,
                                                 const KptExportRequest* exportRequest,
                                                 const KptImageRequest* imageRequest, uint8_t* enrollResult,
                                                 uint32_t* recordIndex, uint8_t* status, uint32_t dataOption,
                                                 uint32_t dataLength, const uint8_t* data, uint8_t item39,
                                                 uint8_t extraSelector, IlvBuffer* extra58, IlvBuffer* extra59,
                                                 IlvBuffer* extra5A, uint32_t item42, uint32_t coderChoice);
KPT_EXPORT int KPT_Bio_EnrollTokenExpCodFFD(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout,
                                            uint8_t byte4, uint8_t fingerCount, uint8_t saveRecord, uint8_t item38,
                                            uint8_t userCount, const IlvBuffer* users, uint32_t callbackCommand,
                                            const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                                            uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status,
                                            uint32_t dataOption, uint32_t dataLength, const uint8_t* data,
                                            uint8_t item39, uint8_t extraSelector, IlvBuffer* extra58,
                                            IlvBuffer* extra59, IlvBuffer* extra5A, uint32_t item42);
KPT_EXPORT int KPT_Bio_EnrollTokenExportCoder(
    KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4, uint8_t fingerCount,
    uint8_t saveRecord, uint8_t item38, uint8_t userCount, const IlvBuffer* users, uint32_t callbackCommand,
    const KptExportRequest* exportRequest, const KptImageRequest* imageRequest, uint8_t* enrollResult,
    uint32_t* recordIndex, uint8_t* status, uint32_t dataOption, uint32_t dataLength, const uint8_t* data,
    uint8_t item39, uint8_t extraSelector, IlvBuffer* extra58, IlvBuffer* extra59, IlvBuffer* extra5A);
KPT_EXPORT int KPT_Bio_EnrollToken(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                                   uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                                   const IlvBuffer* users, uint32_t callbackCommand,
                                   const KptExportRequest* exportRequest, const KptImageRequest* imageRequest,
                                   uint8_t* enrollResult, uint32_t* recordIndex, uint8_t* status, uint32_t dataOption,
                                   uint32_t dataLength, const uint8_t* data, uint8_t item39);
KPT_EXPORT int KPT_Bio_Enroll(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint8_t byte4,
                              uint8_t fingerCount, uint8_t saveRecord, uint8_t item38, uint8_t userCount,
                              const IlvBuffer* users, uint32_t callbackCommand, const KptExportRequest* exportRequest,
                              const KptImageRequest* imageRequest, uint8_t* enrollResult, uint32_t* recordIndex,
                              uint8_t* status);

/* --- identification in a database (0x22) --- */
/* `userId` receives the identifier of a hit (more than its capacity: -602, nothing copied);
 * `fields` receive up to *fieldCount public fields and *fieldCount returns how many did;
 * `block36` receives at most 36 bytes; `lastBlock` (capacity on entry) the item 0x62. */
KPT_EXPORT int KPT_Bio_IdentifyFFD_IdentTimer_acq_Coder(KptLinkContext* context, uint8_t databaseIndex,
                                                        uint16_t timeout, uint16_t far, uint32_t callbackCommand,
                                                        uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                                                        uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd,
                                                        uint8_t* status, uint32_t item42, uint8_t* block36,
                                                        IlvBuffer* lastBlock, uint32_t coderChoice);
KPT_EXPORT int KPT_Bio_IdentifyFFD_IdentTimer_acq(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout,
                                                  uint16_t far, uint32_t callbackCommand, uint8_t* result,
                                                  uint32_t* recordIndex, IlvBuffer* userId, uint32_t* fieldCount,
                                                  IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                                  uint8_t* block36, IlvBuffer* lastBlock);
KPT_EXPORT int KPT_Bio_IdentifyFFD_IdentTimer(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout,
                                              uint16_t far, uint32_t callbackCommand, uint8_t* result,
                                              uint32_t* recordIndex, IlvBuffer* userId, uint32_t* fieldCount,
                                              IlvBuffer* fields, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                              uint8_t* block36);
KPT_EXPORT int KPT_Bio_IdentifyFFD(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                   uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                                   uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status,
                                   uint32_t item42);
KPT_EXPORT int KPT_Bio_Identify(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                                uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status);
KPT_EXPORT int KPT_Bio_Identify_ex(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                   uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex, IlvBuffer* userId,
                                   uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd, uint8_t* status,
                                   uint8_t* block36);
KPT_EXPORT int KPT_Bio_Identify_ex_acq(KptLinkContext* context, uint8_t databaseIndex, uint16_t timeout, uint16_t far,
                                       uint32_t callbackCommand, uint8_t* result, uint32_t* recordIndex,
                                       IlvBuffer* userId, uint32_t* fieldCount, IlvBuffer* fields, uint32_t* ffd,
                                       uint8_t* status, uint8_t* block36, IlvBuffer* lastBlock);

/* --- verification against given templates (0x20) --- */
/* `signature` (8 bytes) is zeroed when a challenge is given and receives the item 0x70. */
KPT_EXPORT int KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(KptLinkContext* context, uint16_t timeout, uint16_t far,
                                                               uint8_t count, const KptTemplateRecord* records,
                                                               uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                                               uint8_t* status, uint32_t item42, uint8_t* exportNumPk,
                                                               const uint32_t* challenge, uint8_t* signature,
                                                               uint32_t coderChoice);
KPT_EXPORT int KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign(KptLinkContext* context, uint16_t timeout, uint16_t far,
                                                         uint8_t count, const KptTemplateRecord* records,
                                                         uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                                         uint8_t* status, uint32_t item42, uint8_t* exportNumPk,
                                                         const uint32_t* challenge, uint8_t* signature);
KPT_EXPORT int KPT_Bio_VerifyFFD_Export_Num_Pk(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                                               const KptTemplateRecord* records, uint32_t callbackCommand,
                                               uint8_t* result, uint32_t* ffd, uint8_t* status, uint32_t item42,
                                               uint8_t* exportNumPk);
KPT_EXPORT int KPT_Bio_VerifyFFD(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                                 const KptTemplateRecord* records, uint32_t callbackCommand, uint8_t* result,
                                 uint32_t* ffd, uint8_t* status, uint32_t item42);
KPT_EXPORT int KPT_Bio_Verify(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t count,
                              const KptTemplateRecord* records, uint32_t callbackCommand, uint8_t* result,
                              uint32_t* ffd, uint8_t* status);

/* --- verification against one database record --- */
KPT_EXPORT int KPT_Bio_VerifyDbFFD_Export_Num_Pk_UEPS_Sign_Coder(
    KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
    const IlvBuffer* keyValue, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd, uint8_t* status,
    uint32_t item42, uint8_t* exportNumPk, const uint32_t* challenge, uint8_t* signature, uint32_t coderChoice);
KPT_EXPORT int KPT_Bio_VerifyDbFFD_Export_Num_Pk(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout,
                                                 uint16_t far, uint8_t databaseIndex, const IlvBuffer* keyValue,
                                                 uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                                 uint8_t* status, uint32_t item42, uint8_t* exportNumPk);
KPT_EXPORT int KPT_Bio_VerifyDbFFD(KptLinkContext* context, uint16_t keyIdentifier, uint16_t timeout, uint16_t far,
                                   uint8_t databaseIndex, const IlvBuffer* keyValue, uint32_t callbackCommand,
                                   uint8_t* result, uint32_t* ffd, uint8_t* status, uint32_t item42);
KPT_EXPORT int KPT_Bio_VerifyDbUserIDFFD(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                                         const IlvBuffer* userId, uint32_t callbackCommand, uint8_t* result,
                                         uint32_t* ffd, uint8_t* status, uint32_t item42);
KPT_EXPORT int KPT_Bio_VerifyDbUserID(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                                      const IlvBuffer* userId, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                      uint8_t* status);
KPT_EXPORT int KPT_Bio_VerifyDbIndex(KptLinkContext* context, uint16_t timeout, uint16_t far, uint8_t databaseIndex,
                                     uint32_t recordIndex, uint32_t callbackCommand, uint8_t* result, uint32_t* ffd,
                                     uint8_t* status);

/* --- matching without capture --- */
KPT_EXPORT int KPT_Bio_VerifyMatch(KptLinkContext* context, uint8_t count1, const KptTemplateRecord* records1,
                                   uint8_t count2, const KptTemplateRecord* records2, uint16_t far, uint8_t* result,
                                   uint8_t* secondResult, uint32_t* ffd, uint8_t* status);
KPT_EXPORT int KPT_Bio_IdentifyMatch(KptLinkContext* context, uint8_t databaseIndex, uint16_t far, uint8_t count,
                                     const KptTemplateRecord* records, uint8_t* result, uint32_t* recordIndex,
                                     IlvBuffer* userId, uint32_t* ffd, uint8_t* status);

/* --- database commands --- */
KPT_EXPORT int KPT_BioDB_CreateDb(KptLinkContext* context, uint8_t databaseIndex, uint16_t recordCount,
                                  uint16_t fingerCount, uint8_t flag, uint8_t fieldCount,
                                  const KptFieldDescriptor* fields, uint8_t* status);
KPT_EXPORT int KPT_BioDB_EraseDb(KptLinkContext* context, uint8_t databaseIndex, uint8_t* status,
                                 int32_t* embeddedError);
KPT_EXPORT int KPT_BioDB_DestroyDb(KptLinkContext* context, uint8_t databaseIndex, uint8_t* status,
                                   int32_t* embeddedError);
KPT_EXPORT int KPT_BioDB_DeleteUser(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                    uint8_t* status, int32_t* embeddedError);
KPT_EXPORT int KPT_BioDbAddBaseRecord_WithNoCheckOption(KptLinkContext* context, uint8_t databaseIndex,
                                                        uint8_t templateCount, const KptTemplateRecord* records,
                                                        const IlvBuffer* userId, uint8_t fieldCount,
                                                        const IlvBuffer* fields, uint32_t* recordIndex, uint8_t* status,
                                                        uint8_t* result, uint32_t noCheckOption);
KPT_EXPORT int KPT_BioDB_FindUser(KptLinkContext* context, uint8_t databaseIndex, uint32_t fieldIndex,
                                  uint32_t keyLength, const uint8_t* key, uint32_t* recordIndex, uint8_t* status,
                                  int32_t* embeddedError);
KPT_EXPORT int KPT_BioDB_GetData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                 uint32_t fieldIndex, uint32_t* size, uint8_t* buffer, uint8_t* status,
                                 int32_t* embeddedError);
KPT_EXPORT int KPT_BioDB_GetPublicListData(KptLinkContext* context, uint8_t databaseIndex, uint32_t fieldIndex,
                                           uint32_t* count, KptPublicListEntry* entries, uint8_t* status);
KPT_EXPORT int KPT_BioDB_GetBaseConfig(KptLinkContext* context, uint8_t databaseIndex, uint8_t* first,
                                       uint32_t* recordCapacity, uint32_t* recordsUsed, uint32_t* fieldCount,
                                       KptFieldDescriptor* fields, uint8_t* item38, uint8_t* status,
                                       int32_t* embeddedError);
KPT_EXPORT int BIODB_UpdatePublicData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                      const KptFieldEntry* fields, uint8_t fieldCount, uint8_t* status);
KPT_EXPORT int BIODB_UpdatePrivateDataFFDCoder(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                               const KptFieldEntry* templates, uint8_t count, uint16_t timeout,
                                               uint16_t far, uint32_t callbackCommand, uint8_t* status, uint32_t item42,
                                               uint32_t coderChoice);
KPT_EXPORT int BIODB_UpdatePrivateDataFFD(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                          const KptFieldEntry* templates, uint8_t count, uint16_t timeout, uint16_t far,
                                          uint32_t callbackCommand, uint8_t* status, uint32_t item42);
KPT_EXPORT int BIODB_UpdatePrivateData(KptLinkContext* context, uint8_t databaseIndex, uint32_t recordIndex,
                                       const KptFieldEntry* templates, uint8_t count, uint16_t timeout, uint16_t far,
                                       uint32_t callbackCommand, uint8_t* status);

/* --- device commands --- */
/* Sends the cancel request and waits for nothing. */
KPT_EXPORT void KPT_Cancel(KptLinkContext* context);
KPT_EXPORT int KPT_Sensor_Light(KptLinkContext* context, uint16_t timeout, uint32_t callbackCommand, uint8_t* status);
/* Clears the given buffers and fills them with the descriptor items, each cut to its size. */
KPT_EXPORT int KPT_GetDescriptor(KptLinkContext* context, uint8_t format, uint8_t* status, uint8_t* product,
                                 uint32_t productSize, uint8_t* sensor, uint32_t sensorSize, uint8_t* software,
                                 uint32_t softwareSize);

#ifdef __cplusplus
}
#endif

#endif
