#!/usr/bin/env python3
"""Counts the game's writes that a run of zp_bull loses while the game plays.

A stand-in for the game updates players' scores in a 4 MB player.dat during
a run: holding the file open and writing each record in place, or opening
the file, finding the player, writing and closing it again for every update,
flat out or every 50 ms. Both on a night with nothing to purge and on the
first night of a month (every other record of last month). Afterwards each
player's last score must be in player.dat.

    python3 bench/beside_a_game.py [PATH-TO-ZP_BULL_DATED]

The program is the test build's zp_bull_dated (build/tests/zp_bull_dated by
default), whose date is fixed to 2024-05-03. Not part of the test command.
"""
import multiprocessing
import os
import struct
import subprocess
import sys
import tempfile
import time

RECORDS = 100_000
PLAYERS = 70  # the players the game updates, all of this month
# How the game writes: held open, a write every 0.5 ms; or an open for each
# write, flat out or every 50 ms.
GAMES = ((True, 0.0005, "holds the file open"), (False, 0, "opens for each, flat out"),
         (False, 0.05, "opens for each, 50 ms"))
CONFIG = b"1\r\n2\r\n3\r\n4\r\n5\r\nANSI\r\nzp_bull.ans\r\nzp_bull.txt\r\n"


def record(name, month, score):
    return name.encode().ljust(34, b"\0") + struct.pack("<HHh", month, 0, score)


def player_file(first_night):
    out = bytearray()
    for i in range(RECORDS):
        month = 4 if first_night and i % 2 == 1 else 5
        name = "player %d" % (i // 2 if first_night else i)
        if first_night and month == 4:
            name = "april %d" % i
        out += record(name, month, 1)
    return bytes(out)


def name_of(player):
    return ("player %d" % player).encode().ljust(34, b"\0")


def game(path, holds_open, pause, stride, stop, report):
    """Updates players until told to stop; reports each player's last score."""
    last = {}
    n = 0
    fd = os.open(path, os.O_RDWR) if holds_open else -1
    while not stop.is_set():
        player = n % PLAYERS
        score = 2 + n % 30000
        if holds_open:
            os.pwrite(fd, struct.pack("<h", score), player * stride * 40 + 38)
        else:
            fd = os.open(path, os.O_RDWR)
            data = os.pread(fd, os.fstat(fd).st_size, 0)
            at = data.find(name_of(player))
            if at >= 0 and at % 40 == 0:
                os.pwrite(fd, struct.pack("<h", score), at + 38)
            os.close(fd)
            if at < 0 or at % 40 != 0:
                continue
        last[player] = score
        n += 1
        if pause:
            time.sleep(pause)
    if holds_open:
        os.close(fd)
    report.send((n, last))


def one_case(program, first_night, holds_open, pause):
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None) as game_dir:
        path = os.path.join(game_dir, "player.dat")
        with open(os.path.join(game_dir, "zarko.cfg"), "wb") as f:
            f.write(CONFIG)
        with open(path, "wb") as f:
            f.write(player_file(first_night))
        stop = multiprocessing.Event()
        receive, send = multiprocessing.Pipe(False)
        writer = multiprocessing.Process(target=game, args=(path, holds_open, pause, 2 if first_night else 1, stop, send))
        writer.start()
        time.sleep(0.05)
        started = time.monotonic()
        run = subprocess.run([program, "zarko.cfg"], cwd=game_dir, capture_output=True,
                             env={"ZP_BULL_TEST_DATE": "2024-05-03"})
        seconds = time.monotonic() - started
        time.sleep(0.05)
        stop.set()
        made, last = receive.recv()
        writer.join()
        with open(path, "rb") as f:
            data = f.read()
        lost = 0
        for player, score in last.items():
            at = data.find(name_of(player))
            if at < 0 or struct.unpack("<h", data[at + 38:at + 40])[0] != score:
                lost += 1
        message = run.stdout.replace(b"\n", b" ").replace(b"\x1b[00;37m", b"").strip().decode(
            "cp437")
        return made, len(last), lost, run.returncode, seconds, message


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tests/zp_bull_dated")
    print("%-12s %-24s %8s %8s %5s %7s %6s  %s" % ("night", "game", "updates", "players",
                                                 "lost", "status", "secs", "message"))
    for first_night in (False, True):
        for holds_open, pause, style in GAMES:
            made, players, lost, status, seconds, message = one_case(program, first_night,
                                                                     holds_open, pause)
            print("%-12s %-24s %8d %8d %5d %7d %6.2f  %s" % (
                "first" if first_night else "daily", style, made, players, lost, status,
                seconds, message))


if __name__ == "__main__":
    main()
