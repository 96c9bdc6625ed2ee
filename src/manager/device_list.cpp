/*
 * Lists the copier disks on one host adapter. Each target and LUN is tested for presence, and each
 * device present is queried. Only direct-access devices that the recogniser accepts are kept, each
 * with its model, capacity and description. Every device that was asked has its recognition handle
 * closed, whether it is listed or not. CapacityText and DescribeDevice build the hint text shown
 * for each listed device.
 */
#include "manager/device_list.h"

#include <cstdio>

#include "scsi/disk_commands.h"
#include "scsi/request_block.h"
#include "scsi/scsi_layer.h"
#include "shell/message_ids.h"
#include "shell/messages.h"

namespace imgmgr {

std::string CapacityText(double sizeMb) {
  char text[64];
  // For example, 1536 MB gives "1.5GB" and 700.9 MB gives "700MB". Zero or a negative size gives
  // the "unknown" message.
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
  // The adapter, target and LUN are printed twice: once bracketed and once labelled.
  std::snprintf(address, sizeof address, "[%d,%d,%d] Host:%d  ID:%d  Lun:%d", f.adapter, f.target, f.lun, f.adapter,
                f.target, f.lun);
  std::string text = address;
  text += "\n" + f.vendor + " " + f.product + " " + f.revision;
  text += "\n" + std::string(MessageText(msg::kCapacity)) + ":[" + CapacityText(f.sizeMb) + "]";
  // The model line appears only for a positive model code, so unidentified bridges give a
  // three-line hint.
  if (f.modelCode > 0) text += "\n\nTALVEN " + std::string(MessageText(msg::kModel)) + ":[" + f.modelName + "]";
  return text;
}

std::vector<ListedDevice> ListDevices(int adapter, const DiskRecogniser& recognise) {
  std::vector<ListedDevice> listed;
  // Adapter numbers outside 0..31 give an empty list without sending anything.
  if (adapter < 0 || adapter > 31) return listed;
  const auto a = static_cast<uint8_t>(adapter);
  for (int target = 0; target < srb::kMaxTargets; ++target) {
    for (int lun = 0; lun < srb::kMaxLuns; ++lun) {
      const auto t = static_cast<uint8_t>(target);
      const auto l = static_cast<uint8_t>(lun);
      if (!SrbDeviceExists(a, t, l)) continue;
      InquiryResult inquiry;
      InquiryDevice(a, t, l, inquiry);
      // Non-disk types, and disks the recogniser rejects, are still closed before skipping them,
      // because the inquiry or recognition may have opened a handle.
      if (inquiry.type != 0 || !recognise(a, t, l)) {
        CloseRecognitionHandle(a, t, l);
        continue;
      }

      DeviceFacts facts{adapter, target, lun, inquiry.vendor, inquiry.product, inquiry.revision, 0, inquiry.modelCode,
                        inquiry.bridgeName};
      // The model is asked for separately only when the inquiry gave no model code.
      if (facts.modelCode == 0) IdentifyModel(a, t, l, facts.modelCode, facts.modelName);
      uint64_t sectors = 0;
      uint32_t blockSize = 0;
      ReadCapacity(a, t, l, &sectors, &blockSize);
      // The size stays 0 (shown as unknown) when the capacity read gives nothing. For example,
      // 2,000,000 sectors of 512 bytes is 976.56 MB, which shows as "976MB".
      if (sectors != 0 && blockSize > 0) facts.sizeMb = static_cast<double>(sectors) * blockSize / 1024.0 / 1024.0;

      CloseRecognitionHandle(a, t, l);
      listed.push_back({a, t, l, DeviceTypeName(inquiry.type, 0), DescribeDevice(facts)});
    }
  }
  return listed;
}

}  // namespace imgmgr
