#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_sealclient_answer: one answer per operation, sealed (first
byte with the high bit) or plain. The first byte's low bits pick the operation of the target:
0 platform type, 1 user info, 2 seals, 3 certificate, 4 USB key owner, 5 remote signing,
6 renewal address, 7 server test, 8 certificate check."""
import base64
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def b64(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return base64.b64encode(f.read())


CERT = b64("tests/fixtures/certs/sm2_ee.der")
SEAL = b64("fuzz/seal/corpus/fuzz_seal_create/v4_built.der")
GENERAL = (b'{"sealSort":"1","sealCode":"G1","sealName":"n","sealType":"02","width":"40","height":"40",'
           b'"sealFormat":"png","sealData":"AAAA","createDate":"2024-01-01 00:00:00",'
           b'"validStart":"2024-01-01 00:00:00","validEnd":"2099-01-01 00:00:00"}')

SEEDS = {
    "platform": (0, True, b'{"code":"0","message":"success","data":{"platform":"2"}}'),
    "platform_refused": (0, True, b'{"code":"12345","message":"message"}'),
    "user_info": (1, True, b'{"code":0,"data":{"userName":"n","orgName":"o","createDate":"d","validDate":"v",'
                           b'"userStatus":"0"}}'),
    "seals": (2, True, b'{"code":"0","data":{"userId":"U","seals":[{"sealSort":"4","sealCode":"C","sealData":"'
                       + SEAL + b'"},{"sealSort":"9","sealData":"AAAA"},' + GENERAL + b']}}'),
    "cert": (3, True, b'{"code":"0","data":{"signCert":"' + CERT + b'"}}'),
    "ukey": (4, True, b'{"code":"0","data":{"ukeyId":"demo"}}'),
    "sign": (5, True, b'{"code":"0","data":{"signCert":"' + CERT + b'","signedValue":"MEQCIAEC"}}'),
    "renewal": (6, True, b'{"code":"0","data":{"renewalUrl":"http://x/renew"}}'),
    "test_plain": (7, False, b'{"code":"0","message":"success"}'),
    "verify_cert_lenient": (8, True, b'{"code":"12050","message":"unknown"}'),
    "garbage": (1, True, b'{"code":'),
    "not_sealed": (2, False, b'{"code":"0"}'),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                              "fuzz_sealclient_answer")
    os.makedirs(out, exist_ok=True)
    for name, (operation, sealed, body) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([operation | (0x80 if sealed else 0)]) + body)


if __name__ == "__main__":
    main()
