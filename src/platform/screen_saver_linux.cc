// The desktop's screen-saver service on the session bus
// (org.freedesktop.ScreenSaver.GetActive). Desktops without one, and
// sessions without a bus, count as "not running".
#include "platform/screen_saver.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

namespace nubrix::platform {

namespace {

// A short answer or none: the caller is the manager loop.
constexpr int kCallTimeoutMs = 500;

}  // namespace

bool ScreenSaverRunning() {
  // Without an address libdbus would try to launch a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address[0] == '\0' || std::strncmp(address, "disabled:", 9) == 0) return false;

  DBusError err;
  dbus_error_init(&err);
  // A private connection, closed again below: the agent keeps nothing open
  // on the bus between ticks.
  DBusConnection* conn = dbus_connection_open_private(address, &err);
  if (!conn) {
    dbus_error_free(&err);
    return false;
  }
  bool running = false;
  if (dbus_bus_register(conn, &err)) {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                     "org.freedesktop.ScreenSaver", "GetActive");
    if (call) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, call, kCallTimeoutMs, &err);
      if (reply) {
        dbus_bool_t active = FALSE;
        if (dbus_message_get_args(reply, &err, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID)) running = active;
        dbus_message_unref(reply);
      }
      dbus_message_unref(call);
    }
  }
  dbus_error_free(&err);
  dbus_connection_close(conn);
  dbus_connection_unref(conn);
  return running;
}

}  // namespace nubrix::platform
