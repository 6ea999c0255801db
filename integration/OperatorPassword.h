#pragma once
// An operator's password record: a finger record of the host's user data download shorter than
// 200 bytes whose text holds "PASSWORD::", the password following the marker. The library never
// keeps the password itself: as the record arrives its password is replaced by a salted
// PBKDF2-HMAC-SHA256 hash of the upper-cased password (comparisons ignore letter case), so the
// data module, the user profile package and the list of signed-on operators only ever hold
//   PASSWORD::PBKDF2-SHA256$<iterations>$<salt, 32 hex digits>$<key, 64 hex digits>
// followed by a zero byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvi {

inline constexpr const char* kPasswordMarker = "PASSWORD::";
inline constexpr std::size_t kPasswordMarkerLength = 10;
// A record of this size or more is a finger template, whatever it holds.
inline constexpr std::size_t kPasswordRecordLimit = 200;

// The text after the marker (from the record's eleventh character on) when the record is a
// password record: fewer than 200 bytes, read as text up to its first zero byte and at most
// size - 1 characters, holding the marker.
std::optional<std::string> PasswordOfRecord(std::span<const uint8_t> record);

// The record that stands for the password record: the marker, the hash of the password and a
// zero byte.
std::vector<uint8_t> HashedPasswordRecord(const std::string& password);

// The hashed record that takes the place of a password record; nothing for any other record.
std::optional<std::vector<uint8_t>> PasswordRecordHashed(std::span<const uint8_t> record);

// True when the text is a hash as HashedPasswordRecord writes it after the marker.
bool IsPasswordHash(const std::string& text);

// True when the typed password, upper-cased, gives the hash; false for a text that is no hash.
bool PasswordMatches(const std::string& hash, const std::string& typed);

}  // namespace qvi
