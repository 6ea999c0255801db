/* The secure modes of a sensor link, the security commands, SHA-1, the DER walker and the
 * X9.84 helpers of libKPT100.so.
 *
 * Two mutually exclusive modes: tunnelling (requests and replies enciphered and MACed under keys
 * the caller agreed with the sensor) and offered security (the sensor signs its replies and the
 * host checks them against the sensor's certificate). All cryptography but SHA-1 is the
 * caller's, through the callbacks below; every callback returns 0 for success and any other
 * value is returned by the operation that called it. */
#ifndef KPT_SECURE_H
#define KPT_SECURE_H

#include <stdint.h>

#include "sensor_kit/commands/KPT100.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KPT_ERR_REPLY_INCONSISTENT = -342, /* security reply too short or inconsistent */
  KPT_ERR_REPLY_TAG = -347,          /* security reply with another tag byte */
  KPT_ERR_SECU_NO_MEMORY = -6,
  KPT_ERR_X984 = -217,               /* missing object, index 0, or a format byte other than 19 or 29 */
  KPT_ERR_COUNTER = -431,            /* reply counter differs from the request counter */
  KPT_ERR_NOT_VERIFIED = -432,       /* reply MAC or signature not verified */
  KPT_ERR_DIGEST = -435,             /* reply digest differs from the request digest */
  KPT_ERR_NO_CERTIFICATE = -436,     /* offered security without a stored certificate */
  KPT_ERR_NO_FRAME = -439,           /* secure mode and no reply frame */
  KPT_ERR_DER = -710,                /* DER element past the available bytes or not found */
  KPT_ERR_ALGORITHM = -711,          /* X9.84 signature of an unknown algorithm */
  KPT_ERR_SIGNER_LENGTH = -719,      /* signer identifier not 20 bytes */
  KPT_ERR_NO_RSA = -722,             /* RSA signature without an RSA callback */
  KPT_ERR_NO_DSA = -723,             /* DSA signature without a DSA callback */
  KPT_ERR_SIGNER = -724,             /* signer identifier not the certificate's SHA-1 */
  KPT_ERR_TUNNEL_CALLBACKS = -1000,  /* tunnelling open without all six callbacks */
  KPT_ERR_OFFERED_ON = -1001,        /* tunnelling open while offered security is on */
  KPT_ERR_OFFERED_CALLBACKS = -1002, /* offered-security open without random or verify callback */
  KPT_ERR_TUNNEL_ON = -1003,         /* offered-security open while tunnelling is on */
  KPT_ERR_PLAIN_TUNNEL = -1005,      /* plain reply where tunnelling needs an envelope */
  KPT_ERR_PLAIN_OFFERED = -1006,     /* plain reply where offered security needs an envelope */
  KPT_ERR_CERT_REFUSED = -1009,      /* the caller's check refused the sensor certificate */
  KPT_AUTH_STATUS_BASE = -2455       /* an authentication step refused with status s: s - 2455 */
};

/* Identifiers of the security commands. */
enum {
  KPT_ID_SECU_SERIAL = 0x80,
  KPT_ID_SECU_READ_CERTIFICATE = 0x81,
  KPT_ID_SECU_STORE_CERTIFICATE = 0x82,
  KPT_ID_SECU_STORE_PKCS12 = 0x83,
  KPT_ID_SECU_AUTH1 = 0x84,
  KPT_ID_SECU_AUTH2 = 0x85
};

/* Tag bytes inside the security commands' values. */
enum { KPT_SECU_TAG_CERTIFICATE = 'P', KPT_SECU_TAG_TOKEN = 'Q', KPT_SECU_TAG_RANDOM = 'R' };

#define KPT_SECU_SERIAL_SIZE 24
#define KPT_SHA1_SIZE 20
#define KPT_MAC_SIZE 8

/* A block of bytes: the certificate record and the answers of the authentication steps. */
typedef struct KptSecuBlock {
  uint32_t length;
  uint8_t* data;
} KptSecuBlock;

/* The sensor's reply to the first authentication step. */
typedef struct KptMutualAuth1 {
  uint32_t certificateLength;
  uint8_t* certificate;
  uint32_t randomLength;
  uint8_t* random;
} KptMutualAuth1;

/* A template decoded out of an X9.84 object; data is a block of its own (FreeTemplate). */
typedef struct KptX984Template {
  uint32_t length;
  uint8_t type;
  uint8_t* data;
} KptX984Template;

/* A piece of a DER object, pointing into it. */
typedef struct KptDerItem {
  uint32_t length;
  const uint8_t* data;
} KptDerItem;

/* Tunnelling callbacks. */
typedef int (*KptTripleDesSignFn)(uint32_t length, uint8_t* bytes, uint8_t* mac);
typedef int (*KptTripleDesCryptFn)(uint32_t length, uint8_t* source, uint8_t* destination);
typedef int (*KptTripleDesVerifSignFn)(uint32_t length, uint8_t* bytes, uint8_t* mac, int* verified);
/* (sensor random, sensor certificate, 20 and the SHA-1 of the sensor's subject, 20 and the SHA-1
 * of the host's subject, out answer length, out answer (stays the callback's), 0). */
typedef int (*KptTunnelingInit1Fn)(uint32_t randomLength, uint8_t* random, uint32_t certificateLength,
                                   uint8_t* certificate, uint32_t sensorHashLength, uint8_t* sensorSubjectHash,
                                   uint32_t hostHashLength, uint8_t* hostSubjectHash, uint32_t* answerLength,
                                   uint8_t** answer, uint32_t zero);
typedef int (*KptTunnelingInit2Fn)(uint32_t length, uint8_t* answer);
/* Offered-security callbacks. */
typedef int (*KptGenRandomFn)(uint32_t count, uint8_t* bytes);
/* (certificate, signature, signed data, out verdict): also the X9.84 RSA and DSA checks. */
typedef int (*KptVerifSignatureFn)(uint32_t certificateLength, uint8_t* certificate, uint32_t signatureLength,
                                   uint8_t* signature, uint32_t dataLength, uint8_t* data, int* verified);
typedef int (*KptVerifCertifFn)(uint32_t length, uint8_t* certificate, int* accepted);

/* --- secure modes --- */
KPT_EXPORT int KPT_TunnelingOpen(KptLinkContext* context, KptTripleDesSignFn i_pf_CallbackTripleDesSign,
                                 KptTripleDesCryptFn i_pf_CallbackTripleDesCrypt,
                                 KptTripleDesVerifSignFn i_pf_CallbackTripleDesVerifSign,
                                 KptTripleDesCryptFn i_pf_CallbackTripleDesDecrypt,
                                 KptTunnelingInit1Fn i_pf_CallbackTunnelingInit1,
                                 KptTunnelingInit2Fn i_pf_CallbackTunnelingInit2, uint32_t hostCertificateLength,
                                 const uint8_t* hostCertificate, uint8_t* status, int32_t* embeddedError);
KPT_EXPORT int KPT_TunnelingClose(KptLinkContext* context);
KPT_EXPORT int KPT_OfferedSecurityOpen(KptLinkContext* context, KptGenRandomFn i_pf_CallbackGenRandom,
                                       KptVerifSignatureFn i_pf_CallbackVerifOfferedSecuritySignature,
                                       KptVerifCertifFn verifyCertificate);
KPT_EXPORT int KPT_OfferedSecurityClose(KptLinkContext* context);

/* --- security commands --- */
KPT_EXPORT int KPT_SECU_GetSerialNumber(KptLinkContext* context, uint8_t* serialNumber, uint8_t* securityConfig,
                                        uint16_t* far, uint8_t* status);
KPT_EXPORT int KPT_SecuReadCertificate(KptLinkContext* context, uint8_t index, KptSecuBlock* certificate,
                                       uint8_t* status, int32_t* embeddedError);
KPT_EXPORT int KPT_SecuReadCertificateFree(KptSecuBlock* certificate);
KPT_EXPORT int KPT_SECU_StoCertif(KptLinkContext* context, const KptSecuBlock* certificate, uint8_t* status,
                                  int32_t* embeddedError);
KPT_EXPORT int KPT_SECU_StoPkcs12(KptLinkContext* context, uint32_t length, const uint8_t* token,
                                  uint32_t antiReplayCounter, uint8_t* status, int32_t* embeddedError);
KPT_EXPORT int KPT_SECU_MutualAuthInit1(KptLinkContext* context, uint32_t hostCertificateLength,
                                        const uint8_t* hostCertificate, KptMutualAuth1* reply, uint8_t* status,
                                        int32_t* embeddedError);
KPT_EXPORT int KPT_SECU_MutualAuthInit2(KptLinkContext* context, const KptSecuBlock* hostAnswer,
                                        KptSecuBlock* sensorAnswer, uint8_t* status, int32_t* embeddedError);

/* --- digest and DER --- */
KPT_EXPORT int CalcShs(const uint8_t* bytes, uint32_t length, uint8_t* digest);
/* The value of the occurrence-th (from 1) element with the tag (0: any) among the element at
 * `element` and its following siblings inside `available` bytes; headerSize receives the bytes
 * between the element's start and its value. */
KPT_EXPORT int DerFindItem(uint8_t tag, uint8_t occurrence, uint32_t available, const uint8_t* element,
                           KptDerItem* value, uint8_t* headerSize);
/* The value of the subject name of an X.509 certificate. */
KPT_EXPORT int CertificateSubject(uint32_t length, const uint8_t* certificate, KptDerItem* subject);

/* --- X9.84 objects --- */
KPT_EXPORT int DecodeX984(const KptDerItem* object, uint8_t templateIndex, KptX984Template* templateOut,
                          KptDerItem* applicationData, KptDerItem* signerId);
KPT_EXPORT int FreeTemplate(KptX984Template* templateBlock);
KPT_EXPORT int GetSignX984(const KptDerItem* object, KptDerItem* signature, KptDerItem* signedPart,
                           KptDerItem* algorithm);
KPT_EXPORT int VerifSignX984_(uint32_t objectLength, const uint8_t* object, uint32_t certificateLength,
                              const uint8_t* certificate, KptVerifSignatureFn verifyRsa, KptVerifSignatureFn verifyDsa,
                              int* result);

#ifdef __cplusplus
}
#endif

#endif
