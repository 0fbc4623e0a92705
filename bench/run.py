#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the benchmarks built in BUILD_DIR/bench and prints one table of medians, each figure beside
its floor measured in the same run. Exit status 1 when a goal is missed; a target (a goal not in
force yet) is shown met or not and leaves the status alone.

usage: /usr/bin/python3 bench/run.py BUILD_DIR [--runs N]

Every executable prints result lines that start with "BENCH"; see the sources beside this file.
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1_000_000


def parse(line):
    fields = line.split()
    return fields[1], {k: float(v) for k, v in (f.split('=', 1) for f in fields[2:])}


def results(text, name):
    out = []
    for line in text.splitlines():
        if line.startswith('BENCH '):
            kind, values = parse(line)
            if kind == name:
                out.append(values)
    return out


def run(cmd, env, timeout):
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout + proc.stderr)
        raise SystemExit(f'{" ".join(cmd)} failed with {proc.returncode}')
    return proc.stdout


def spawn_timed(exe, env):
    """One start of a start-up harness: spawned with posix_spawn right after the clock is read."""
    env = dict(env, BENCH_SPAWN_NS=str(time.monotonic_ns()))
    start = time.monotonic_ns()
    read_end, write_end = os.pipe()
    pid = os.posix_spawn(exe, [exe], env, file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1),
                                                         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    os.close(write_end)
    chunks = []
    while chunk := os.read(read_end, 4096):
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    wall_ms = (time.monotonic_ns() - start) / 1e6
    text = b''.join(chunks).decode()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f'{exe} failed: {text}')
    line = next(l for l in text.splitlines() if l.startswith('BENCH '))
    values = {k: float(v) for k, v in (f.split('=', 1) for f in line.split()[1:])}
    values['wall_ms'] = wall_ms
    return values


def med(rows, key):
    return statistics.median(r[key] for r in rows)


def overheads(deliveries, tool, commands, crowd):
    """The overheads of one kind of delivery: by the tool (1) or the floor (0), of so many commands,
    with so many other devices held by BlueZ."""
    return [d['overhead_ms'] for d in deliveries
            if d['tool'] == tool and d['commands'] == commands and d.get('crowd', 0) == crowd]


def machine():
    model = '?'
    with open('/proc/cpuinfo') as info:
        for line in info:
            if line.startswith('model name'):
                model = line.split(':', 1)[1].strip()
                break
    with open('/proc/meminfo') as info:
        total_kib = int(info.readline().split()[1])
    return f'{os.cpu_count()} CPUs ({model}), {total_kib / 1024 / 1024:.1f} GiB memory, {platform.platform()}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build_dir')
    parser.add_argument("--runs", type=int, default=5, help="runs of each slow figure (start-up: 10x this)")
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build_dir), 'bench')
    runtime = tempfile.mkdtemp(prefix='veldrix-bench-')
    try:
        return measure(bench, args.runs, runtime)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def measure(bench, runs, runtime):
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=runtime)
    env.pop('BENCH_TRACE', None)
    env.pop('BENCH_MONITOR', None)
    env.pop('BENCH_HIDDEN', None)
    env.pop('BENCH_TOP_STALLS', None)
    env.pop('BENCH_CROWD', None)
    # (figure, tool, floor, goal, ratio or difference, met: True, False, None for info)
    rows = []

    # --- Cold start and resident memory: alternate tool and floor, one fresh process each.
    print('start-up ...', flush=True)
    tool_starts, floor_starts = [], []
    for i in range(10 * runs):
        order = [('tool', tool_starts), ('floor', floor_starts)]
        if i % 2:
            order.reverse()
        for who, into in order:
            exe = os.path.join(bench, 'bench_start' if who == 'tool' else 'floor_window')
            into.append(spawn_timed(exe, env))
    ready = (med(tool_starts, 'ready_ms'), med(floor_starts, 'ready_ms'))
    paint = (med(tool_starts, 'paint_ms'), med(floor_starts, 'paint_ms'))
    wall = (med(tool_starts, 'wall_ms'), med(floor_starts, 'wall_ms'))
    ratio = ready[0] / ready[1]
    rows.append(('cold start to the ready line (spawn → ready line in the log)',
                 f'{ready[0]:.1f} ms', f'{ready[1]:.1f} ms', 'ratio ≤ 1.3', f'{ratio:.2f}', ratio <= 1.3))
    to_main = (med(tool_starts, 'main_ms'), med(floor_starts, 'main_ms'))
    rows.append(('  · of which spawn → main(): loading the libraries (info)', f'{to_main[0]:.1f} ms',
                 f'{to_main[1]:.1f} ms', '—', f'{to_main[0] / to_main[1]:.2f}', None))
    rows.append(('  · of which main() → ready line (info)', f'{ready[0] - to_main[0]:.1f} ms',
                 f'{ready[1] - to_main[1]:.1f} ms', '—', f'{(ready[0] - to_main[0]) / (ready[1] - to_main[1]):.2f}',
                 None))
    rows.append(('  · to the first paint of the log (info)', f'{paint[0]:.1f} ms', f'{paint[1]:.1f} ms', '—',
                 f'{paint[0] / paint[1]:.2f}', None))
    rows.append(('  · process wall time, exit after first turn (info)', f'{wall[0]:.1f} ms', f'{wall[1]:.1f} ms', '—',
                 f'{wall[0] / wall[1]:.2f}', None))
    rss = (med(tool_starts, 'rss_kib') * 1024 / MB, med(floor_starts, 'rss_kib') * 1024 / MB)
    rows.append(('resident memory after start', f'{rss[0]:.1f} MB', f'{rss[1]:.1f} MB', '≤ 1.3× floor, ≤ 60 MB',
                 f'{rss[0] / rss[1]:.2f}×', rss[0] <= 1.3 * rss[1] and rss[0] <= 60))

    # --- Delivery against the simulator.
    print('delivery against the simulator ...', flush=True)
    text = run([os.path.join(bench, 'bench_delivery'), str(runs)], env, timeout=1800)
    deliveries = results(text, 'delivery')
    plain = {}      # (tool, commands) -> median overhead without the crowd
    for commands in (1, 5):
        for who in (1, 0):
            plain[who, commands] = statistics.median(overheads(deliveries, who, commands, 0))
        above = plain[1, commands] - plain[0, commands]
        rows.append((f'delivery of {commands} command{"s" if commands > 1 else ""}, minus the fixed waits',
                     f'{plain[1, commands]:.1f} ms', f'{plain[0, commands]:.1f} ms',
                     '≤ 10 ms above floor', f'{above:+.1f} ms', above <= 10))
    # The same one-command delivery while BlueZ holds a crowd of other LE devices, too weak to be
    # listed: the tool reads its view of BlueZ's objects, so the crowd must cost it nothing.
    crowd = {int(d['crowd']) for d in deliveries} - {0}
    for size in sorted(crowd):
        tool = statistics.median(overheads(deliveries, 1, 1, size))
        floor = statistics.median(overheads(deliveries, 0, 1, size))
        rows.append((f'delivery of 1 command, {size:,} other devices held (−79 dBm, not listed), minus the '
                     'fixed waits', f'{tool:.1f} ms', f'{floor:.1f} ms', '≤ 10 ms above floor',
                     f'{tool - floor:+.1f} ms', tool - floor <= 10))
        rows.append((f'  · the same with the {size:,} devices against without them', f'{tool - plain[1, 1]:+.1f} ms',
                     f'{floor - plain[0, 1]:+.1f} ms', 'tool ≤ 50 ms more', f'{tool - plain[1, 1]:+.1f} ms',
                     tool - plain[1, 1] <= 50))
        # What one GetManagedObjects costs, which a client asking for the whole tree pays at each step: the
        # simulator's answer (its round trip) and decoding that answer into Qt's types.
        objects = {int(o['crowd']): o for o in results(text, 'objects')}
        if size in objects and 0 in objects:
            rows.append((f'  · one GetManagedObjects, {size:,} devices held / none: round trip + decoding (info)',
                         f'{objects[size]["round_trip_ms"]:.1f} + {objects[size]["decoding_ms"]:.1f} ms',
                         f'{objects[0]["round_trip_ms"]:.1f} + {objects[0]["decoding_ms"]:.1f} ms', '—', '', None))

    # --- Idle in a crowded room: another program's discovery makes bluetoothd announce the strengths
    # of the devices around, which must cost the tool nothing while it neither scans nor delivers.
    print('idle, in a flood of strengths and in quiet ...', flush=True)
    idle = results(run([os.path.join(bench, 'bench_idle'), str(max(1, min(runs, 3)))], env, timeout=600), 'idle')
    flood = [r for r in idle if r['flood'] == 1]
    quiet = [r for r in idle if r['flood'] == 0]
    asked = flood[0]['asked_per_s']
    reached = min(r['sent_per_s'] for r in flood)
    # A simulator that fell behind measured a smaller flood: the figure then counts for nothing.
    in_full = reached >= 0.95 * asked
    rows.append((f'idle {flood[0]["seconds"]:.0f} s, {flood[0]["devices"]:,.0f} devices announcing '
                 f'{asked:,.0f} strengths/s (reached {reached:,.0f}/s) / in quiet: CPU of the tool\'s process',
                 f'{med(flood, "cpu_percent"):.2f} % of a core', f'{med(quiet, "cpu_percent"):.2f} % (quiet)',
                 '≤ 1 % of a core, flood in full', f'{med(flood, "cpu_percent") - med(quiet, "cpu_percent"):+.2f} %',
                 med(flood, 'cpu_percent') <= 1.0 and in_full))

    # --- Delivery on the real BlueZ bed (bed/): bluetoothd and virtual controllers in a QEMU guest.
    # bluetoothd's own timers (the 2 s disconnect timer, on whole seconds) dominate these totals; a
    # client that keeps up with the minimal one falls on the same seconds.
    if os.environ.get('BENCH_NO_BED'):
        print('delivery on the real BlueZ bed: skipped (BENCH_NO_BED)', flush=True)
    else:
        print('delivery on the real BlueZ bed ...', flush=True)
        text = run([os.path.join(bench, 'bench_delivery'), str(runs), 'bed'], env, timeout=3600)
        boot = results(text, 'bed_boot')
        rows.append(('bed: guest start to the unit ready (info)', f'{boot[0]["seconds"]:.1f} s', '—', '—', '', None))
        deliveries = results(text, 'delivery')
        for commands in (1, 5):
            tool = [d['overhead_ms'] for d in deliveries if d['tool'] == 1 and d['commands'] == commands]
            floor = [d['overhead_ms'] for d in deliveries if d['tool'] == 0 and d['commands'] == commands]
            above = statistics.median(tool) - statistics.median(floor)
            ratio = statistics.median(tool) / statistics.median(floor)
            rows.append((f'bed: delivery of {commands} command{"s" if commands > 1 else ""}, minus the fixed waits',
                         f'{statistics.median(tool):.0f} ms', f'{statistics.median(floor):.0f} ms', '≤ 1.1× floor',
                         f'{above:+.0f} ms ({ratio:.3f}×)', ratio <= 1.1))

    # --- The log and the UI thread.
    print('UI stalls, log throughput, line cost ...', flush=True)
    stalls, logs, lastlines = [], [], []
    for _ in range(runs):
        stalls += results(run([os.path.join(bench, 'bench_log'), 'stall'], env, 600), 'stall')
        logs += results(run([os.path.join(bench, 'bench_log'), 'log'], env, 600), 'log')
        lastlines += results(run([os.path.join(bench, 'bench_log'), 'lastline'], env, 600), 'lastline')
    tool = [s for s in stalls if s['tool'] == 1]
    floor = [s for s in stalls if s['tool'] == 0]
    worst = max(s['max_ms'] for s in tool)
    rows.append(('UI thread\'s longest stall: worker logs 100,000 lines + scan refills 1,000 rows',
                 f'{med(tool, "max_ms"):.1f} ms (worst run {worst:.1f})', f'{med(floor, "max_ms"):.2f} ms',
                 '≤ 50 ms', '', med(tool, 'max_ms') <= 50))
    rows.append(('  · p99 of the probe\'s lateness', f'{med(tool, "p99_ms"):.1f} ms', f'{med(floor, "p99_ms"):.2f} ms',
                 '≤ 16 ms', '', med(tool, 'p99_ms') <= 16))
    tool = [r for r in logs if r['tool'] == 1]
    floor = [r for r in logs if r['tool'] == 0]
    throughput = med(tool, 'lines_per_s') / med(floor, 'lines_per_s')
    rows.append(('log throughput, 100,000 lines from the worker', f'{med(tool, "lines_per_s") / 1000:.0f}k lines/s',
                 f'{med(floor, "lines_per_s") / 1000:.0f}k lines/s', '≥ 0.5× floor', f'{throughput:.2f}×',
                 throughput >= 0.5))
    tool_cost = [r for r in lastlines if r['tool'] == 1]
    floor_cost = [r for r in lastlines if r['tool'] == 0]
    growth = med(tool_cost, 'last_ms') / med(tool_cost, 'first_ms')
    floor_growth = med(floor_cost, 'last_ms') / med(floor_cost, 'first_ms')
    rows.append(('cost of line 100,000 vs line 1,000 (append + its event-loop turn)',
                 f'{med(tool_cost, "first_ms") * 1000:.0f} → {med(tool_cost, "last_ms") * 1000:.0f} µs ({growth:.2f}×)',
                 f'{med(floor_cost, "first_ms") * 1000:.1f} → {med(floor_cost, "last_ms") * 1000:.1f} µs '
                 f'({floor_growth:.2f}×)', 'last ≤ 2× first', f'{growth:.2f}×', growth <= 2))
    per_line = med(tool, 'heap_per_line')
    rows.append(('memory per log line over 100,000 lines (heap; resident in parentheses)',
                 f'{per_line:.0f} B ({med(tool, "rss_per_line"):.0f} B)',
                 f'{med(floor, "heap_per_line"):.0f} B (bare document)', '≤ 1 KB', '', per_line <= 1024))

    # --- The heap across many deliveries against the simulator, and the same log lines alone (the
    # window keeps every line by design, so they are the floor). One process each, once: the figure
    # is a count of bytes, not a time. glibc's per-thread caches of freed blocks (tcache) count as in
    # use in mallinfo2 and differed by up to 175 KB between runs; both processes run without them, so
    # the heap is what the program holds.
    memory_deliveries = int(os.environ.get('BENCH_MEMORY_DELIVERIES', '1000'))
    print(f'heap across {memory_deliveries} deliveries ...', flush=True)
    memory_env = dict(env, GLIBC_TUNABLES='glibc.malloc.tcache_count=0')
    memory_exe = os.path.join(bench, 'bench_memory')
    tool = results(run([memory_exe, 'deliveries', str(memory_deliveries)], memory_env, 3600), 'memory')[0]
    alone = results(run([memory_exe, 'log', str(memory_deliveries)], memory_env, 600), 'memory')[0]
    slack = 256
    above = tool['heap_per_delivery'] - alone['heap_per_delivery']
    rows.append((f'heap growth per delivery over {memory_deliveries:,} one-command deliveries (their '
                 f'{tool["lines"] / memory_deliveries:.0f} log lines each alone as floor)',
                 f'{tool["heap_per_delivery"]:.0f} B', f'{alone["heap_per_delivery"]:.0f} B',
                 f'≤ floor + {slack} B', f'{above:+.0f} B', above <= slack))
    rows.append(('  · resident memory per delivery (info)', f'{tool["rss_per_delivery"]:.0f} B',
                 f'{alone["rss_per_delivery"]:.0f} B', '—', f'{tool["rss_per_delivery"] - alone["rss_per_delivery"]:+.0f} B',
                 None))

    print()
    print(f'machine: {machine()}')
    print(f"runs: start-up {10 * runs} each, others {runs} each; medians")
    print()
    print('| figure | tool | floor | goal | ratio / above | met |')
    print('|---|---|---|---|---|---|')
    for figure, tool, floor, goal, ratio, ok in rows:
        met = '—' if ok is None else ('yes' if ok else '**MISSED**')
        print(f'| {figure} | {tool} | {floor} | {goal} | {ratio} | {met} |')
    missed = [r[0] for r in rows if r[5] is False]
    if missed:
        print('\nmissed: ' + '; '.join(missed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
