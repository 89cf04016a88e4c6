#!/usr/bin/env python3
"""Checks run/eng1-link.log with a framing written here from the protocol's
rules: each line is "tx" or "rx" and a frame 0x89 .. 0x8A whose 0x88 escapes
undo to a packet plus its CRC-16/XMODEM (binascii.crc_hqx with 0), high byte
first. With --loopback every tx packet is answered by the next rx packet with
the same count of bytes, each the sent byte plus 3. Prints what it found wrong
and exits 1, or prints the count of frames and exits 0. --frames FILE checks
lines "packet-hex frame-hex" the same way (the frame must be our own framing
of the packet)."""
import binascii
import sys


def escape(data):
    out = bytearray()
    for b in data:
        if b in (0x88, 0x89, 0x8A):
            out += bytes([0x88, b ^ 0x20])
        else:
            out.append(b)
    return bytes(out)


def frame_of(packet):
    crc = binascii.crc_hqx(packet, 0)
    return bytes([0x89]) + escape(packet + bytes([crc >> 8, crc & 0xFF])) + bytes([0x8A])


def packet_of(frame):
    if frame[0] != 0x89 or frame[-1] != 0x8A:
        raise ValueError("start or end byte")
    body, i = bytearray(), 1
    while i < len(frame) - 1:
        b = frame[i]
        if b == 0x88:
            i += 1
            b = frame[i] ^ 0x20
        body.append(b)
        i += 1
    packet, crc = bytes(body[:-2]), (body[-2] << 8) | body[-1]
    if binascii.crc_hqx(packet, 0) != crc:
        raise ValueError("crc")
    return packet


def main():
    args = sys.argv[1:]
    if args[0] == "--frames":
        bad = 0
        lines = open(args[1]).read().split("\n")
        for line in filter(None, lines):
            p, f = (bytes.fromhex(x) for x in line.split())
            if frame_of(p) != f:
                print("frame of", p.hex(), "is", frame_of(p).hex(), "not", f.hex())
                bad += 1
        print(len([l for l in lines if l]), "frames")
        return 1 if bad else 0
    loopback = "--loopback" in args
    lines = [l for l in open(args[-1]).read().split("\n") if l]
    last_tx, problems = None, []
    for n, line in enumerate(lines):
        direction, *hexes = line.split(" ")
        frame = bytes(int(h, 16) for h in hexes)
        if direction not in ("tx", "rx") or any(len(h) != 2 for h in hexes):
            problems.append("line %d: bad form" % n)
            continue
        try:
            packet = packet_of(frame)
        except (ValueError, IndexError) as e:
            problems.append("line %d: %s" % (n, e))
            continue
        if frame_of(packet) != frame:
            problems.append("line %d: not the framing of its packet" % n)
        if direction == "tx":
            last_tx = packet
        elif loopback and packet[0] == 0x02:
            want = bytes((b + 3) & 0xFF for b in last_tx[1:])
            if packet[1:] != want:
                problems.append("line %d: reply %s to %s" % (n, packet.hex(), last_tx.hex()))
    for p in problems[:20]:
        print(p)
    print(len(lines), "frames")
    return 1 if problems else 0


sys.exit(main())
