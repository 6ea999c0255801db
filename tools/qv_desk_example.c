/* A desk's smallest road through the integration library, in C as an integrator writes it: the
 * interface created and pointed at the host, an operator signed on at the single-finger sensor,
 * an applicant's fingers captured into an offline package, the package checked and freed, the
 * operator signed off and the interface destroyed. Each call prints its name, its result and the
 * library's text. Built against the installed library:
 *   cc qv_desk_example.c $(pkg-config --cflags --libs QVIntegrationDLL)
 * The exit status is 0 when every call gave what a desk expects. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "integration/QVIntegrationDLL.h"

/* The applicant record: fixed-width 8-bit text fields, each ending at its first zero byte. */
enum { kRecordSize = 588 };
struct field {
  size_t offset, width;
  const char* text;
};
static const struct field kApplicant[] = {
    {0, 20, "8001015009087"}, /* ID number */
    {20, 50, "Sipho"},        /* first names */
    {70, 50, "Ndlovu"},       /* surname */
    {120, 30, "South Africa"},
    {150, 8, "19800101"},    /* date of birth */
    {158, 16, "0821234567"}, /* contact number */
    {174, 40, "12 Long Street"},
    {214, 40, "Cape Town"},
    {424, 30, "Front office"},     /* fingerprints taken at */
    {454, 47, "Employment check"}, /* reason for enquiry */
};

static int32_t report(const char* call, int32_t result) {
  char text[QVI_LAST_MESSAGE_SIZE];
  int32_t code = 0;
  if (QVGetLastMessage(&code, text) != 0) strcpy(text, "(no message)");
  printf("%-24s %7d  %s\n", call, (int)result, text);
  fflush(stdout);
  return result;
}

static int usage(FILE* stream, const char* program) {
  fprintf(stream, "usage: %s <host address> <host port> <operator>\n", program);
  return 2;
}

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    usage(stdout, argv[0]);
    return 0;
  }
  if (argc != 4 || argv[1][0] == '-') return usage(stderr, argv[0]);
  const char* host = argv[1];
  const char* port = argv[2];
  const char* operatorId = argv[3];

  if (report("QVCreateInterface", QVCreateInterface()) != 0) return 1;
  int failed = report("QVSetConnectionDetails", QVSetConnectionDetails(host, port)) != 0;
  failed |= report("QVSetFingerCaptureDevice", QVSetFingerCaptureDevice(0)) != 0;

  if (report("QVUserSignOn", QVUserSignOn(operatorId, 0, 0)) == 0) {
    uint8_t record[kRecordSize];
    memset(record, 0, sizeof record);
    for (size_t i = 0; i < sizeof kApplicant / sizeof kApplicant[0]; ++i) {
      size_t length = strlen(kApplicant[i].text);
      memcpy(record + kApplicant[i].offset, kApplicant[i].text,
             length < kApplicant[i].width ? length : kApplicant[i].width);
    }
    uint8_t* package = NULL;
    /* National ID number, male, population group 1, search type 130, no previous charges. */
    int32_t length =
        report("QVOfflineCapturePS", QVOfflineCapturePS(operatorId, 77, 0, 1, 1, 130, record, &package, 0, 0));
    if (length > 0) {
      failed |= report("QVValidateOfflineDataPackage", QVValidateOfflineDataPackage(package, length)) != 0;
      failed |= report("QVDestroyAllocatedMemory", QVDestroyAllocatedMemory(&package)) != 0;
    } else {
      failed = 1;
    }
    failed |= report("QVSignOffCurrentUser", QVSignOffCurrentUser()) != 0;
  } else {
    failed = 1;
  }
  failed |= report("QVDestroyInterface", QVDestroyInterface()) != 0;
  return failed ? 1 : 0;
}
