#pragma once
// The helper thread that serves an open image file, found by the file's handle. Only the
// thread that runs a transfer opens, reads, writes and closes image files, so a table
// needs no lock of its own.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace imgmgr {

template <typename Helper>
class HandleTable {
 public:
  Helper* Find(int handle) const {
    for (const auto& [h, helper] : entries_) {
      if (h == handle) return helper.get();
    }
    return nullptr;
  }
  void Add(int handle, std::unique_ptr<Helper> helper) { entries_.emplace_back(handle, std::move(helper)); }
  // Takes the handle's helper out of the table (nullptr when it has none).
  std::unique_ptr<Helper> Take(int handle) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == handle; });
    if (it == entries_.end()) return nullptr;
    std::unique_ptr<Helper> helper = std::move(it->second);
    entries_.erase(it);
    return helper;
  }

 private:
  std::vector<std::pair<int, std::unique_ptr<Helper>>> entries_;
};

}  // namespace imgmgr
