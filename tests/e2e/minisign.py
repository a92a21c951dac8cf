#!/usr/bin/python3
"""Minisign keys and signatures for the update tests, over the system's
libsodium (Ed25519, BLAKE2b-512), in minisign's own file formats.

  minisign.py keygen FOLDER   writes FOLDER/key.json (the secret half, for the
                              tests only), FOLDER/minisign.pub and
                              FOLDER/pubkey.b64 (Base64 of the public-key file,
                              the form of the updater's build setting); an
                              existing key is kept.

As a module: Key.generate(), Key.load(FOLDER), key.sign(data, file_name[, trusted=comment]).
"""

import base64
import ctypes
import ctypes.util
import json
import os
import sys
import time

_sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
if _sodium.sodium_init() < 0:
    raise RuntimeError("libsodium cannot start")

_PUBLIC, _SECRET, _SIGNATURE, _HASH = 32, 64, 64, 64


def _sign(secret, message):
    out = ctypes.create_string_buffer(_SIGNATURE)
    if _sodium.crypto_sign_detached(out, None, message, ctypes.c_ulonglong(len(message)), secret):
        raise RuntimeError("crypto_sign_detached failed")
    return out.raw


def _blake2b(data):
    out = ctypes.create_string_buffer(_HASH)
    if _sodium.crypto_generichash(out, ctypes.c_size_t(_HASH), data,
                                  ctypes.c_ulonglong(len(data)), None, ctypes.c_size_t(0)):
        raise RuntimeError("crypto_generichash failed")
    return out.raw


class Key:
    def __init__(self, key_id, public, secret):
        self.key_id, self.public, self.secret = key_id, public, secret

    @classmethod
    def generate(cls):
        public = ctypes.create_string_buffer(_PUBLIC)
        secret = ctypes.create_string_buffer(_SECRET)
        if _sodium.crypto_sign_keypair(public, secret):
            raise RuntimeError("crypto_sign_keypair failed")
        return cls(os.urandom(8), public.raw, secret.raw)

    @classmethod
    def load(cls, folder):
        with open(os.path.join(folder, "key.json")) as f:
            data = json.load(f)
        return cls(*(bytes.fromhex(data[k]) for k in ("key_id", "public", "secret")))

    @property
    def id_text(self):
        # minisign prints the id as a little-endian number
        return self.key_id[::-1].hex().upper()

    def public_file(self):
        line = base64.b64encode(b"Ed" + self.key_id + self.public).decode()
        return f"untrusted comment: minisign public key {self.id_text}\n{line}\n"

    def sign(self, data, file_name, timestamp=None, trusted=None):
        """The .minisig text of `data`, prehashed, with minisign's default
        trusted comment for a file called `file_name`, or `trusted`."""
        signature = _sign(self.secret, _blake2b(data))
        stamp = int(time.time()) if timestamp is None else timestamp
        if trusted is None:
            trusted = f"timestamp:{stamp}\tfile:{file_name}\thashed"
        global_signature = _sign(self.secret, signature + trusted.encode())
        return (
            f"untrusted comment: signature from minisign secret key\n"
            f"{base64.b64encode(b'ED' + self.key_id + signature).decode()}\n"
            f"trusted comment: {trusted}\n"
            f"{base64.b64encode(global_signature).decode()}\n"
        )


def keygen(folder):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "key.json")
    if not os.path.exists(path):
        key = Key.generate()
        fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump({"key_id": key.key_id.hex(), "public": key.public.hex(),
                       "secret": key.secret.hex()}, f)
        os.replace(path + ".tmp", path)
    key = Key.load(folder)
    with open(os.path.join(folder, "minisign.pub"), "w") as f:
        f.write(key.public_file())
    with open(os.path.join(folder, "pubkey.b64"), "w") as f:
        f.write(base64.b64encode(key.public_file().encode()).decode())


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "keygen":
        sys.exit(__doc__)
    sys.dont_write_bytecode = True
    keygen(sys.argv[2])
