#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The source checks of tools/ on small trees written for each case: each must pass a tree that keeps
its rule and fail one that breaks it on purpose, naming the files at fault.

usage: tool_checks.py SOURCE_DIR
'''
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
            out.write(text)


def run_check(tool, files):
    '''Runs tools/`tool` over a tree of `files` (path: text); its exit code and output.'''
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run(['/usr/bin/python3', os.path.join(SOURCE_DIR, 'tools', tool), root],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


class SourceCheck(unittest.TestCase):
    def assertFailsWith(self, result, message):
        code, out = result
        self.assertEqual(code, 1, out)
        self.assertTrue(any(line.startswith('FAIL ') and message in line for line in out.splitlines()), out)


def include(*headers):
    return ''.join(f'#include "{header}"\n' for header in headers)


class CheckLayers(SourceCheck):
    # A unit of rules/ and one of tasks/ over it, each a header and its .cpp.
    CLEAN = {
        'rules/a.h': '#pragma once\n',
        'rules/a.cpp': include('rules/a.h'),
        'rules/b.h': '#pragma once\n' + include('rules/a.h'),
        'rules/b.cpp': include('rules/b.h'),
        'tasks/c.h': '#pragma once\n' + include('rules/b.h'),
        'tasks/c.cpp': include('tasks/c.h', 'rules/a.h'),
    }

    def check(self, changes):
        files = dict(self.CLEAN)
        files.update(changes)
        return run_check('check_layers.py', files)

    def test_clean_tree_passes(self):
        code, out = self.check({})
        self.assertEqual(code, 0, out)
        self.assertIn('no loop between files', out)

    def test_breaches_fail(self):
        cases = {
            # a.cpp leans on b, whose header leans on a: no header includes itself, yet the files loop.
            'file loop inside a folder': ({'rules/a.cpp': include('rules/a.h', 'rules/b.h')},
                                          'loop between the files of: rules/a, rules/b'),
            'file loop through .cpp files alone': ({
                'rules/a.cpp': include('rules/a.h', 'rules/d.h'),
                'rules/d.h': '#pragma once\n',
                'rules/d.cpp': include('rules/d.h', 'rules/a.h'),
            }, 'loop between the files of: rules/a, rules/d'),
            'headers including each other': ({'rules/a.h': '#pragma once\n' + include('rules/b.h')},
                                             'include loop between: rules/a.h, rules/b.h'),
            'include against the direction': ({'rules/a.cpp': include('rules/a.h', 'tasks/c.h')},
                                              'rules/ may not use tasks/'),
            'include of no file': ({'rules/a.cpp': include('rules/a.h', 'rules/none.h')},
                                   'which is no file of the tree'),
        }
        for name, (changes, message) in cases.items():
            with self.subTest(name):
                self.assertFailsWith(self.check(changes), message)

    def test_loop_told_once(self):
        # The header loop is the file loop too: one failure, not two.
        code, out = self.check({'rules/a.h': '#pragma once\n' + include('rules/b.h')})
        self.assertEqual(code, 1, out)
        self.assertEqual(out.count('FAIL '), 1, out)


class CheckCoroutines(SourceCheck):
    def check(self, body):
        return run_check('check_coroutines.py', {'tasks/a.cpp': 'QCoro::Task<> a()\n{\n' + body + '}\n'})

    def test_kept_rules_pass(self):
        bodies = {
            'result named first': '    const bool taken = co_await take(x);\n    if (!taken)\n        co_return;\n',
            'failure named first': '    const BleError e = co_await explain(x);\n    throw e;\n',
            'mentions in comments and texts': (
                '    // never `throw co_await x;` nor `if (!co_await f(x))`\n'
                '    /* if (co_await f()) */\n'
                '    log("if (co_await f())", R"(throw co_await g)");\n'),
            'condition with a character literal, await after it': (
                '    if (!path.startsWith(u\'/\'))\n        return;\n    co_await f(1\'000ms);\n'),
        }
        for name, body in bodies.items():
            with self.subTest(name):
                code, out = self.check(body)
                self.assertEqual(code, 0, out)

    def test_breaches_fail(self):
        bodies = {
            'throw co_await': ('    throw co_await explain(x);\n', 'tasks/a.cpp:3: throw co_await'),
            'awaited in if': ('    if (!co_await take(x))\n        co_return;\n', 'tasks/a.cpp:3: co_await inside the condition of if'),
            'awaited in while, over lines': ('    while (ready &&\n           co_await more())\n        ;\n',
                                             'tasks/a.cpp:3: co_await inside the condition of while'),
            'awaited in a nested call of the condition': ('    if (check(co_await f(), 1))\n        ;\n',
                                                          'tasks/a.cpp:3: co_await inside the condition of if'),
            'awaited in switch': ('    switch (co_await kind())\n    {\n    }\n',
                                  'tasks/a.cpp:3: co_await inside the condition of switch'),
        }
        for name, (body, message) in bodies.items():
            with self.subTest(name):
                self.assertFailsWith(self.check(body), message)


if __name__ == '__main__':
    unittest.main()
