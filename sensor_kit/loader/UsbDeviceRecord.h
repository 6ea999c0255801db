/* The four texts of a USB sensor, each a zero-terminated heap text owned by the record: the
 * device list of the USB transport hands out arrays of them. */
#ifndef KPT_USB_DEVICE_RECORD_H
#define KPT_USB_DEVICE_RECORD_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UsbDeviceRecord {
  char* instanceId;   /* device instance identifier of the serial-port device */
  char* serialNumber; /* USB serial number */
  char* description;  /* the device's product text */
  char* portName;     /* "COMn", upper case */
} UsbDeviceRecord;

#ifdef __cplusplus
}
#endif

#endif
