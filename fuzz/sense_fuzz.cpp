// Feeds arbitrary sense bytes, fixed or descriptor format, through the normalisation the
// pass-through transport applies and the message a failed command shows, and checks that
// the codes the user reads are the ones the device sent.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "scsi/request_block.h"
#include "scsi/sense.h"
#include "scsi/sg_device.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace imgmgr;
  const std::span<const uint8_t> in(data, size);
  std::array<uint8_t, 32> out{};
  const uint8_t n = NormaliseSense(in, out);
  Require(n <= out.size());

  const bool descriptor = size > 0 && ((data[0] & 0x7F) == 0x72 || (data[0] & 0x7F) == 0x73);
  uint8_t key = 0, asc = 0, ascq = 0;
  if (descriptor) {
    Require(n == 18);
    Require((out[0] & 0x7F) == ((data[0] & 0x7F) == 0x73 ? 0x71 : 0x70));
    key = size > 1 ? data[1] & 0x0F : 0;
    asc = size > 2 ? data[2] : 0;
    ascq = size > 3 ? data[3] : 0;
  } else {
    Require(n == std::min<size_t>(size, out.size()));
    Require(std::memcmp(out.data(), data, n) == 0);
    key = size > 2 ? data[2] & 0x0F : 0;
    asc = size > 12 ? data[12] : 0;
    ascq = size > 13 ? data[13] : 0;
  }
  Require((out[2] & 0x0F) == key && out[12] == asc && out[13] == ascq);

  // The message shows exactly those codes, then a text from the table (never empty).
  RequestBlock block;
  std::memcpy(block.Sense(), out.data(), srb::kSenseCapacity);  // what the block carries
  const std::string message = SenseMessage(block, "WriteDiskSector");
  char codes[64];
  std::snprintf(codes, sizeof codes, "WriteDiskSector\n\nError Code = %02xh / %02xh / %02xh\n\n", key, asc, ascq);
  Require(message.rfind(codes, 0) == 0);
  Require(message.size() > std::strlen(codes));
  Require(std::string(SenseText(key, asc, ascq)) == message.substr(std::strlen(codes)));
  return 0;
}
