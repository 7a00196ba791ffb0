#!/usr/bin/python3
"""Desktop services of the test desktop, on its session bus.

- A notification server (org.freedesktop.Notifications) that appends every
  Notify call as one JSON line to the log file (--notify-log) and answers
  GetCapabilities (--caps, comma separated) and GetServerInformation.
  Notifications never expire by themselves: a test closes them.
- A StatusNotifier watcher and host (org.kde.StatusNotifierWatcher) that
  records registered tray items.
- A control object for tests: bus name org.velbora.TestDesktop, path
  /org/velbora/TestDesktop, interface org.velbora.TestDesktop:
    InvokeAction(u id, s key)   the user clicks an action of a notification:
                                ActionInvoked(id, key), NotificationClosed(id, 2)
    CloseNotification(u id, u reason)   closes as the server would
    SetCapabilities(as caps)
    Notifications() -> s        every recorded notification, as JSON
    Items() -> as               registered tray items ("bus-name/object/path")

Prints "ready" on --ready-fd once every name is owned. --no-notifications
and --no-tray leave those names unowned, for tests of a desktop without them.
"""

import argparse
import base64
import json
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOTIFY_IFACE = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
WATCHER_IFACE = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
CONTROL_NAME = "org.velbora.TestDesktop"
CONTROL_PATH = "/org/velbora/TestDesktop"
CONTROL_IFACE = "org.velbora.TestDesktop"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def plain(value):
    """D-Bus value to something json can write; byte arrays as base64."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return base64.b64encode(bytes(value)).decode("ascii")
    if isinstance(value, (dbus.ByteArray, bytes)):
        return base64.b64encode(bytes(value)).decode("ascii")
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64,
                          dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path, caps):
        super().__init__(bus, NOTIFY_PATH)
        self.log_path = log_path
        self.caps = caps
        self.records = {}
        self.next_id = 1

    @dbus.service.method(NOTIFY_IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(self.caps, signature="s")

    @dbus.service.method(NOTIFY_IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("velbora-test-notifications", "Velbora tests", "1.0", "1.2")

    @dbus.service.method(NOTIFY_IFACE, in_signature="susssasa{sv}i",
                         out_signature="u", sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions,
               hints, expire_timeout, sender=None):
        if replaces_id and int(replaces_id) in self.records:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        record = {
            "app_name": str(app_name), "replaces_id": int(replaces_id),
            "app_icon": str(app_icon), "summary": str(summary),
            "body": str(body), "actions": [str(a) for a in actions],
            "hints": plain(hints), "expire_timeout": int(expire_timeout),
            "id": nid, "sender": str(sender), "time": time.time(),
        }
        self.records[nid] = record
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFY_IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        if int(nid) in self.records:
            self.close(int(nid), 3)

    @dbus.service.signal(NOTIFY_IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFY_IFACE, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    def close(self, nid, reason):
        self.records.pop(nid, None)
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(reason))


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.items = []
        self.hosts = []
        bus.add_signal_receiver(self.on_owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items register either a bus name (their object then sits at
        # /StatusNotifierItem) or just their object path on the caller's
        # connection.
        if service.startswith("/"):
            item = "%s%s" % (sender, service)
        else:
            item = "%s/StatusNotifierItem" % service
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        if service not in self.hosts:
            self.hosts.append(str(service))
            self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        props = self.properties()
        if iface != WATCHER_IFACE or name not in props:
            raise dbus.exceptions.DBusException(
                "no property %s.%s" % (iface, name),
                name="org.freedesktop.DBus.Error.InvalidArgs")
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.properties() if iface == WATCHER_IFACE else {}

    def on_owner_changed(self, name, old, new):
        if new:
            return
        gone = [i for i in self.items if i.split("/", 1)[0] in (name, old)]
        for item in gone:
            self.items.remove(item)
            self.StatusNotifierItemUnregistered(item)
        if name in self.hosts:
            self.hosts.remove(name)
            self.StatusNotifierHostUnregistered()


class Control(dbus.service.Object):
    def __init__(self, bus, notifications, watcher):
        super().__init__(bus, CONTROL_PATH)
        self.notifications = notifications
        self.watcher = watcher

    def known(self, nid):
        if int(nid) not in self.notifications.records:
            raise dbus.exceptions.DBusException(
                "no open notification %d" % nid,
                name="org.velbora.TestDesktop.Error.NoSuchNotification")

    @dbus.service.method(CONTROL_IFACE, in_signature="us", out_signature="")
    def InvokeAction(self, nid, key):
        self.known(nid)
        actions = self.notifications.records[int(nid)]["actions"]
        if str(key) not in actions[0::2]:
            raise dbus.exceptions.DBusException(
                "notification %d has no action %r" % (nid, str(key)),
                name="org.velbora.TestDesktop.Error.NoSuchAction")
        self.notifications.ActionInvoked(dbus.UInt32(nid), key)
        self.notifications.close(int(nid), 2)

    @dbus.service.method(CONTROL_IFACE, in_signature="uu", out_signature="")
    def CloseNotification(self, nid, reason):
        self.known(nid)
        self.notifications.close(int(nid), int(reason))

    @dbus.service.method(CONTROL_IFACE, in_signature="as", out_signature="")
    def SetCapabilities(self, caps):
        self.notifications.caps = [str(c) for c in caps]

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Notifications(self):
        return json.dumps(list(self.notifications.records.values()))

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="as")
    def Items(self):
        return dbus.Array(self.watcher.items, signature="s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--notify-log", required=True)
    ap.add_argument("--caps", default="actions,body")
    ap.add_argument("--ready-fd", type=int)
    ap.add_argument("--no-notifications", action="store_true")
    ap.add_argument("--no-tray", action="store_true")
    args = ap.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    open(args.notify_log, "a").close()
    caps = [c for c in args.caps.split(",") if c]
    notifications = Notifications(bus, args.notify_log, caps)
    watcher = Watcher(bus)
    control = Control(bus, notifications, watcher)
    # The control object always exists; the services a test turned off
    # simply have no owner on the bus, as on a desktop without them.
    wanted = [CONTROL_NAME]
    if not args.no_notifications:
        wanted.append(NOTIFY_IFACE)
    if not args.no_tray:
        host = "org.kde.StatusNotifierHost-%d" % os.getpid()
        wanted += [WATCHER_IFACE, host]
        watcher.RegisterStatusNotifierHost(host, sender=bus.get_unique_name())
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in wanted]
    if args.ready_fd is not None:
        with os.fdopen(args.ready_fd, "w") as f:
            f.write("ready\n")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    try:
        loop.run()
    finally:
        del names, control


if __name__ == "__main__":
    sys.exit(main())
