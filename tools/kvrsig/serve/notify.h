// notify.h - what the service tells systemd (Type=notify): READY, STATUS,
// RELOADING, STOPPING and the watchdog's pings, through libsystemd's
// sd_notify. Outside systemd (no NOTIFY_SOCKET) each call does nothing.
#ifndef KVRSIG_SERVE_NOTIFY_H
#define KVRSIG_SERVE_NOTIFY_H

#include <cstdint>
#include <string>

namespace kvrsig_serve {

void Notify(const std::string& state);

// The watchdog's interval in ns (WatchdogSec), 0 when none is asked for.
int64_t WatchdogIntervalNs();

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_NOTIFY_H
