#include "manager/device_list.h"

#include <cstdio>

#include "scsi/disk_commands.h"
#include "shell/message_ids.h"
#include "shell/messages.h"

namespace imgmgr {

std::string CapacityText(double sizeMb) {
  char text[64];
  if (sizeMb >= 1024) {
    std::snprintf(text, sizeof text, "%.1fGB", sizeMb / 1024);
  } else if (sizeMb > 0) {
    std::snprintf(text, sizeof text, "%dMB", static_cast<int>(sizeMb));
  } else {
    return MessageText(msg::kUnknown);
  }
  return text;
}

std::string DescribeDevice(const DeviceFacts& f) {
  char address[96];
  std::snprintf(address, sizeof address, "[%d,%d,%d] Host:%d  ID:%d  Lun:%d", f.adapter, f.target, f.lun, f.adapter,
                f.target, f.lun);
  std::string text = address;
  text += "\n" + f.vendor + " " + f.product + " " + f.revision;
  text += "\n" + std::string(MessageText(msg::kCapacity)) + ":[" + CapacityText(f.sizeMb) + "]";
  if (f.modelCode > 0) text += "\n\nTALVEN " + std::string(MessageText(msg::kModel)) + ":[" + f.modelName + "]";
  return text;
}

std::vector<ListedDevice> ListDevices(int adapter, const DiskRecogniser& recognise) {
  std::vector<ListedDevice> listed;
  if (adapter < 0 || adapter > 31) return listed;
  const auto a = static_cast<uint8_t>(adapter);
  for (uint8_t target = 0; target < 16; ++target) {
    for (uint8_t lun = 0; lun < 8; ++lun) {
      InquiryResult inquiry;
      InquiryDevice(a, target, lun, inquiry);
      if (inquiry.type == -1) break;  // a silent LUN ends this target
      if (inquiry.type != 0 || !recognise(a, target, lun)) continue;
      if (static_cast<int>(listed.size()) >= kMaxListedDevices) continue;

      DeviceFacts facts{adapter, target, lun, inquiry.vendor, inquiry.product, inquiry.revision, 0, inquiry.modelCode,
                        inquiry.bridgeName};
      if (facts.modelCode == 0) IdentifyModel(a, target, lun, facts.modelCode, facts.modelName);
      uint32_t sectors = 0, blockSize = 0;
      ReadCapacity(a, target, lun, &sectors, &blockSize);
      if (sectors != 0 && blockSize > 0) facts.sizeMb = static_cast<double>(sectors) * blockSize / 1024.0 / 1024.0;

      listed.push_back({a, target, lun, DeviceTypeName(inquiry.type, 0), DescribeDevice(facts)});
    }
  }
  return listed;
}

}  // namespace imgmgr
