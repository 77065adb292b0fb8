#!/usr/bin/python3
"""The README's recipes for more than one machine, run for real on this one.

    engine_test.py slurm|dask SOURCE-FOLDER BUILD-FOLDER

slurm: a munged, slurmctld and slurmd of the test's own (key, socket, state,
ports and pid files in its scratch folder), an array of 4 tasks by the
README's shards.sh.  dask: the README's command, a LocalCluster of 4 worker
processes.  Each converts a list of a few hundred slices under three
windows, twice: once straight through, once with one share killed in the
middle of its run and run again by the recipe.  Each time the images must
be byte for byte those of one denwin-series run over the list, the merged
-s lines that run's, and the recipe's status 0.  Each daemon is ended by
the process id in its pid file.

Ends with status 77 (a skip, with the reason) when the engine cannot be
started here: not root, a package missing, a daemon that does not come
up; with DENWIN_TEST_NO_SKIP set, as in CI, that is a failure instead.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SLICES = 240
SHARDS = 4
SKIPPED = 77


def skip(reason):
    if os.environ.get("DENWIN_TEST_NO_SKIP"):
        print(f"FAILED: the test cannot run here, and skipping is off: {reason}")
        sys.exit(1)
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def recipes(readme):
    """The README's blocks marked <!-- recipe: NAME -->, without their indent."""
    found = {}
    lines = open(readme, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        marked = re.fullmatch(r"<!-- recipe: (\S+) -->", line)
        if not marked:
            continue
        block = []
        for text in lines[i + 1:]:
            if not text.startswith("    "):
                break
            block.append(text[4:])
        found[marked.group(1)] = "\n".join(block) + "\n"
    return found


def slice_bytes(i):
    """Slice i: a 512-byte header, then a ramp over the densities of every
    window, and a band that differs from slice to slice."""
    ramp = bytearray(512)
    for r in range(256):
        row = ((r * 23 + i * 7) % 3000 - 1200).to_bytes(2, "little", signed=True)
        ramp += row * 128 + ((-1024 + 9 * i) % 4000 - 1000).to_bytes(2, "little", signed=True) * 128
    return bytes(ramp)


def snapshot(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


class Series:
    """A folder with in/ and slices.list, the slices hard links to one
    copy, so that several folders hold the same series."""

    def __init__(self, scratch, name, source, fifo_at=None):
        self.path = os.path.join(scratch, name)
        os.makedirs(os.path.join(self.path, "in"))
        self.names = []
        for i in range(SLICES):
            name = f"in/s{i:03d}.raw"
            self.names.append(name)
            target = os.path.join(self.path, name)
            if i == fifo_at:
                os.mkfifo(target)
            else:
                os.link(os.path.join(source, name), target)
        with open(os.path.join(self.path, "slices.list"), "w", encoding="utf-8") as listing:
            listing.write("\n".join(self.names) + "\n")


def make_slices(scratch):
    source = os.path.join(scratch, "slices")
    os.makedirs(os.path.join(source, "in"))
    for i in range(SLICES):
        with open(os.path.join(source, f"in/s{i:03d}.raw"), "wb") as out:
            out.write(slice_bytes(i))
    return source


def one_run(series, program, options):
    os.mkdir(os.path.join(series.path, "one"))
    run = subprocess.run([program, "-s", "--files-from=slices.list", "-o", "one", *options],
                         cwd=series.path, capture_output=True, check=False)
    assert run.returncode == 0, run.stderr
    return snapshot(os.path.join(series.path, "one")), run.stdout


def straight_through(scratch, build):
    """The slices, and the series "straight" of them converted by one run of
    the built program under the windows the recipes give: the slices'
    folder, the series, and its images and -s lines, which the shards of
    every engine must match."""
    slices = make_slices(scratch)
    series = Series(scratch, "straight", slices)
    windows = ["--window=brain-soft", "--window=lung", "--window=bone"]
    return slices, series, one_run(series, os.path.join(build, "denwin-series"), windows)


def await_reader(fifo, seconds=60):
    """Waits until a reader has opened the FIFO (or waits in its open),
    and holds it open for writing without writing: the reader then waits
    in its read.  The descriptor, to be closed by the caller."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            time.sleep(0.02)
    raise AssertionError(f"nobody opened {fifo}")


def check(series, reference, stats_path, what):
    images = snapshot(os.path.join(series.path, "images"))
    assert images.keys() == reference[0].keys(), (
        f"{what}: the images' names differ from one run's: "
        f"{sorted(set(images) ^ set(reference[0]))[:10]}")
    differ = [name for name in images if images[name] != reference[0][name]]
    assert not differ, f"{what}: images differ from one run's: {differ[:10]}"
    stats = open(stats_path, "rb").read()
    assert stats == reference[1], f"{what}: the merged -s lines differ:\n{stats[:400]!r}"
    print(f"{what}: {len(images)} images byte for byte those of one run, and its -s lines")


def sh(command, folder, env, **kwargs):
    return subprocess.run(["/bin/sh", "-c", command], cwd=folder, env=env, check=False, **kwargs)


# Slurm ------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pid_in(path):
    try:
        return int(open(path, encoding="ascii").read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def end_daemon(pid_file):
    """Ends the daemon whose pid the file holds, and waits until it has."""
    pid = pid_in(pid_file)
    if pid is None:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 20
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if alive(pid):
        os.kill(pid, signal.SIGKILL)


class SlurmCluster:
    def __init__(self, scratch):
        self.dir = os.path.join(scratch, "slurm")
        d = self.dir
        for sub in ("munge", "state", "spool", "log"):
            os.makedirs(os.path.join(d, sub))
        os.chmod(os.path.join(d, "munge"), 0o700)
        self.pid_files = [os.path.join(d, "slurmd.pid"), os.path.join(d, "slurmctld.pid"),
                          os.path.join(d, "munge/pid")]
        self.conf = os.path.join(d, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def start(self):
        d = self.dir
        key = os.path.join(d, "munge/key")
        subprocess.run(["mungekey", "--create", f"--keyfile={key}"], check=True,
                       capture_output=True)
        os.chmod(key, 0o400)
        socket_path = os.path.join(d, "munge/socket")
        subprocess.run(["munged", "--force", f"--key-file={key}", f"--socket={socket_path}",
                        f"--pid-file={d}/munge/pid", f"--log-file={d}/log/munged.log",
                        f"--seed-file={d}/munge/seed"], check=True, capture_output=True)
        host = socket.gethostname().split(".")[0]
        # The node has the 4 CPUs that the 4 tasks run on at once, whatever
        # the machine has (config_overrides: on 2 cores too).
        with open(self.conf, "w", encoding="ascii") as conf:
            conf.write(f"""ClusterName=denwintest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={socket_path}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
KillWait=5
SlurmdParameters=config_overrides
NodeName=denwintest NodeAddr=127.0.0.1 CPUs={SHARDS} State=UNKNOWN
PartitionName=test Nodes=denwintest Default=YES MaxTime=INFINITE State=UP
""")
        subprocess.run(["slurmctld", "-c", "-f", self.conf], check=True, env=self.env,
                       capture_output=True)
        subprocess.run(["slurmd", "-N", "denwintest", "-f", self.conf], check=True,
                       env=self.env, capture_output=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            state = subprocess.run(["sinfo", "-h", "-o", "%T"], env=self.env,
                                   capture_output=True, text=True, check=False)
            if state.returncode == 0 and state.stdout.strip() == "idle":
                return True
            time.sleep(0.2)
        return False

    def logs(self):
        folder = os.path.join(self.dir, "log")
        for name in sorted(os.listdir(folder)):
            print(f"--- {name}")
            print("".join(open(os.path.join(folder, name), errors="replace").readlines()[-30:]))

    def stop(self):
        for pid_file in self.pid_files:
            end_daemon(pid_file)


def denwin_processes(folder, shard):
    """The pids of denwin-series runs of share `shard` in `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            args = open(f"/proc/{entry}/cmdline", "rb").read().split(b"\0")
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if (args and os.path.basename(args[0]) == b"denwin-series" and cwd == folder
                and f"--shard={shard}/{SHARDS}".encode() in args):
            found.append(int(entry))
    return found


def test_slurm(source, build, scratch):
    if os.geteuid() != 0:
        skip("the Slurm daemons run as root here, and the test is not root")
    missing = [c for c in ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scancel",
                           "sinfo") if shutil.which(c) is None]
    if missing:
        skip(f"missing {' '.join(missing)} (Debian's slurm-wlm and munge)")
    steps = recipes(os.path.join(source, "README.md"))
    cluster = SlurmCluster(scratch)
    try:
        try:
            up = cluster.start()
        except subprocess.CalledProcessError as failure:
            cluster.logs()
            skip(f"{failure.cmd[0]} did not start: {failure.stderr!r}")
        if not up:
            cluster.logs()
            skip("slurmd's node did not come up idle within a minute")
        env = dict(cluster.env, PATH=build + os.pathsep + os.environ["PATH"])
        # Straight through.
        slices, series, reference = straight_through(scratch, build)
        open(os.path.join(series.path, "shards.sh"), "w").write(steps["shards.sh"])
        start = time.monotonic()
        submitted = sh(steps["slurm-submit"], series.path, env, capture_output=True)
        wall = time.monotonic() - start
        assert submitted.returncode == 0, submitted
        rerun = sh(steps["slurm-rerun"], series.path, env, capture_output=True)
        assert rerun.returncode == 0, rerun
        assert b"Submitted" not in rerun.stdout, "no task failed, none is run again"
        check(series, reference, os.path.join(series.path, "series.stats"), "Slurm")
        print(f"Slurm: the array of {SHARDS} tasks took {wall:.2f} s")
        # A task run again with UPDATE skips every slice of its share, whose
        # images are newer, and leaves them as they are.
        inodes = {name: os.stat(os.path.join(series.path, "images", name)).st_ino
                  for name in reference[0]}
        again = sh("sbatch --wait --array=3 --export=ALL,SHARDS=4,UPDATE=1 shards.sh",
                   series.path, env, capture_output=True)
        assert again.returncode == 0, again
        log = open(os.path.join(series.path, "shard-3.log"), encoding="utf-8").read()
        share = len(range(3 - 1, SLICES, SHARDS))
        assert f"--update: {share} of {share} files skipped" in log, log
        assert inodes == {name: os.stat(os.path.join(series.path, "images", name)).st_ino
                          for name in reference[0]}, "no image written again"

        # Share 2 killed in the middle of its run, waiting on a slice that is
        # a FIFO, which then becomes the slice; the recipe runs it again.
        fifo_at = 2 - 1 + SHARDS * 30
        killed = Series(scratch, "killed", slices, fifo_at=fifo_at)
        open(os.path.join(killed.path, "shards.sh"), "w").write(steps["shards.sh"])
        submit = subprocess.Popen(["/bin/sh", "-c", steps["slurm-submit"]], cwd=killed.path,
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        job = re.match(rb"Submitted batch job (\d+)", submit.stdout.readline()).group(1).decode()
        fifo = os.path.join(killed.path, killed.names[fifo_at])
        writer = await_reader(fifo)
        in_folder = len(os.listdir(os.path.join(killed.path, "images")))
        os.link(os.path.join(slices, killed.names[fifo_at]), fifo + ".new")
        os.rename(fifo + ".new", fifo)
        subprocess.run(["scancel", f"{job}_2"], env=env, check=True)
        submit.communicate()
        os.close(writer)
        assert submit.returncode != 0, "sbatch --wait says that a task failed"
        assert not os.path.exists(os.path.join(killed.path, "status.2"))
        print(f"Slurm: task 2 cancelled waiting on slice {fifo_at // SHARDS + 1} of its share, "
              f"{in_folder} files in the images' folder then")
        rerun = sh(steps["slurm-rerun"], killed.path, env, capture_output=True)
        assert rerun.returncode == 0, rerun
        assert rerun.stdout.count(b"Submitted") == 1, rerun.stdout
        check(killed, reference, os.path.join(killed.path, "series.stats"),
              "Slurm, task 2 killed and run again")
    except AssertionError:
        cluster.logs()
        raise
    finally:
        cluster.stop()


# Dask -------------------------------------------------------------------

def test_dask(source, build, scratch):
    probe = subprocess.run(["/usr/bin/python3", "-c", "import distributed"], capture_output=True,
                           check=False)
    if probe.returncode != 0:
        skip("Debian's /usr/bin/python3 cannot import distributed (python3-distributed)")
    steps = recipes(os.path.join(source, "README.md"))
    env = dict(os.environ, DENWIN=source, PATH=build + os.pathsep + os.environ["PATH"])
    slices, series, reference = straight_through(scratch, build)
    start = time.monotonic()
    run = sh(steps["dask-run"], series.path, env, capture_output=True)
    wall = time.monotonic() - start
    assert run.returncode == 0, run
    check(series, reference, os.path.join(series.path, "series.stats"), "Dask")
    print(f"Dask: {SHARDS} tasks on a LocalCluster of 4 workers took {wall:.2f} s")

    fifo_at = 2 - 1 + SHARDS * 30
    killed = Series(scratch, "killed", slices, fifo_at=fifo_at)
    running = subprocess.Popen(["/bin/sh", "-c", steps["dask-run"]], cwd=killed.path, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fifo = os.path.join(killed.path, killed.names[fifo_at])
    writer = await_reader(fifo)
    os.link(os.path.join(slices, killed.names[fifo_at]), fifo + ".new")
    os.rename(fifo + ".new", fifo)
    pids = denwin_processes(killed.path, 2)
    assert len(pids) == 1, f"one run of share 2, not {pids}"
    os.kill(pids[0], signal.SIGTERM)
    out, err = running.communicate()
    os.close(writer)
    assert running.returncode == 0, err
    assert b"shard 2/4: status -15" in err, f"the first run of share 2 was killed: {err}"
    assert b"dask_shards.py:" not in err, f"and its second run converted: {err}"
    check(killed, reference, os.path.join(killed.path, "series.stats"),
          "Dask, share 2 killed and run again")


def main():
    engine, source, build = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix=f"denwin-{engine}-")
    try:
        {"slurm": test_slurm, "dask": test_dask}[engine](os.path.abspath(source),
                                                        os.path.abspath(build), scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("passed")


if __name__ == "__main__":
    main()
