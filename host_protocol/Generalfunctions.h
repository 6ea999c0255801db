// Small building blocks of the host protocol: the DES block cipher and its three-key use, the
// packet CRC, local date and time for host answers, and checks of address and hex texts.
// Every routine is stateless and safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

// --- DES (FIPS 46), electronic-codebook form, one 8-byte block; key parity bits are ignored.
void DesEncryptBlock(const uint8_t input[8], const uint8_t key[8], uint8_t output[8]);
void DesDecryptBlock(const uint8_t input[8], const uint8_t key[8], uint8_t output[8]);

// Three DES encipherments in turn (Key1, Key2, then Key3 unless it is eight zero bytes) over
// the whole 8-byte blocks of the buffer, in place; the last (length mod 8) bytes stay plain.
void EncryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8], const uint8_t key3[8]);
// The inverse of EncryptDES3 with the same keys.
void DecryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8], const uint8_t key3[8]);

// --- CRC-16, polynomial 0x1021, MSB first, no reflection. Started from 0/0 it is
// CRC-16/XMODEM; the state is CrcHigh * 256 + CrcLow.
void Crc16Update(const uint8_t* data, size_t count, uint8_t& crcHigh, uint8_t& crcLow);

// --- Local date and time. The clock is injectable so that answers built from it can be tested.
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using LocalClock = std::function<LocalDateTime()>;
LocalDateTime ReadLocalClock();

// "2009.03.07" and "07.05.09"; an output that is not given is skipped.
void GetCurrentDateTimeTexts(std::string* dateText, std::string* timeText, const LocalClock& clock = ReadLocalClock);
// year * 10000 + month * 100 + day and hours * 10000 + minutes * 100 + seconds.
void GetCurrentDateTimeValues(int32_t* date, int32_t* time, const LocalClock& clock = ReadLocalClock);

// --- Text checks.
// A dotted IPv4 address (first and last part 1..255, middle parts 0..255) and a numeric port
// text of at least four characters.
bool ValidateHostAddress(std::string_view addressText, std::string_view portText);

// Decimal integer in the class library's form (optional sign, digits, fits 32 bits).
bool TryStrToInt(std::string_view text, int32_t& value);

// Skips leading blanks, then reads hex digits up to the first other character.
int32_t HexTextToInt(std::string_view text);
int HexDigitValue(char c);  // -1 for a character that is not a hex digit
bool IsAlphaNumeric(char c);

}  // namespace relay
