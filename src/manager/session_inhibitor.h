#pragma once
// Keeps the desktop session from suspending while a transfer runs: a suspend in the middle
// of a load leaves the partition without its image and the disk's cache unwritten. The
// lock is a blocking logind inhibitor, taken over the system bus; where there is no
// bus or no logind (a container, a server without systemd) it is silently not taken.
#include <string>

namespace imgmgr {

class SessionInhibitor {
 public:
  SessionInhibitor() = default;
  SessionInhibitor(const SessionInhibitor&) = delete;
  SessionInhibitor& operator=(const SessionInhibitor&) = delete;
  ~SessionInhibitor() { Release(); }

  // Asks logind to block sleep and idle for `why`. True when the lock is held (also when
  // it already was). Never blocks for more than a couple of seconds.
  bool Hold(const std::string& why);
  // Gives the lock back; nothing happens when none is held.
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // logind releases the lock when the last copy of this descriptor closes
};

// The process-wide inhibitor the transfers take.
SessionInhibitor& TransferInhibitor();

}  // namespace imgmgr
