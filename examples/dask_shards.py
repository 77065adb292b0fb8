#!/usr/bin/python3
"""Converts a series as N shards, one Dask task each.

    python3 dask_shards.py --shards N (--workers W | --scheduler ADDRESS)
                           [--program PATH] -- DENWIN-SERIES-OPTIONS...

Each task runs denwin-series --shard=K/N -s with the options given, in this
folder, which must be the same path on every worker (shared storage), and
returns its status and its -s lines.  A task whose run fails (a status but
0, or a run killed) is run again, up to twice: each image is replaced whole,
so a share can always be converted again.  Once every share has converted,
their -s lines are merged into those of one run over the whole list and
printed.  --workers starts a cluster of W worker processes on this machine;
--scheduler joins a running one.  Ends with status 0 when every share
converted, 1 when one still failed (its messages and status are printed),
2 for a usage error.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import distributed


class ShardFailed(Exception):
    """A share's run that did not end with status 0."""


def run_shard(program, shard, shards, folder, options):
    """One share: its status and -s lines; raises when it failed, so that
    Dask runs it again."""
    command = [program, f"--shard={shard}/{shards}", "-s", *options]
    run = subprocess.run(command, cwd=folder, capture_output=True, check=False)
    if run.returncode != 0:
        raise ShardFailed(
            f"shard {shard}/{shards}: status {run.returncode}: "
            + run.stderr.decode(errors="replace").strip())
    return run.returncode, run.stdout, run.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shards", type=int, required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--workers", type=int)
    where.add_argument("--scheduler")
    parser.add_argument("--program", default="denwin-series")
    parser.add_argument("options", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    options = args.options[1:] if args.options[:1] == ["--"] else args.options
    if args.shards < 1 or (args.workers is not None and args.workers < 1):
        parser.error("--shards and --workers take a number from 1 up")

    if args.workers is not None:
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                           processes=True, dashboard_address=None)
        client = distributed.Client(cluster)
    else:
        cluster = None
        client = distributed.Client(args.scheduler)
    try:
        folder = os.getcwd()
        futures = [client.submit(run_shard, args.program, k, args.shards, folder, options,
                                 key=f"shard-{k}-of-{args.shards}", retries=2, pure=False)
                   for k in range(1, args.shards + 1)]
        results = []
        failed = False
        for future in futures:
            try:
                results.append(future.result())
            except ShardFailed as failure:
                print(f"dask_shards.py: {failure}", file=sys.stderr)
                failed = True
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for _, _, messages in results:
        sys.stderr.buffer.write(messages)
    if failed:
        return 1
    # The shards' -s lines, merged as denwin-series merges them.
    with tempfile.TemporaryDirectory() as scratch:
        names = []
        for k, (_, lines, _) in enumerate(results, 1):
            names.append(os.path.join(scratch, f"stats.{k}"))
            with open(names[-1], "wb") as stats:
                stats.write(lines)
        sys.stdout.flush()
        return subprocess.run([args.program, "--merge-stats", *names], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
