#!/usr/bin/env python3
"""Times warm tool calls of `trov mcp`: one server, started once in REPO,
initialized, each tool called once to warm it, then RUNS calls of each timed
from the request's write to the answer's read. Prints the median, min and
max wall time per tool in milliseconds, and the mean CPU time a call cost the
server and the git processes it waited for (from /proc, in clock ticks, so
it needs many calls to be exact; the git process the server keeps for its
ref questions counts only once it ends, after the last call, so its share
shows in the wall time alone). On a loaded machine the CPU time is the
figure that says what a call costs; the wall time says what it waited.

    bench/mcp-bench.py TROV REPO [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys
import time


def main():
    trov, repo = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    proc = subprocess.Popen([trov, "mcp"], cwd=repo, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ids = iter(range(1, 1 << 30))
    tick = os.sysconf("SC_CLK_TCK")

    def cpu():
        # utime, stime, cutime, cstime: the server's and its reaped children's
        fields = open(f"/proc/{proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return sum(int(f) for f in fields[11:15]) / tick * 1000

    def call(method, params):
        msg = {"jsonrpc": "2.0", "id": next(ids), "method": method, "params": params}
        proc.stdin.write(json.dumps(msg) + "\n")
        proc.stdin.flush()
        reply = json.loads(proc.stdout.readline())
        if "error" in reply or reply["result"].get("isError"):
            sys.exit(f"{method} {params}: {reply}")
        return reply["result"]

    call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "bench", "version": "1"}})
    proc.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    # A file the history changed often, and a commit that has a session.
    listed = call("tools/call", {"name": "list_sessions", "arguments": {"limit": 1}})
    commit = listed["structuredContent"]["sessions"][0]["commit"]
    path = subprocess.run(["git", "-C", repo, "show", "--name-only", "--format=", commit],
                          capture_output=True, text=True, check=True).stdout.split()[0]
    calls = [
        ("search_sessions", {"query": "flaky", "limit": 10}),
        ("show_session", {"revision": commit}),
        ("list_sessions", {"limit": 20}),
        ("session_for_line", {"file": path, "line": 1}),
        ("coverage_stats", {}),
    ]
    print(f"{'tool':<18} {'median':>8} {'min':>8} {'max':>8} {'cpu':>8}  (ms, {runs} warm calls)")
    for name, args in calls:
        call("tools/call", {"name": name, "arguments": args})
        n = runs if name != "coverage_stats" else max(3, runs // 10)
        times = []
        before = cpu()
        for _ in range(n):
            start = time.perf_counter()
            call("tools/call", {"name": name, "arguments": args})
            times.append((time.perf_counter() - start) * 1000)
        spent = (cpu() - before) / n
        print(f"{name:<18} {statistics.median(times):8.2f} {min(times):8.2f} {max(times):8.2f}"
              f" {spent:8.2f}")
    proc.stdin.close()
    proc.wait()


if __name__ == "__main__":
    main()
