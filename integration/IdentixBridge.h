#pragma once
// The slap enrolment bridge libVandrelSlapScan.so, which captures devices 1 (Identix) and 2
// (Velloq through the wizard): loaded from this library's folder the first time a capture needs
// it, its entries bound by name, its Identix and Velloq interfaces created once each, and
// unloaded again when the interface is destroyed. The routines run inside the frame of the
// export that calls them; they report through LastCode and LastMessage and return LastCode.

#include <cstdint>
#include <string>

#include "enrolment_bridge/VandrelSlapScan.h"

namespace qvi {

// "VandrelSlapScan.dll" of the desk, found beside this library.
inline constexpr const char* kBridgeLibraryFile = "libVandrelSlapScan.so";

// The bridge's entries, typed as the bridge exports them; all null while it is not loaded.
struct BridgeEntries {
  decltype(&::IdentixEnrollPersonAndGetEnrolledFingerData) IdentixEnrollPersonAndGetEnrolledFingerData = nullptr;
  decltype(&::IdentixCreateInterface) IdentixCreateInterface = nullptr;
  decltype(&::IdentixDestroyInterface) IdentixDestroyInterface = nullptr;
  decltype(&::IdentixInitializeDevice) IdentixInitializeDevice = nullptr;
  decltype(&::IdentixUninitializeDevice) IdentixUninitializeDevice = nullptr;
  decltype(&::IdentixGetLastMessage) IdentixGetLastMessage = nullptr;
  decltype(&::IdentixIsFingerAvailable) IdentixIsFingerAvailable = nullptr;
  decltype(&::IdentixIsSlapAvailable) IdentixIsSlapAvailable = nullptr;
  decltype(&::IdentixCalibrateScanner) IdentixCalibrateScanner = nullptr;
  decltype(&::IdentixSetOverride) IdentixSetOverride = nullptr;
  decltype(&::VelloqEnrollPersonAndGetEnrolledFingerData) VelloqEnrollPersonAndGetEnrolledFingerData = nullptr;
  decltype(&::VelloqCreateInterface) VelloqCreateInterface = nullptr;
  decltype(&::VelloqDestroyInterface) VelloqDestroyInterface = nullptr;
  decltype(&::VelloqConnectToDevice) VelloqConnectToDevice = nullptr;
  decltype(&::VelloqDisonnectDevice) VelloqDisonnectDevice = nullptr;
  decltype(&::VelloqIsFingerAvailable) VelloqIsFingerAvailable = nullptr;
  decltype(&::VelloqIsSlapAvailable) VelloqIsSlapAvailable = nullptr;
  decltype(&::VelloqCalibrateScanner) VelloqCalibrateScanner = nullptr;
};

// The loaded bridge (a dlopen handle), or null.
inline void* BridgeModule = nullptr;
// Every entry bound while BridgeModule is set.
inline BridgeEntries Bridge;
// The bridge's Identix and Velloq interfaces exist (their create entry answered 0).
inline bool BridgeIdentixCreated = false;
inline bool BridgeVelloqCreated = false;

// Loads and binds the bridge once: 0 (also when it is loaded already), -60002 without the data
// module, -62001 when the library cannot be loaded, -62002 or -62102 with "Failed to load
// function " and the name when an entry is missing (the last missing one in the test order
// decides; the library is unloaded again, so the next call tries afresh), -60500 when raised.
int32_t LoadIdentixDll();

// When the bridge is loaded: lets it release and destroy the interfaces it created, unloads it
// and forgets every entry and both created flags. Leaves LastCode as it was on success; -60002
// without the data module, -60500 when raised.
int32_t FreeIdentixDll();

// "Identix: " and the bridge's text for LastCode ("Interface not created" while the bridge is
// not loaded, "Failed to retrieve Identix message" when it gives none); a positive LastCode is
// negated. The caller puts the text into LastMessage.
std::string GetIdentixMessage();

// Load the bridge and create its Identix (Velloq) interface, once, with the data module's raw
// dump and verification check switches. 0 with BridgeIdentixCreated (BridgeVelloqCreated) set, a
// code of LoadIdentixDll, the bridge's code with GetIdentixMessage's text, or -60400 when raised.
int32_t Identix_CreateInterface();
int32_t Velloq_CreateInterface();

}  // namespace qvi
