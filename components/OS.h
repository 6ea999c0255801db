#pragma once
// TOS: questions about the machine and the running program, and two system actions (set the
// clock, eject a removable medium). Every operation is a plain call on the caller's thread.
// Output arguments are pointers; a null pointer means that output is not wanted.
//
// On Linux:
// - There are no drive letters. The path split gives the drive as one character of code 0 (the
//   answer for a path without a drive letter), so GetApplicationDrive gives that, and
//   GetDriveInfo answers every drive with code 0 and "Unknown", as for a drive letter that names
//   no root directory.
// - Paths use "/" and have one root. The path split checks the folders it examines without
//   making them the process's current folder, so the current folder never changes, not even for
//   a moment.
// - GetOSType finds none of the families it knows: code 0, "Unknown".
// - Setting the clock and ejecting a medium go through a SystemControl, which tests replace.
//   The built-in one sets the local time with clock_settime (the caller needs the right to) and
//   has no volumes to eject.
// - An eject never dismounts or ejects a volume whose lock was refused, and there is one
//   sequence of steps (no separate path for the Windows 95 family).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "components/DateTimeValue.h"

namespace components {

// Drive kind codes of GetDriveInfo.
enum DriveKind : int32_t {
  DriveKindUnknown = 0,       // no valid drive letter, no root directory: "Unknown"
  DriveKindUndetermined = 1,  // empty kind text
  DriveKindRamdisk = 2,       // "Ramdisk"
  DriveKindCDRom = 3,         // "CDRom drive"
  DriveKindRemote = 4,        // "Remote drive"
  DriveKindFixed = 5,         // "Fixed drive"
  DriveKindRemovable = 6,     // "Removable drive"
};

// Operating-system family codes of GetOSType.
enum OSFamily : int32_t {
  OSFamilyUnknown = 0,  // "Unknown"
  OSFamilyNT = 1,       // "Windows NT/2000/XP"
  OSFamily95 = 2,       // "Windows 95/98"
  OSFamily31 = 3,       // "Windows 3.1"
};

// The failure of the path split: its folder does not exist, or its last element is neither an
// existing file nor an existing folder.
class EPathSplitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The volume of one drive, opened for the eject; closed when destroyed.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual bool Lock() = 0;
  virtual bool Dismount() = 0;
  virtual bool Eject() = 0;
};

// What TOS asks of the system to change the machine's state.
class SystemControl {
 public:
  virtual ~SystemControl() = default;
  // Sets the system's local time; false when the system refused.
  virtual bool SetLocalTime(const DateTimeParts& When) = 0;
  // The volume of drive Letter (A to Z), or none when it cannot be opened.
  virtual std::unique_ptr<Volume> OpenVolume(char Letter) = 0;
};

class TOS {
 public:
  TOS();

  std::string getVersion() const;  // vVersion: "OS component V01.01.00.02", read-only

  // The drive of the running program's executable file (the process's program, also when TOS
  // lives in a library). Throws EPathSplitError when the split fails.
  void GetApplicationDrive(std::string* Out);
  // The executable's file name with extension. Throws EPathSplitError when the split fails.
  void GetApplicationName(std::string* Out);
  // The folder and file parts of Path; false, with nothing written, when the split fails.
  bool GetFilePathInfo(const std::string& Path, std::string* Dir, std::string* File);
  // The computer name; "Unknown" and false when it cannot be read.
  bool GetWorkstationName(std::string* Out);
  int32_t GetDriveInfo(const std::string& Drive, std::string* Kind, double* Size, uint32_t* Serial,
                       std::string* SerialText, std::string* VolumeName);
  // The low 32 bits of the file's size; 0 when it cannot be opened or read.
  int32_t GetFilesize(const std::string& File);
  int32_t GetOSType(std::string* Out);
  bool SetSystemDateTime(TDateTime When);
  bool EjectDrive(const std::string& Drive);
  // False, with nothing written, when File does not exist; otherwise the five values of its
  // version information (CVersionInfo) and true.
  bool GetFileVersionInfoA(const std::string& File, std::string* CompanyName, std::string* ProductName,
                           std::string* ProductVersion, std::string* FileVersion, std::string* FileDescription);

  void setSystemControl(std::shared_ptr<SystemControl> Control);

 private:
  std::shared_ptr<SystemControl> system_control_;
};

}  // namespace components
