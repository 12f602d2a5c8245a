#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_gm_differential: the standards' examples and the edge inputs
of every operation (see the layout at the top of fuzz_gm_differential.cpp)."""
import hashlib
import os
import sys

N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
G = bytes.fromhex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                  "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0")
D = bytes.fromhex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")
PUB = bytes.fromhex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13")
E = bytes.fromhex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640")
K = bytes.fromhex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21")
RS = bytes.fromhex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                   "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA")
SM4_KEY = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")


def be(v):
    return v.to_bytes(32, "big")


def seeds():
    r, s = RS[:32], RS[32:]
    yield bytes([0]) + PUB + E + RS  # the standard's signature
    yield bytes([0]) + PUB + E + be(0) + s  # r = 0
    yield bytes([0]) + PUB + E + r + be(N)  # s = n
    yield bytes([0]) + PUB + E + r + be((N - int.from_bytes(r, "big")) % N)  # r + s = n
    yield bytes([0]) + PUB[:63] + bytes([PUB[63] ^ 1]) + E + RS  # off the curve
    yield bytes([0]) + bytes(64) + E + RS  # infinity
    yield bytes([0]) + be(P) + G[32:] + E + RS  # x = p
    yield bytes([0]) + G + bytes(32) + RS  # e = 0
    yield bytes([0]) + G + b"\xff" * 32 + RS  # e = 2^256 - 1
    for rr, ss in ((1, 1), (1, N - 1), (N - 1, N - 1), (1 << 255, 1), (2, N - 1)):
        for d in (1, N - 1, int.from_bytes(D, "big")):
            yield bytes([1]) + G + E + be(rr) + be(ss) + be(d)  # e solved for
    for d in (0, 1, 2, N - 2, N - 1, N, 1 << 255, (1 << 256) - 1):
        yield bytes([2]) + be(d)
    yield bytes([3]) + D + E + K  # the standard's nonce
    for d in (1, N - 2, N - 1):
        yield bytes([3]) + be(d) + bytes(32) + be(N - 1)
    for n in (0, 1, 15, 16, 17, 64, 16 * 16 + 5, 16 * 64 + 15):
        data = bytes((i * 37) & 0xFF for i in range(n))
        yield bytes([4]) + SM4_KEY + bytes(16) + data
    yield bytes([4]) + SM4_KEY + b"\xff" * 16 + SM4_KEY  # counter wraps


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_gm_differential")
    os.makedirs(out, exist_ok=True)
    for seed in seeds():
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
