#pragma once
// The command block every exchange with a scanner starts with: an opcode and seven parameter
// words. In memory it is 17 words; word 16 says how many bytes of it go on the wire (32 for
// every command but the firmware blocks). On the wire the words are little-endian, opcode first,
// with no length, checksum or framing added.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wx_sdk {

struct CommandPacket {
  std::array<uint32_t, 17> words{};  // words 8 to 15 are zero unless data is placed there
};

inline constexpr uint32_t kCommandBytes = 32;
// Word 16 never names more than the words before it.
inline constexpr std::size_t kMaxPacketBytes = 16 * 4;

// Writes words 0 to 7 and sets word 16 to 32; words 8 to 15 are left as they are.
void buildCommandPacket(CommandPacket& packet, uint32_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                        uint32_t p4 = 0, uint32_t p5 = 0, uint32_t p6 = 0, uint32_t p7 = 0);
// The same, as a new packet.
CommandPacket buildCommandPacket(uint32_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0,
                                 uint32_t p5 = 0, uint32_t p6 = 0, uint32_t p7 = 0);

// Places `bytes` into the packet's byte image from byte `offset` on (as the firmware blocks
// carry their data from word 2); false, with nothing changed, when they do not fit in words 0 to
// 15.
bool placePacketBytes(CommandPacket& packet, std::size_t offset, std::span<const uint8_t> bytes);

// The first (word 16) bytes of the packet as they go on the wire; empty when word 16 is 0 or
// names more than kMaxPacketBytes.
std::vector<uint8_t> packetWireBytes(const CommandPacket& packet);

}  // namespace wx_sdk
