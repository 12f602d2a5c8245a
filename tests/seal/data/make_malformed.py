#!/usr/bin/env python3
"""Writes the hand-assembled DER files of the seal tests (malformed or odd seals)."""
import os


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    elif n < 0x100:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + head + content


def header(ident, version):
    return tlv(0x30, tlv(0x16, ident) + tlv(0x02, bytes([version])) + tlv(0x16, b"vendor"))


def seal(ident, version):
    info = tlv(0x30, header(ident, version) + tlv(0x16, b"1"))
    return tlv(0x30, info)


FILES = {
    # Header ID "ES", version 3: no seal class reads it.
    "es_version3.der": seal(b"ES", 3),
    # Three-letter ID and lower-case ID.
    "esx_version4.der": seal(b"ESX", 4),
    "lowercase_es_version2.der": seal(b"es", 2),
    # Header only: every inner block missing; loads, fails verification at the certificate.
    "v4_header_only.der": seal(b"ES", 4),
    # Outer length claims more bytes than follow.
    "v4_truncated.der": seal(b"ES", 4)[:-3],
    # Indefinite length outer SEQUENCE (not DER).
    "indefinite.der": b"\x30\x80" + seal(b"ES", 4)[2:] + b"\x00\x00",
    # Seal header whose version INTEGER is a text.
    "version_not_integer.der": tlv(0x30, tlv(0x30, tlv(0x30, tlv(0x16, b"ES") + tlv(0x16, b"4")))),
}

here = os.path.dirname(os.path.abspath(__file__))
for name, data in FILES.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
