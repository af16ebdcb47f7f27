#!/usr/bin/python3
"""A Modbus server for the poll and write tests: Debian's pymodbus, on
127.0.0.1 or on one end of a serial line, with the registers given on the
command line.

  modbus_server.py tcp [--port N] [registers...]
  modbus_server.py rtu DEVICE [--baud N] [registers...]

Registers are TABLE:UNIT:ADDRESS=WORD,WORD,... with TABLE holding, input,
coil or discrete (whose words are bits, 0 or 1), ADDRESS the 0-based
protocol address; every unit named gets all four tables, 256 words or bits
each from address 0, so that a read beyond them is answered with the
illegal-address exception. Once it serves, the server prints one line,
"serving tcp 127.0.0.1 PORT" or "serving rtu DEVICE", and flushes it; the
caller waits for that line and stops the server by its pid.
"""
import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer

WORDS = 256
TABLES = ("holding", "input", "coil", "discrete")


def parse_registers(texts):
    units = {}
    for text in texts:
        try:
            where, words = text.split("=", 1)
            table, unit, address = where.split(":")
            unit, address = int(unit, 0), int(address, 0)
            values = [int(w, 0) for w in words.split(",")] if words else []
        except ValueError:
            sys.exit(f"modbus_server.py: bad register text {text!r}")
        if table not in TABLES:
            sys.exit(f"modbus_server.py: bad table in {text!r}")
        top = 1 if table in ("coil", "discrete") else 0xFFFF
        if address < 0 or address + len(values) > WORDS or any(not 0 <= w <= top for w in values):
            sys.exit(f"modbus_server.py: register out of range in {text!r}")
        tables = units.setdefault(unit, {name: [0] * WORDS for name in TABLES})
        tables[table][address:address + len(values)] = values
    if not units:
        units[1] = {name: [0] * WORDS for name in TABLES}
    return units


def make_context(units):
    # zero_mode: the block's index is the protocol address; pymodbus's
    # default would shift every address by one.
    slaves = {
        unit: ModbusSlaveContext(
            hr=ModbusSequentialDataBlock(0, tables["holding"]),
            ir=ModbusSequentialDataBlock(0, tables["input"]),
            co=ModbusSequentialDataBlock(0, [bool(b) for b in tables["coil"]]),
            di=ModbusSequentialDataBlock(0, [bool(b) for b in tables["discrete"]]),
            zero_mode=True)
        for unit, tables in units.items()
    }
    return ModbusServerContext(slaves=slaves, single=False)


async def serve(args):
    context = make_context(parse_registers(args.registers))
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    if args.kind == "tcp":
        server = await StartAsyncTcpServer(
            context=context, address=("127.0.0.1", args.port), defer_start=True,
            allow_reuse_address=True)
        task = asyncio.create_task(server.serve_forever())
        await asyncio.wait([server.serving, task], return_when=asyncio.FIRST_COMPLETED)
        if task.done():
            task.result()
            sys.exit("modbus_server.py: the server did not start")
        port = server.server.sockets[0].getsockname()[1]
        print(f"serving tcp 127.0.0.1 {port}", flush=True)
    else:
        server = await StartAsyncSerialServer(
            context=context, framer=ModbusRtuFramer, port=args.device, baudrate=args.baud,
            defer_start=True)
        await server.start()
        if server.transport is None:
            sys.exit(f"modbus_server.py: cannot open {args.device}")
        task = asyncio.create_task(server.serve_forever())
        print(f"serving rtu {args.device}", flush=True)
    await stop.wait()
    task.cancel()
    await server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    kinds = parser.add_subparsers(dest="kind", required=True)
    tcp = kinds.add_parser("tcp")
    tcp.add_argument("--port", type=int, default=0)
    tcp.add_argument("registers", nargs="*")
    rtu = kinds.add_parser("rtu")
    rtu.add_argument("device")
    rtu.add_argument("--baud", type=int, default=19200)
    rtu.add_argument("registers", nargs="*")
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
