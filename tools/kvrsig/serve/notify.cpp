// notify.cpp - sd_notify and sd_watchdog_enabled.
#include "notify.h"

#include <systemd/sd-daemon.h>

namespace kvrsig_serve {

// The 0 leaves NOTIFY_SOCKET in the environment, so that later calls still work.
void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

// An error also gives 0; 2,000,000 us becomes 2,000,000,000 ns.
int64_t WatchdogIntervalNs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
  return static_cast<int64_t>(usec) * 1000;
}

}  // namespace kvrsig_serve
