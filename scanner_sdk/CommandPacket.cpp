#include "scanner_sdk/CommandPacket.h"

namespace wx_sdk {

void buildCommandPacket(CommandPacket& packet, uint32_t opcode, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                        uint32_t p5, uint32_t p6, uint32_t p7) {
  packet.words[0] = opcode;
  packet.words[1] = p1;
  packet.words[2] = p2;
  packet.words[3] = p3;
  packet.words[4] = p4;
  packet.words[5] = p5;
  packet.words[6] = p6;
  packet.words[7] = p7;
  packet.words[16] = kCommandBytes;
}

CommandPacket buildCommandPacket(uint32_t opcode, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                                 uint32_t p6, uint32_t p7) {
  CommandPacket packet;
  buildCommandPacket(packet, opcode, p1, p2, p3, p4, p5, p6, p7);
  return packet;
}

bool placePacketBytes(CommandPacket& packet, std::size_t offset, std::span<const uint8_t> bytes) {
  if (offset > kMaxPacketBytes || bytes.size() > kMaxPacketBytes - offset) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t at = offset + i;
    uint32_t& word = packet.words[at / 4];
    unsigned shift = 8 * static_cast<unsigned>(at % 4);
    word = (word & ~(0xFFu << shift)) | static_cast<uint32_t>(bytes[i]) << shift;
  }
  return true;
}

std::vector<uint8_t> packetWireBytes(const CommandPacket& packet) {
  uint32_t length = packet.words[16];
  if (length == 0 || length > kMaxPacketBytes) return {};
  std::vector<uint8_t> bytes(length);
  for (uint32_t at = 0; at < length; ++at) bytes[at] = static_cast<uint8_t>(packet.words[at / 4] >> (8 * (at % 4)));
  return bytes;
}

}  // namespace wx_sdk
