#!/usr/bin/python3
"""Locks or unlocks the login collection of the test desktop's keyring.

  keyring_ctl.py lock
  keyring_ctl.py unlock PASSWORD
"""
import sys

import dbus

LOGIN = dbus.ObjectPath("/org/freedesktop/secrets/collection/login")


def main(argv):
    bus = dbus.SessionBus()
    secrets = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    service = dbus.Interface(secrets, "org.freedesktop.Secret.Service")
    if argv[1] == "lock":
        service.Lock([LOGIN])
        return 0
    if argv[1] == "unlock":
        # Unlocking through the Secret Service needs a prompt; the keyring's
        # own interface takes the password directly.
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
        internal = dbus.Interface(secrets, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(argv[2].encode()), "text/plain"))
        internal.UnlockWithMasterPassword(LOGIN, secret)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
