#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The parts of run_part.py run each case of an executable exactly once: the cases that COUNT parts
ran, one after another, are the cases one whole run runs, none twice and none left out.

  run_part_check.py COUNT EXECUTABLE...

Each EXECUTABLE is a QtTest executable that needs nothing around it (rows whose names hold spaces
and colons make the check worth its while).
'''

import collections
import os
import subprocess
import sys

RUN_PART = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'run_part.py')


def ran(command):
    '''The cases a run reported, "Class::function(row)", initTestCase and cleanupTestCase aside.'''
    out = subprocess.run(command, check=False, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        verdict, _, case = line.partition(': ')
        if verdict.strip() in ('PASS', 'FAIL!', 'SKIP', 'XFAIL', 'XPASS') and case:
            if not case.endswith(('::initTestCase()', '::cleanupTestCase()')):
                found.append(case)
    return found


def main():
    count, executables = int(sys.argv[1]), sys.argv[2:]
    failed = False
    for executable in executables:
        whole = ran([executable])
        parts = []
        for part in range(1, count + 1):
            parts += ran(['/usr/bin/python3', RUN_PART, str(part), str(count), executable])
        twice = sorted(case for case, n in collections.Counter(parts).items() if n > 1)
        missing = sorted(set(whole) - set(parts))
        extra = sorted(set(parts) - set(whole))
        name = os.path.basename(executable)
        if not whole or twice or missing or extra:
            failed = True
            print(f'{name}: {len(whole)} cases in one run, {len(parts)} in {count} parts; '
                  f'twice: {twice}; left out: {missing}; not in the whole run: {extra}')
        else:
            print(f'{name}: the {count} parts ran the {len(whole)} cases of one run, each once')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
