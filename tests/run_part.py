#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''Run one part of a QtTest executable's cases, so that its parts run side by side.

  run_part.py PART COUNT EXECUTABLE [ARGS...]

The cases are what the executable lists itself (-datatags): each function without data, and each
row of a function with data. Part PART (1..COUNT) runs every COUNT-th case, starting at the
PART-th, in the executable's own order, as one run of EXECUTABLE ARGS with the cases as its test
functions (initTestCase and cleanupTestCase run in every part). The parts 1..COUNT of one COUNT
run every case exactly once, a case added later included. Exits with the executable's code.
'''

import os
import subprocess
import sys


def cases(executable):
    '''The executable's cases in its own order: "function" or "function:row".'''
    listed = subprocess.run([executable, '-datatags'], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listed.splitlines():
        # "<class> <function>" for a function without data, "<class> <function> <row>" for a row
        # (the row's name may hold spaces); a global data row would come as a fourth word, which
        # none of the suites has.
        words = line.split(' ', 2)
        if len(words) < 2 or not words[1]:
            continue
        found.append(words[1] if len(words) == 2 else f'{words[1]}:{words[2]}')
    if not found or len(set(found)) != len(found):
        raise RuntimeError(f'{executable} -datatags listed no cases or one twice:\n{listed}')
    return found


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    part, count = int(sys.argv[1]), int(sys.argv[2])
    executable, args = sys.argv[3], sys.argv[4:]
    if not 1 <= part <= count:
        sys.exit(f'part {part} of {count}?')
    every = cases(executable)
    mine = every[part - 1::count]
    print(f'part {part} of {count}: {len(mine)} of the {len(every)} cases of {os.path.basename(executable)}',
          flush=True)
    if not mine:
        return 0
    # In the executable's place, so that a time-out's signal reaches it.
    os.execv(executable, [executable, *args, *mine])
    return 1


if __name__ == '__main__':
    sys.exit(main())
