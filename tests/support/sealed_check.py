#!/usr/bin/python3
"""An independent reading of the sealed container and the session record,
written from their description, against which the program is checked.

  sealed_check.py open   KEYHEX IN OUT      plaintext of IN into OUT; status 1 if it does not open
  sealed_check.py seal   KEYHEX IN OUT      container of IN into OUT
  sealed_check.py record KEYHEX COOKIE END  prints the session record
  sealed_check.py verify KEYHEX RECORD NOW  prints "valid END" or "invalid"
  sealed_check.py sign   KEYHEX MESSAGE     prints MESSAGE "." signature, whatever the message
"""
import base64
import hashlib
import hmac
import os
import re
import sys

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

AD = b"velbora-v1"
MARKER = b"velbora-session-1"


def record_key(key):
    return hashlib.sha256(MARKER + key).digest()


def main(argv):
    op, key = argv[1], bytes.fromhex(argv[2])
    if op == "open":
        data = open(argv[3], "rb").read()
        if len(data) < 32 or data[:4] != b"VBS1":
            return 1
        try:
            plain = ChaCha20Poly1305(key).decrypt(data[4:16], data[16:], AD)
        except Exception:
            return 1
        open(argv[4], "wb").write(plain)
        return 0
    if op == "seal":
        plain = open(argv[3], "rb").read()
        nonce = os.urandom(12)
        open(argv[4], "wb").write(b"VBS1" + nonce + ChaCha20Poly1305(key).encrypt(nonce, plain, AD))
        return 0
    if op == "record":
        msg = hashlib.sha256(argv[3].encode()).hexdigest()[:16] + "." + str(int(argv[4]))
        sig = hmac.new(record_key(key), msg.encode(), hashlib.sha256).digest()
        print(msg + "." + base64.urlsafe_b64encode(sig).decode().rstrip("="))
        return 0
    if op == "sign":
        sig = hmac.new(record_key(key), argv[3].encode(), hashlib.sha256).digest()
        print(argv[3] + "." + base64.urlsafe_b64encode(sig).decode().rstrip("="))
        return 0
    if op == "verify":
        record, now = argv[3], int(argv[4])
        if "." not in record:
            print("invalid")
            return 0
        msg, sig_text = record.rsplit(".", 1)
        if not re.fullmatch(r"[A-Za-z0-9_-]{43}", sig_text) or sig_text[-1] not in "AEIMQUYcgkosw048":
            print("invalid")
            return 0
        sig = base64.urlsafe_b64decode(sig_text + "=")
        if not hmac.compare_digest(sig, hmac.new(record_key(key), msg.encode(), hashlib.sha256).digest()):
            print("invalid")
            return 0
        end_text = msg.rsplit(".", 1)[-1]
        if not re.fullmatch(r"[+-]?[0-9]+", end_text):
            print("invalid")
            return 0
        end = int(end_text)
        if not -(2**63) <= end < 2**63 or end <= now:
            print("invalid")
            return 0
        print("valid", end)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
