#!/usr/bin/python3
"""A Modbus TCP device for the service tests: Debian's pymodbus on 127.0.0.1,
unit 1, whose holding and input register at address A holds BASE + A, so that
a value published for a point can only be its own register's. Register 0 is
a counter instead: every read that covers it answers one more than the last
(0 first), so report by exception can be watched.

  serve_device.py --base BASE [--port N]

Once it serves it prints "serving tcp 127.0.0.1 PORT" and flushes; the caller
stops it by its pid.
"""
import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

WORDS = 256


class CountingBlock(ModbusSequentialDataBlock):
    """BASE + address, but a counter at address 0."""

    def __init__(self, base):
        super().__init__(0, [(base + a) & 0xFFFF for a in range(WORDS)])
        self.reads = 0

    def getValues(self, address, count=1):
        values = super().getValues(address, count)
        if address == 0 and count > 0:
            values[0] = self.reads & 0xFFFF
            self.reads += 1
        return values


async def serve(args):
    slave = ModbusSlaveContext(hr=CountingBlock(args.base), ir=CountingBlock(args.base), zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", args.port), defer_start=True,
                                       allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await asyncio.wait([server.serving, task], return_when=asyncio.FIRST_COMPLETED)
    if task.done():
        task.result()
        sys.exit("serve_device.py: the server did not start")
    print(f"serving tcp 127.0.0.1 {server.server.sockets[0].getsockname()[1]}", flush=True)
    await stop.wait()
    task.cancel()
    await server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", type=int, default=1000)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
