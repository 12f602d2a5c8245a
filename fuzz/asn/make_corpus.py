#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_asn_open: small hand-made DER documents.

The certificate seed comes from openssl (run: openssl req -x509 -newkey ec -pkeyopt
ec_paramgen_curve:prime256v1 -nodes -subj /CN=seed -keyout /dev/null -outform DER -out cert_ec.der).
"""
import os
import sys


def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, *parts):
    content = b"".join(parts)
    return bytes([tag]) + length(len(content)) + content


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    subs = [arcs[0] * 40 + arcs[1]] + arcs[2:]
    out = b""
    for s in subs:
        groups = [s & 0x7F]
        s >>= 7
        while s:
            groups.append(0x80 | (s & 0x7F))
            s >>= 7
        out += bytes(reversed(groups))
    return tlv(0x06, out)


SEQ, SET = 0x30, 0x31

SEEDS = {
    "empty_sequence": tlv(SEQ),
    "nested_sets": tlv(SET, tlv(SET, tlv(SEQ, tlv(0x02, b"\x01"), tlv(0x05)), tlv(SET)), tlv(SET)),
    "strings": tlv(SEQ, tlv(0x0C, "名称".encode()), tlv(0x13, b"Seal CA"), tlv(0x16, b"a@b.cn"),
                   tlv(0x1E, "AB".encode("utf-16-be")), tlv(0x86, b"http://x"), tlv(0x82, b"\x0a\x00\x00\x01")),
    "times": tlv(SEQ, tlv(0x17, b"491231235959Z"), tlv(0x17, b"600101000000Z"),
                 tlv(0x18, b"20240229120000Z"), tlv(0x03, b"\x00" + b"250101000000Z")),
    "oids": tlv(SEQ, oid("1.2.156.10197.1.301"), oid("2.5.29.32.0"), oid("2.999.1"),
                oid("1.2.840.113549.1.1.11")),
    "encapsulated": tlv(SEQ, tlv(0x04, tlv(0x05)),
                        tlv(0xA3, tlv(SEQ, tlv(SEQ, oid("2.5.29.19"), tlv(0x04, tlv(SEQ, tlv(0x01, b"\xff")))),
                                      tlv(SEQ, oid("2.5.29.14"), tlv(0x04, b"AB"))))),
    "long_form_lengths": bytes([0x30, 0x84, 0, 0, 0, 8, 0x04, 0x81, 0x03]) + b"abc" + bytes([0x05, 0x80]),
    "integers": tlv(SEQ, tlv(0x02, b"\x80"), tlv(0x02, b"\x01\x00"), tlv(0x02, b"\x00\x01\x00\x00"),
                    tlv(0x02, b"\xff\xff\xff\xff")),
    "cert_like": tlv(SEQ,
                     tlv(SEQ, tlv(0xA0, tlv(0x02, b"\x02")), tlv(0x02, b"\x01\x23"),
                         tlv(SEQ, oid("1.2.156.10197.1.501"), tlv(0x05)),
                         tlv(SEQ, tlv(SET, tlv(SEQ, oid("2.5.4.3"), tlv(0x13, b"seed")))),
                         tlv(SEQ, tlv(0x17, b"240101000000Z"), tlv(0x17, b"340101000000Z")),
                         tlv(SEQ, tlv(SEQ, oid("1.2.840.10045.2.1"), oid("1.2.156.10197.1.301")),
                             tlv(0x03, b"\x00\x04" + bytes(64))),
                         tlv(0xA3, tlv(SEQ, tlv(SEQ, oid("2.5.29.15"), tlv(0x01, b"\xff"),
                                                tlv(0x04, tlv(0x03, b"\x07\x80")))))),
                     tlv(SEQ, oid("1.2.156.10197.1.501")), tlv(0x03, b"\x00" + tlv(SEQ, tlv(0x02, bytes(32)),
                                                                                    tlv(0x02, bytes(32))))),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                              "fuzz_asn_open")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name + ".der"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
