// The English texts of every code the flat interface returns: the SDK's codes it passes through
// and its own.

#include <cstring>

#include "sensor_kit/interface/LumeriSDKInterface.h"

namespace lumeri_interface {
namespace {

struct Message {
  int32_t code;
  const char* text;
};

constexpr Message kMessages[] = {
    {0, "Success / No Error"},
    {-1, "Biometrics device performed an internal error"},
    {-2, "Communication protocol error"},
    {-3, "Can not connect biometrics device"},
    {-4, "Error while closing communication port"},
    {-5, "Invalid parameter"},
    {-6, "Not enough memory (in the PC)"},
    {-7, "Not enough memory (in the KPT)"},
    {-8, "Authentication or Identification failed"},
    {-9, "KPT returned an unknown status error"},
    {-10, "The database is full"},
    {-11, "The database is empty"},
    {-12, "User has already been enrolled"},
    {-13, "The specified base doesn't exist"},
    {-14, "The specified base already exist"},
    {-15, "User object has been instantiated  ithout C_LUMERI_Database::GetUser"},
    {-16, "Database object has been instantiated without C_LUMERI_Device::GetDatabase"},
    {-17, "The template is not valid"},
    {-18, "Command not yet implemented in this release"},
    {-19, "No response after defined time"},
    {-20, "No templates have been registered (using C_LUMERI_TemplateList::putTemplate)"},
    {-21, "Field does not exist"},
    {-22, "Class has been corrupted"},
    {-23, "There are too many templates"},
    {-24, "There are too many fields"},
    {-25, "Templates with different formats are mixed"},
    {-26, "Command has been aborted"},
    {-27, "Invalid PK format"},
    {-28, "User presented the same finger twice"},
    {-29, "The value of the additional field is more than 128"},
    {-30, "UserID not valid: record identifier does not exist in the DB or already exists"},
    {-31, "The user data is not valid"},
    {-32, "Additional field name length is more than LUMERI_FIELD_NAME_LEN"},
    {-33, "User is not found"},
    {-34, "Serial COM has not been opened"},
    {-35, "This element is already present in the list"},
    {-36, "You have to call C_LUMERI_Database::DbQueryFirst to initialize the query"},
    {-37, "The communication callback function returns errors between -10000 and -10499"},
    {-38, "The Compression is not valid"},
    {-39, "Security error"},
    {-40, "The KPT does not have the certificate necessary to verify the signature"},
    {-41, "The class has been destroyed"},
    {-42, "The specified USB device is not plugged in"},
    {-43, "The certificate is not valid"},
    {-44, "The certificate identity is not the same as the X984 certificate identity"},
    {-45, "The X984 certificate identity size is different to 20 octets (SHA_1 size)"},
    {-46, "False finger detected"},
    {-47, "The finger is too moist or the scanner is wet"},
    {CLUMERI_ERR_ALREADY_INITIALIZED, "Class allready initialized"},
    {CLUMERI_ERR_NOT_INITIALIZED, "Class not initiated"},
    {CLUMERI_ERR_NAME_BUFFER_NULL, "Device list buffer NULL"},
    {CLUMERI_ERR_NAME_LENGTH_ZERO, "Device list buffer length is 0"},
    {CLUMERI_ERR_NAME_LENGTH_NULL, "Device list bufferLength NULL"},
    {CLUMERI_ERR_NAME_BUFFER_LENGTH, "Device list buffer and length incompatible"},
    {CLUMERI_ERR_NAME_BUFFER_SHORT, "Device list buffer length not sufficiant"},
    {CLUMERI_ERR_NOT_OPEN, "No open device"},
    {CLUMERI_ERR_TEMPLATE_SIZE, "Invalid template size"},
    {CLUMERI_ERR_FINGER_COUNT, "Invalid number of fingers"},
    {CLUMERI_ERR_ENROL_TYPE, "Invalid number of acquisitions"},
    {CLUMERI_ERR_TEMPLATE_BUFFER, "Incorrecly allocated template buffer size"},
    {CLUMERI_ERR_FAR, "Invalid FAR rate"},
    {CLUMERI_ERR_RECORD_COUNT, "Invalid number of templates"},
    {CLUMERI_ERR_IN_CALLBACK, "Not allowed from the callback of a running capture or verification"},
    {CLUMERI_EXC_NEW, "Exception occured - new_CLUMERI_device_class"},
    {CLUMERI_EXC_INIT_NAMES, "Exception occured - CLUMERI_InitUsbDevicesNameEnum"},
    {CLUMERI_EXC_GET_NAMES, "Exception occured - CLUMERI_GetUSBDeviceNames"},
    {CLUMERI_EXC_OPEN, "Exception occured - CLUMERI_OpenDevice"},
    {CLUMERI_EXC_CLOSE, "Exception occured - CLUMERI_CloseDevice"},
    {CLUMERI_EXC_DELETE, "Exception occured - delete_CLUMERI_device_class"},
    {CLUMERI_EXC_CAPTURE, "Exception occured - CLUMERI_Capture"},
    {CLUMERI_EXC_CANCEL, "Exception occured - CLUMERI_CancelLiveAcquisition"},
    {CLUMERI_EXC_VERIFY, "Exception occured - CLUMERI_Verify"},
    {CLUMERI_EXC_VERIFY_MATCH, "Exception occured - CLUMERI_VerifyMatch"},
};

// The descriptors' exception code and the SDK codes without a text of their own land here.
constexpr char kUnknown[] = "Unknown return code";

}  // namespace
}  // namespace lumeri_interface

extern "C" uint8_t CLUMERI_GetErrorMessage(int32_t code, uint32_t length, char* buffer) {
  using namespace lumeri_interface;
  const char* text = kUnknown;
  uint8_t known = 0;
  for (const Message& message : kMessages) {
    if (message.code == code) {
      text = message.text;
      known = 1;
      break;
    }
  }
  if (length != 0 && buffer != nullptr) {
    std::memset(buffer, 0, length);
    const size_t size = std::strlen(text);
    std::memcpy(buffer, text, size < length ? size : length - 1);
  }
  return known;
}
