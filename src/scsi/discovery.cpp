#include "scsi/discovery.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "scsi/sg_device.h"

namespace imgmgr {

namespace {

namespace fs = std::filesystem;

constexpr size_t kAdapterNameLength = 16;

struct ScsiAddress {
  unsigned host = 0, channel = 0, target = 0, lun = 0;
  auto operator<=>(const ScsiAddress&) const = default;
  std::string Text() const {
    return std::to_string(host) + ":" + std::to_string(channel) + ":" + std::to_string(target) + ":" +
           std::to_string(lun);
  }
};

// "host:channel:target:lun", four decimal numbers and nothing else.
bool ParseScsiAddress(const std::string& text, ScsiAddress& address) {
  unsigned* fields[] = {&address.host, &address.channel, &address.target, &address.lun};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != ':') return false;
      ++p;
    }
    const auto [next, ec] = std::from_chars(p, end, *fields[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
  }
  return p == end;
}

// The names of the entries of `dir` that start with `prefix`, sorted so that the scan
// does not depend on the order in which the file system lists them.
std::vector<std::string> EntryNames(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The SCSI address of a node's sysfs device directory: the name of its scsi_device entry,
// or else the name of the directory the device link points to.
bool AddressOfDevice(const fs::path& deviceDir, ScsiAddress& address) {
  for (const std::string& name : EntryNames(deviceDir / "scsi_device", "")) {
    if (ParseScsiAddress(name, address)) return true;
  }
  std::error_code ec;
  const fs::path target = fs::canonical(deviceDir, ec);
  return !ec && ParseScsiAddress(target.filename().string(), address);
}

std::string HostDriverName(const fs::path& sysfsRoot, unsigned host) {
  std::ifstream file(sysfsRoot / "class" / "scsi_host" / ("host" + std::to_string(host)) / "proc_name");
  std::string name;
  std::getline(file, name);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  if (name.size() > kAdapterNameLength) name.resize(kAdapterNameLength);
  return name;
}

struct Candidate {
  std::vector<std::string> nodes;  // sg nodes first, then disk nodes
};

std::shared_ptr<ScsiDevice> OpenPassThrough(const std::string& path, std::string& error) {
  return OpenSgDevice(path, error);
}

}  // namespace

int DiscoverDevices(DeviceTable& table, const DiscoveryOptions& options, std::vector<std::string>& problems) {
  const fs::path sysfs(options.sysfsRoot);
  const fs::path dev(options.devRoot);
  const auto open = options.open ? options.open : OpenPassThrough;

  std::map<ScsiAddress, Candidate> found;
  for (const std::string& name : EntryNames(sysfs / "class" / "scsi_generic", "sg")) {
    ScsiAddress address;
    if (AddressOfDevice(sysfs / "class" / "scsi_generic" / name / "device", address))
      found[address].nodes.push_back((dev / name).string());
  }
  // A disk is reached through its sg node when there is one; its own node is only the
  // fallback (no sg driver loaded, or an sg node this user may not open).
  for (const std::string& name : EntryNames(sysfs / "block", "sd")) {
    ScsiAddress address;
    if (AddressOfDevice(sysfs / "block" / name / "device", address))
      found[address].nodes.push_back((dev / name).string());
  }

  for (auto& [address, candidate] : found) {
    std::stable_partition(candidate.nodes.begin(), candidate.nodes.end(), [&](const std::string& node) {
      return std::find(options.preferredNodes.begin(), options.preferredNodes.end(), node) !=
             options.preferredNodes.end();
    });
  }

  std::map<ScsiAddress, std::shared_ptr<ScsiDevice>> opened;
  for (const auto& [address, candidate] : found) {
    if (address.target >= static_cast<unsigned>(srb::kMaxTargets) ||
        address.lun >= static_cast<unsigned>(srb::kMaxLuns)) {
      problems.push_back("SCSI device " + address.Text() + " (" + candidate.nodes.front() +
                         ") left out: target or LUN beyond what can be addressed (0..127, 0..7)");
      continue;
    }
    std::vector<std::string> failures;
    for (const std::string& node : candidate.nodes) {
      std::string error;
      if (auto device = open(node, error)) {
        opened.emplace(address, std::move(device));
        failures.clear();
        break;
      }
      failures.push_back(error.empty() ? "cannot open " + node : error);
    }
    problems.insert(problems.end(), failures.begin(), failures.end());
  }

  // Hosts first, in ascending order; then each host and channel other than 0 on its own.
  std::set<unsigned> hosts;
  std::set<std::pair<unsigned, unsigned>> extraBuses;
  for (const auto& [address, device] : opened) {
    hosts.insert(address.host);
    if (address.channel != 0) extraBuses.insert({address.host, address.channel});
  }
  std::map<std::pair<unsigned, unsigned>, int> adapterOf;
  auto addAdapter = [&](unsigned host, unsigned channel) {
    const int adapter = table.AddAdapter(HostDriverName(sysfs, host));
    if (adapter < 0) {
      problems.push_back("SCSI host " + std::to_string(host) + " channel " + std::to_string(channel) +
                         " left out: no more than 32 host adapters can be numbered");
      return;
    }
    adapterOf[{host, channel}] = adapter;
  };
  for (unsigned host : hosts) addAdapter(host, 0);
  for (const auto& [host, channel] : extraBuses) addAdapter(host, channel);

  for (auto& [address, device] : opened) {
    const auto it = adapterOf.find({address.host, address.channel});
    if (it == adapterOf.end()) continue;  // its adapter did not fit; the handle closes here
    table.Attach(it->second, static_cast<int>(address.target), static_cast<int>(address.lun), std::move(device));
  }

  const int count = table.AdapterCount();
  return count > 0 ? 0x100 + count : 1;
}

std::string ScsiAddressOfDevice(const std::string& deviceDir) {
  ScsiAddress address;
  return AddressOfDevice(deviceDir, address) ? address.Text() : std::string();
}

}  // namespace imgmgr
