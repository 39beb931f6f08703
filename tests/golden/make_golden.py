#!/usr/bin/env python3
"""Writes the expected bulletins that bulletin_test.cc compares byte for byte.

They are built here from the bulletin layouts, the letter shapes and the
top-ten rules, without running or reading the program, so that the golden
files are a second opinion rather than a copy of the program's output.
The fixture below must stay the same as `may_players` and `may_holder` in
bulletin_test.cc. Run it from any directory; it writes beside itself.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))

MONTHS = ["", "January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December"]

# (name, month, score) in file order.
MAY_PLAYERS = [
    ("Vera Quill", 5, 420),
    ("Bram Okonkwo", 5, 150),
    ("Nox", 5, -5),
    ("Gus", 5, -300),
    ("April Ace", 4, 30000),
    ("Tilda Marsh", 5, 420),
    ("Ottoline Bartholomew Quackenbush", 5, 2001),
    ("Dot", 5, 0),
    ("Raymond Exactly Thirty Letters", 5, 12345),
    ("Lu", 5, 7),
    ("Kit", 5, 150),
    ("Wyn", 5, -5),
    ("Cy", 5, -20),
    ("Juneau", 6, 999),
]
MAY_HOLDER = ("Old Champion", 20000)
DEFAULT_HOLDER = (" ", 0)

# Each letter is three columns; a space is a blank column.
LETTERS = {
    "Z": ["──╖", "╓─╜", "╙──"],
    "A": ["╓─╖", "╟─╢", "╨ ╨"],
    "R": ["╓─╖", "╟╥╜", "╨╙─"],
    "K": ["╥┌┘", "╟┤ ", "╨└┐"],
    "O": ["╓─╖", "║ ║", "╙─╜"],
    "P": ["╓─╖", "╟─╜", "╨  "],
    "L": ["╥  ", "║  ", "╙──"],
    "I": ["─╥─", " ║ ", "─╨─"],
    "M": ["╓╥╖", "║║║", "╨ ╨"],
}


def top_ten(players, month):
    """The month's table after selection and heap sort, printed order."""
    slot = [None] + [("", 0)] * 10
    n, lowest = 0, 1
    for name, record_month, score in players:
        if record_month != month:
            continue
        if n < 10:
            n += 1
            slot[n] = (name, score)
            if score < slot[lowest][1]:
                lowest = n
        elif score > slot[lowest][1]:
            slot[lowest] = (name, score)
            candidate = lowest
            for i in range(1, 11):
                if slot[i][1] < slot[candidate][1]:
                    candidate = i
            lowest = candidate
    if n >= 2:
        l, ir = n // 2 + 1, n
        while True:
            if l > 1:
                l -= 1
                held = slot[l]
            else:
                held = slot[ir]
                slot[ir] = slot[1]
                ir -= 1
                if ir == 1:
                    slot[1] = held
                    break
            i, j = l, 2 * l
            while j <= ir:
                if j < ir and slot[j][1] < slot[j + 1][1]:
                    j += 1
                if held[1] < slot[j][1]:
                    slot[i] = slot[j]
                    i, j = j, 2 * j
                else:
                    j = ir + 1
            slot[i] = held
    return [slot[k] for k in range(n, 0, -1)]


def title_rows(cursor_gap):
    rows = []
    for r in range(3):
        first = " ".join(LETTERS[c][r] for c in "ZARKO")
        second = " ".join(LETTERS[c][r] for c in "PLIM")
        if cursor_gap:
            blank_run = 5 + len(first) - len(first.rstrip(" "))
            row = first.rstrip(" ") + "\x1b[%dC" % blank_run + second
        else:
            row = first + " " * 5 + second
        rows.append(row.rstrip(" "))
    return rows


def title(indent, colour, cursor_gap):
    rows = title_rows(cursor_gap)
    return (indent + colour + rows[0] + "\n" + indent + rows[1] + "\n" +
            indent + rows[2] + "\n\n")


def field30(name):
    return name[:30].ljust(30)


def ansi(holder, month, entries):
    text = title(" " * 18, "\x1b[0;1;35m", True)
    text += "    \x1b[0;5;31m" + "≡" * 61 + "\n"
    text += ("    \x1b[0;1;33mALL TIME HIGH SCORE: \x1b[00;37;1m%s   \x1b[00;37m%d\n"
             % holder)
    text += "    \x1b[0;5;31m" + "≡" * 61 + "\n\n"
    text += "    \x1b[8C\x1b[0;1;36mTop Ten scores for the month of %s\n\n" % MONTHS[month]
    text += "    \x1b[9C\x1b[37mNAME\x1b[30CSCORE\n"
    text += "    \x1b[30m" + "─" * 61 + "\n"
    for name, score in entries:
        text += "            \x1b[0;1;32m%s   \x1b[0;36;1m%6d\n" % (field30(name), score)
    return text


def wildcat(holder, month, entries):
    text = title(" " * 20, "@0D@", False)
    text += "    @84@" + "≡" * 61 + "\n"
    text += "    @0E@ALL TIME HIGH SCORE: @0F@%s   @07@%d\n" % holder
    text += "    @84@" + "≡" * 61 + "\n\n"
    text += "    @0B@Top Ten scores for the month of %s\n\n" % MONTHS[month]
    text += "          @0F@NAME                            SCORE\n"
    text += "    @07@" + "─" * 61 + "\n"
    for name, score in entries:
        text += "        @0A@%s   @0B@%6d\n" % (field30(name), score)
    return text


def plain(holder, month, entries):
    text = title(" " * 20, "", False)
    text += "    ALL TIME HIGH SCORE: %s   %d\n\n" % holder
    text += "            Top Ten scores for the month of %s\n\n" % MONTHS[month]
    text += "          NAME                            SCORE\n"
    text += "    " + "─" * 61 + "\n"
    for name, score in entries:
        text += "        %s   %6d\n" % (field30(name), score)
    return text


def write(file_name, text):
    with open(os.path.join(HERE, file_name), "wb") as out:
        out.write(text.replace("\n", "\r\n").encode("cp437"))


def main():
    for stem, month, holder in (("may", 5, MAY_HOLDER), ("july", 7, DEFAULT_HOLDER)):
        entries = top_ten(MAY_PLAYERS, month)
        write(stem + ".ans", ansi(holder, month, entries))
        write(stem + ".wc3", wildcat(holder, month, entries))
        write(stem + ".txt", plain(holder, month, entries))


if __name__ == "__main__":
    main()
