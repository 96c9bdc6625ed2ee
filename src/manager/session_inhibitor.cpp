#include "manager/session_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

namespace imgmgr {

namespace {

// A logind that does not answer must not stall the start of a transfer for the bus's
// default 25 s.
constexpr uint64_t kCallTimeoutMicroseconds = 2'000'000;

}  // namespace

bool SessionInhibitor::Hold(const std::string& why) {
  if (fd_ >= 0) return true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int called =
      sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "Inhibit", &error, &reply, "ssss", "sleep:idle", "Image Manager", why.c_str(), "block");
  int fd = -1;
  if (called >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
    // The reply owns the descriptor it carries; keep a copy of our own.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return fd_ >= 0;
}

void SessionInhibitor::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

SessionInhibitor& TransferInhibitor() {
  static SessionInhibitor inhibitor;
  return inhibitor;
}

}  // namespace imgmgr
