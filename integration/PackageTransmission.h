#pragma once
// The transmission that the plain transmission and the re-submissions end with.

#include <cstdint>
#include <vector>

namespace qvi {

class TDM;

// Sends the package to the host as a civil match request, after its header got the request
// reference, the upload version and the integrator key. Sets the result: the host's request
// reference, the session component's negative code or -(10000 + reply code), with its text.
void TransmitPackage(TDM& dm, uint32_t requestReference, uint32_t integratorKey, std::vector<uint8_t>& package);

}  // namespace qvi
