#include "manager/session_inhibitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/transfer_progress.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

// A private message bus (a dbus-daemon of our own) standing in for the system bus, made
// the system bus of this process through DBUS_SYSTEM_BUS_ADDRESS.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  int pid_ = -1;
};

// logind's Inhibit as far as the tool uses it: records each call and hands out the write
// end of a pipe, whose read end reports end-of-file once every copy of the lock is closed.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
      return;
    }
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                 this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (int fd : locks_) close(fd);
  }
  bool Ready() const { return ready_; }

  struct Call {
    std::string what, who, why, mode;
  };
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // True while the newest lock handed out is still held by someone.
  bool NewestLockHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (locks_.empty()) return false;
    char byte;
    return read(locks_.back(), &byte, 1) < 0 && errno == EAGAIN;
  }
  // True once every copy of the newest lock is closed. The bus daemon closes the copy it
  // forwarded on its own time, so this waits for that (up to 10 s) rather than look once.
  bool NewestLockReleased() {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (locks_.empty()) return false;
      fd = locks_.back();
    }
    pollfd waiter{fd, POLLIN, 0};
    return poll(&waiter, 1, 10'000) == 1 && (waiter.revents & POLLHUP);
  }

 private:
  static int Inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* fake = static_cast<FakeLogind*>(self);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) < 0) return -errno;
    {
      // Recorded before the reply goes out: the caller looks as soon as it has the answer.
      std::lock_guard<std::mutex> lock(fake->mutex_);
      fake->calls_.push_back({what, who, why, mode});
      fake->locks_.push_back(pipe[0]);
    }
    const int replied = sd_bus_reply_method_return(m, "h", pipe[1]);
    close(pipe[1]);
    return replied;
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> locks_;
};

TEST(SessionInhibitor, HoldsABlockingSleepAndIdleLockUntilReleased) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  FakeLogind logind(bus.Address());
  ASSERT_TRUE(logind.Ready());

  SessionInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Hold("copying"));
  EXPECT_TRUE(inhibitor.Held());
  EXPECT_TRUE(inhibitor.Hold("copying"));  // held already: no second lock
  const auto calls = logind.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "sleep:idle");
  EXPECT_EQ(calls[0].who, "Image Manager");
  EXPECT_EQ(calls[0].why, "copying");
  EXPECT_EQ(calls[0].mode, "block");
  EXPECT_TRUE(logind.NewestLockHeld());

  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Held());
  EXPECT_TRUE(logind.NewestLockReleased());
  inhibitor.Release();  // nothing held: nothing happens
}

TEST(SessionInhibitor, NoBusOrNoLogindMeansNoLockAndNoComplaint) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/imgmgr-test-bus", 1);
  SessionInhibitor inhibitor;
  EXPECT_FALSE(inhibitor.Hold("copying"));
  EXPECT_FALSE(inhibitor.Held());

  PrivateBus bus;  // a bus on which nobody offers logind's service
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  EXPECT_FALSE(inhibitor.Hold("copying"));
  EXPECT_FALSE(inhibitor.Held());
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SessionInhibitor, ATransferHoldsTheLockFromBeginToEnd) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  FakeLogind logind(bus.Address());
  ASSERT_TRUE(logind.Ready());
  testing::ScriptedUi ui;

  Progress().Begin(true, "disc.rur", 1, 100);
  ASSERT_EQ(logind.Calls().size(), 1u);
  EXPECT_TRUE(logind.NewestLockHeld());
  Progress().SetUnitsDone(50);
  EXPECT_TRUE(logind.NewestLockHeld());
  Progress().End();
  EXPECT_TRUE(logind.NewestLockReleased());
  EXPECT_FALSE(TransferInhibitor().Held());
}

}  // namespace
}  // namespace imgmgr
