#!/usr/bin/python3
"""Opens and writes vault files with Argon2id and XChaCha20-Poly1305 implementations that share
no code with the program (argon2-cffi and PyCryptodome), to check the file format from outside.

  independent_vault.py open PATH PASSWORD         prints the inner document
  independent_vault.py seal PATH PASSWORD INNER   writes a vault with p_cost 2 and a 20-byte salt
"""
import json
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from Cryptodome.Cipher import ChaCha20_Poly1305


def derive(password, salt, kdf):
    return hash_secret_raw(password, salt, time_cost=kdf["t_cost"], memory_cost=kdf["m_cost_kib"],
                           parallelism=kdf["p_cost"], hash_len=32, type=Type.ID, version=19)


def open_vault(path, password):
    with open(path, "rb") as f:
        env = json.loads(f.read().decode("utf-8"))
    assert env["magic"] == "ostrel-vault" and env["version"] == 1, "not a version 1 vault"
    kdf = env["kdf"]
    assert kdf["algorithm"] == "argon2id"
    key = derive(password, bytes.fromhex(kdf["salt_hex"]), kdf)
    sealed = bytes.fromhex(env["ciphertext_hex"])
    cipher = ChaCha20_Poly1305.new(key=key, nonce=bytes.fromhex(env["nonce_hex"]))
    plain = cipher.decrypt_and_verify(sealed[:-16], sealed[-16:])
    sys.stdout.write(plain.decode("utf-8"))


def seal_vault(path, password, inner):
    kdf = {"algorithm": "argon2id", "m_cost_kib": 64, "t_cost": 2, "p_cost": 2}
    salt = os.urandom(20)
    nonce = os.urandom(24)
    key = derive(password, salt, kdf)
    body, tag = ChaCha20_Poly1305.new(key=key, nonce=nonce).encrypt_and_digest(inner)
    env = {"magic": "ostrel-vault", "version": 1, "kdf": dict(kdf, salt_hex=salt.hex()),
           "nonce_hex": nonce.hex(), "ciphertext_hex": (body + tag).hex()}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(env, f, indent=2)


if __name__ == "__main__":
    action, path, password = sys.argv[1], sys.argv[2], sys.argv[3].encode("utf-8")
    if action == "open":
        open_vault(path, password)
    else:
        seal_vault(path, password, sys.argv[4].encode("utf-8"))
