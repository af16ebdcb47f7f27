#!/usr/bin/python3
"""A Modbus device of the tests' own that misbehaves on purpose: over TCP on
127.0.0.1 (a raw socket, one thread a connection), or over RTU on one end of
a pty pair. Every holding and input register holds 1000 + its address, so
that a value shown for a point can only be its own register's if it is
1000 + the point's address. Writes are stored and read back.

  misbehaving_device.py tcp MODE
  misbehaving_device.py rtu DEVICE MODE

Once it serves it prints "serving tcp 127.0.0.1 PORT" or "serving rtu
DEVICE" and flushes; after each request it has answered (or not) it prints
"request N". The modes are those of MODES below.
"""
import os
import random
import socket
import struct
import sys
import termios
import threading
import time
import tty

# Enough for addresses whose high byte is 2 (512-767): the echo of a read
# there parses, byte count 2 and all, as a reply.
WORDS = 1024

# Every mode, and what it does to each reply.
MODES = {
    "good": "answers as it should",
    "unit": "answers from another unit (the unit id plus one)",
    "protocol1": "answers with protocol id 0x0001",
    "protocol256": "answers with protocol id 0x0100",
    "length_ffff": "answers with an MBAP length field of 0xFFFF",
    "length_2": "answers with an MBAP length field of 2",
    "transaction": "answers with the transaction id plus one",
    "function": "answers a read of holding registers as one of input registers",
    "bytecount": "answers with a byte count two short (one register), and two bytes fewer",
    "truncated": "sends half a reply and closes the connection",
    "silent": "never answers",
    "single_only": "answers reads of one register only, and nothing at all to a longer one (RTU)",
    "drip": "sends its reply a byte at a time, 150 ms apart",
    "extra": "sends garbage after each reply",
    "forged_next": "sends, after each reply, a reply forged for the next transaction with other values",
    "late_once": "answers the first request 1.5 s late (with --timeout 1)",
    "late_always": "answers every request 0.35 s late (50 ms past --timeout 0.3)",
    "noise": "sends noise before every reply",
    "badcrc": "answers with a bad CRC (RTU)",
    "echo_address": "echoes a write with another address",
    "echo_value": "echoes function 6 with another value",
    "echo_quantity": "echoes function 16 with another quantity",
    "echo": "reads each request back onto the line before its reply, as an adapter with local echo does (RTU)",
    "repeat": "sends each reply twice, back to back (RTU)",
    "busy_then_reply": "answers exception 6 (busy) and then, 40 ms later, the reply (RTU)",
    "gap_stray": "sends a stray copy of each reply 15 ms after it: within the gap at 1200 baud (RTU)",
    "held": "holds each reply until the next request comes, and sends it then (RTU)",
    "late_past_quiet": "answers the first request 0.65 s late (past T 0.4 + Q 0.2), every other one 0.1 s late (RTU)",
    "late_queued": "answers the first request 1.5 s late (past 2T + 2Q with T 0.5, Q 0.2), then the requests that came "
                   "meanwhile, in turn, each 0.1 s after the last (RTU)",
    "late_then_busy": "answers the first request only when the third comes (0xBAD0), the third 50 ms after that, "
                      "the second with exception 6 (busy), the rest as it should (RTU)",
    "chaos": "does one of the serial modes above to each request, chosen by a fixed seed, every frame that is not "
             "the right answer in time holding 0xBAD0 (RTU)",
    "close_after_reply": "closes the connection (FIN) after each reply (TCP)",
    "reset_after_reply": "resets the connection (RST) after each reply (TCP)",
}
for code in (0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11):
    MODES[f"exception{code}"] = f"answers every request with exception {code}"


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


class Registers:
    def __init__(self):
        self.tables = {3: [1000 + a for a in range(WORDS)], 4: [1000 + a for a in range(WORDS)]}
        self.lock = threading.Lock()

    def pdu(self, request, mode):
        """The reply PDU to a request PDU, misbehaving in the PDU as `mode` says."""
        function = request[0]
        if mode.startswith("exception"):
            return bytes([function | 0x80, int(mode[len("exception"):])])
        address, second = struct.unpack(">HH", request[1:5])
        with self.lock:
            if function in (3, 4):
                if address + second > WORDS:
                    return bytes([function | 0x80, 2])
                words = self.tables[function][address:address + second]
                count = 2 * second - (2 if mode == "bytecount" else 0)
                reply_function = 4 if mode == "function" and function == 3 else function
                return bytes([reply_function, count]) + struct.pack(f">{len(words)}H", *words)[:count]
            if function == 6:
                self.tables[3][address] = second
                if mode == "echo_value":
                    second = (second + 1) & 0xFFFF
            elif function == 16:
                words = struct.unpack(f">{second}H", request[6:6 + 2 * second])
                self.tables[3][address:address + second] = words
                if mode == "echo_quantity":
                    second += 1
            else:
                return bytes([function | 0x80, 1])
        if mode == "echo_address":
            address += 1
        return bytes([function]) + struct.pack(">HH", address, second)

    def forged(self, request):
        """A reply to `request` with values that are no register's."""
        function, count = request[0], struct.unpack(">H", request[3:5])[0]
        return bytes([function, 2 * count]) + struct.pack(f">{count}H", *([0xBEEF] * count))


def announce(text):
    print(text, flush=True)


def send_dripping(write, data, seconds=0.15):
    for i in range(len(data)):
        write(data[i:i + 1])
        time.sleep(seconds)


def serve_tcp_connection(connection, registers, mode, counter):
    buffer = b""
    while True:
        try:
            chunk = connection.recv(300)
        except OSError:
            return
        if not chunk:
            return
        buffer += chunk
        while len(buffer) >= 7:
            length = struct.unpack(">H", buffer[4:6])[0]
            if len(buffer) < 6 + length:
                break
            adu, buffer = buffer[:6 + length], buffer[6 + length:]
            transaction, _, _, unit = struct.unpack(">HHHB", adu[:7])
            request = adu[7:]
            counter[0] += 1
            pdu = registers.pdu(request, mode)
            reply_transaction = (transaction + 1) & 0xFFFF if mode == "transaction" else transaction
            protocol = {"protocol1": 1, "protocol256": 0x100}.get(mode, 0)
            length_field = {"length_ffff": 0xFFFF, "length_2": 2}.get(mode, len(pdu) + 1)
            reply_unit = (unit + 1) & 0xFF if mode == "unit" else unit
            reply = struct.pack(">HHHB", reply_transaction, protocol, length_field, reply_unit) + pdu
            late = {"late_once": 1.5 if counter[0] == 1 else 0.0, "late_always": 0.35}.get(mode, 0.0)
            time.sleep(late)
            try:
                if mode == "silent":
                    pass
                elif mode == "truncated":
                    connection.sendall(reply[:len(reply) // 2])
                    connection.close()
                    announce(f"request {counter[0]}")
                    return
                elif mode == "drip":
                    send_dripping(connection.sendall, reply)
                elif mode == "extra":
                    connection.sendall(reply + b"\x00\xffgarbage")
                elif mode == "forged_next":
                    forged = registers.forged(request)
                    connection.sendall(reply + struct.pack(">HHHB", (transaction + 1) & 0xFFFF, 0, len(forged) + 1,
                                                           unit) + forged)
                elif mode in ("close_after_reply", "reset_after_reply"):
                    connection.sendall(reply)
                    if mode == "reset_after_reply":
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    connection.close()
                    announce(f"request {counter[0]}")
                    return
                else:
                    connection.sendall(reply)
            except OSError:
                return
            announce(f"request {counter[0]}")


def serve_tcp(mode):
    registers = Registers()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    announce(f"serving tcp 127.0.0.1 {listener.getsockname()[1]}")
    counter = [0]
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve_tcp_connection, args=(connection, registers, mode, counter),
                         daemon=True).start()


def read_rtu_request(fd, pending):
    """One request frame: 8 bytes, or 9 + 2n for function 16. What follows it
    stays in `pending` (a bytearray), for the next call: requests that came
    while the device was busy are answered in turn."""
    while True:
        if len(pending) >= 8 and pending[1] != 16:
            frame = bytes(pending[:8])
        elif len(pending) >= 7 and pending[1] == 16 and len(pending) >= 9 + pending[6]:
            frame = bytes(pending[:9 + pending[6]])
        else:
            pending += os.read(fd, 256)
            continue
        del pending[:len(frame)]
        return frame


def wrong_reply(request):
    """A reply in the shape of an RTU read request, 0xBAD0 in every register:
    no register's word."""
    count = struct.unpack(">H", request[4:6])[0]
    body = bytes([request[0], request[1], 2 * count]) + struct.pack(f">{count}H", *([0xBAD0] * count))
    return body + crc16(body)


def serve_chaos(fd, chance, request, reply, held):
    """One of the serial modes, by chance; what is not the right answer in
    time holds 0xBAD0. Returns the reply now held back, if any."""
    wrong = wrong_reply(request)
    if held is not None:
        os.write(fd, held)
    choice = chance.randrange(8)
    if choice == 0:
        os.write(fd, request + reply)                      # an echo
    elif choice == 1:
        os.write(fd, reply + wrong)                        # a repeated reply
    elif choice == 2:
        os.write(fd, reply)                                # a stray copy, within the window or after it
        time.sleep(chance.uniform(0, 0.08))
        os.write(fd, wrong)
    elif choice == 3:
        time.sleep(chance.choice([0.35, 0.55, 0.75, 1.3]))  # a reply later than T, or T + Q, or more
        os.write(fd, wrong)
    elif choice == 4:
        busy = bytes([request[0], request[1] | 0x80, 6])
        os.write(fd, busy + crc16(busy))                   # an exception, then a reply
        time.sleep(chance.uniform(0.01, 0.05))
        os.write(fd, wrong)
    elif choice == 5:
        return wrong                                       # held until the next request
    else:
        os.write(fd, reply)
    return None


def serve_rtu(device, mode):
    registers = Registers()
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    announce(f"serving rtu {device}")
    count = 0
    held = None
    pending = bytearray()
    chance = random.Random(int(os.environ.get("KVRSIG_CHAOS_SEED", "29")))
    while True:
        request = read_rtu_request(fd, pending)
        count += 1
        if crc16(request[:-2]) != request[-2:]:
            announce(f"request {count} with a bad CRC")
            continue
        unit, pdu = request[0], registers.pdu(request[1:-2], mode)
        body = bytes([(unit + 1) & 0xFF if mode == "unit" else unit]) + pdu
        checksum = crc16(body)
        if mode == "badcrc":
            checksum = bytes([checksum[0] ^ 0xFF, checksum[1]])
        reply = body + checksum
        if mode == "chaos":
            held = serve_chaos(fd, chance, request, reply, held)
        elif mode == "late_then_busy" and count <= 3:
            if count == 1:
                held = wrong_reply(request)
            elif count == 2:
                busy = bytes([unit, request[1] | 0x80, 6])
                os.write(fd, busy + crc16(busy))
            else:
                os.write(fd, held)
                time.sleep(0.05)  # past the window: alone, the held reply would be taken
                os.write(fd, reply)
        elif mode == "silent":
            pass
        elif mode == "single_only":
            if request[1] not in (3, 4) or int.from_bytes(request[4:6], "big") == 1:
                os.write(fd, reply)
        elif mode == "echo":
            os.write(fd, request + reply)
        elif mode == "repeat":
            os.write(fd, reply + reply)
        elif mode == "busy_then_reply":
            busy = bytes([unit, request[1] | 0x80, 6])
            os.write(fd, busy + crc16(busy))
            time.sleep(0.04)
            os.write(fd, reply)
        elif mode == "gap_stray":
            os.write(fd, reply)
            time.sleep(0.015)
            os.write(fd, reply)
        elif mode == "held":
            if held is not None:
                os.write(fd, held)
            held = reply
        elif mode == "late_past_quiet":
            time.sleep(0.65 if count == 1 else 0.1)
            os.write(fd, reply)
        elif mode == "late_queued":
            time.sleep(1.5 if count == 1 else 0.1)
            os.write(fd, reply)
        elif mode == "drip":
            send_dripping(lambda b: os.write(fd, b), reply)
        elif mode in ("late_once", "late_always"):
            time.sleep(1.5 if mode == "late_once" and count == 1 else 0.35 if mode == "late_always" else 0)
            os.write(fd, reply)
        elif mode == "noise":
            os.write(fd, bytes([0x55, 0x00, 0xFF, 0x13, 0x37]) + reply)
        else:
            os.write(fd, reply)
        announce(f"request {count}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "tcp" and sys.argv[2] in MODES:
        serve_tcp(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "rtu" and sys.argv[3] in MODES:
        serve_rtu(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: misbehaving_device.py tcp MODE | rtu DEVICE MODE; modes: " + ", ".join(MODES))


if __name__ == "__main__":
    main()
