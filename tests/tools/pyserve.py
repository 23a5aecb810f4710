#!/usr/bin/python3
"""Runs the test tools of one test process in one Python, one after another.

A test process asks for many oracle runs (a card built, a trace compared, a
picture's hashes); a Python start-up for each, with the tools' imports and
the streams they encode and keep for the life of the process, cost more
than most runs themselves. tests/support/pysession.h starts this server
once per test process and sends it each run; a run behaves as
`python3 SCRIPT ARGS...` would in the test's folder and environment: its
exit status is returned, its standard output (also that of the programs it
starts) goes to a file the test names, its standard error to the test's.

Requests arrive on file descriptor 3, replies leave on 4, standard input is
empty. A request is a line with the number of fields, then the fields,
each ended by a NUL byte: the output file, the folder, the number of
environment entries, the entries (NAME=value), then the arguments (a script
and its arguments, or "-c" and a program and its arguments). The reply is
the exit status and a newline. The server ends when its requests end.
"""

import os
import runpy
import sys
import time
import traceback


def read_request(stream):
    line = stream.readline()
    if not line:
        return None
    count = int(line)
    fields = []
    for _ in range(count):
        field = bytearray()
        while True:
            b = stream.read(1)
            if not b:
                return None
            if b == b"\0":
                break
            field += b
        fields.append(os.fsdecode(bytes(field)))
    return fields


def run(argv):
    """The exit status of the script (or "-c" program) with its arguments."""
    sys.argv = list(argv)
    try:
        if argv[0] == "-c":
            # As `python3 -c` has it: the current folder first on the path.
            sys.argv = ["-c"] + list(argv[2:])
            sys.path.insert(0, "")
            try:
                exec(compile(argv[1], "<string>", "exec"), {"__name__": "__main__", "__builtins__": __builtins__})
            finally:
                sys.path.remove("")
        else:
            # As `python3 SCRIPT` has it: the script's folder first on the
            # path (taken off again; the modules it imported stay loaded).
            folder = os.path.dirname(os.path.abspath(argv[0]))
            added = folder not in sys.path
            if added:
                sys.path.insert(0, folder)
            try:
                runpy.run_path(argv[0], run_name="__main__")
            finally:
                if added and folder in sys.path:
                    sys.path.remove(folder)
        return 0
    except SystemExit as e:
        if e.code is None:
            return 0
        if isinstance(e.code, int):
            return e.code & 0xFF
        print(e.code, file=sys.stderr)
        return 1
    except BaseException:  # what an uncaught exception would print and return
        traceback.print_exc()
        return 1


def main():
    requests = os.fdopen(3, "rb")
    replies = os.fdopen(4, "wb")
    saved_out = os.dup(1)
    while True:
        fields = read_request(requests)
        if fields is None:
            return 0
        out, folder, envc = fields[0], fields[1], int(fields[2])
        env = dict(e.split("=", 1) for e in fields[3:3 + envc] if "=" in e)
        argv = fields[3 + envc:]
        os.chdir(folder)
        os.environ.clear()
        os.environ.update(env)
        time.tzset()
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
        os.close(fd)
        status = run(argv)
        try:
            sys.stdout.flush()
        except Exception:
            pass
        sys.stdout = sys.__stdout__
        sys.stderr.flush()
        os.dup2(saved_out, 1)
        replies.write(f"{status}\n".encode())
        replies.flush()


if __name__ == "__main__":
    sys.exit(main())
