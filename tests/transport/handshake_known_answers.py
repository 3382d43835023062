# Known answers for both handshakes, computed from the documented key schedule with the
# Python `cryptography` package (X25519, HKDF) and the standard library (SHA-256, HMAC);
# nothing here comes from the C++ code.
import hashlib, hmac, struct
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

def hash_parts(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(struct.pack(">I", len(p)) + p)
    return h.digest()

def proof(label, key, data):
    return hmac.new(key, label + data, hashlib.sha256).digest()

def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)

def raw_public(priv):
    return priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

mac_id, mac_name = b"M9-host", "Studio"
device_id, device_name = b"A1-phone", "Ana's phone"
phone_priv_b = bytes(range(0x00, 0x20))
mac_priv_b = bytes(range(0x20, 0x40))
phone_nonce = bytes(range(0x40, 0x60))
pair_nonce = bytes(range(0x60, 0x80))
mac_nonce = bytes(range(0x80, 0xa0))
stored = bytes(range(0xa0, 0xc0))

phone_priv = X25519PrivateKey.from_private_bytes(phone_priv_b)
mac_priv = X25519PrivateKey.from_private_bytes(mac_priv_b)
phone_pub, mac_pub = raw_public(phone_priv), raw_public(mac_priv)
shared = mac_priv.exchange(X25519PublicKey.from_public_bytes(phone_pub))
assert shared == phone_priv.exchange(X25519PublicKey.from_public_bytes(mac_pub))

out = {}
out["phonePublic"] = phone_pub
out["macPublic"] = mac_pub
out["shared"] = shared
# resume
t = hash_parts(b"td-trans", device_id, mac_id, phone_pub, mac_pub, phone_nonce, mac_nonce)
out["resumeTranscript"] = t
out["serverProof"] = proof(b"td-srv-proof", stored, t)
out["clientProof"] = proof(b"td-cli-proof", stored, t)
c2s = hkdf(shared, stored, b"td-c2s-v2" + t)
s2c = hkdf(shared, stored, b"td-s2c-v2" + t)
out["c2s"] = c2s
out["s2c"] = s2c
# first record each way, counter 0: nonce = 12 zero bytes
out["phoneFirstRecord(ping)"] = ChaCha20Poly1305(c2s).encrypt(bytes(12), b'{"ping":{}}', None)
out["macFirstRecord(pong)"] = ChaCha20Poly1305(s2c).encrypt(bytes(12), b'{"pong":{}}', None)
# pair
out["commitment"] = hash_parts(b"td-commit-v2", mac_nonce, mac_pub, phone_pub)
secret = hkdf(shared, pair_nonce + mac_nonce, b"td-pair-secret-2|" + device_id + b"|" + mac_id)
out["pairingSecret"] = secret
pt = hash_parts(b"td-trans", device_id, mac_id, phone_pub, mac_pub, pair_nonce, mac_nonce)
out["pairingTranscript"] = pt
d = hash_parts(b"td-code-v2", phone_pub, mac_pub, pair_nonce, mac_nonce)
out["pairConfirmProof"] = proof(b"td-pair-phone-v2", secret, pt)
out["pairAcceptedProof"] = proof(b"td-pair-mac-v2", secret, pt)
for k, v in out.items():
    print(f"{k}: {v.hex()}")
print("code: %06u" % (struct.unpack(">I", d[:4])[0] % 1000000))
