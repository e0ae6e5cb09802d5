"""A real Dask cluster on 127.0.0.1 for the tests: one dask-scheduler and
worker processes (one thread each, no nanny, no dashboard), started with
this interpreter so that the workers import the installed halvomide.

Every process leads its own process group, so that killing a worker also
ends the fit-serve processes it started, as losing its machine would."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

START_SECONDS = 30


class Cluster:
    def __init__(self, directory, workers=2):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.processes = {}
        self.address = None
        try:
            self._start_scheduler()
            for k in range(1, workers + 1):
                self.start_worker(f"w{k}")
            self.wait_for_workers(workers)
        except BaseException:
            self.close()
            raise

    def _spawn(self, name, args, env=None):
        log = open(self.directory / f"{name}.log", "wb")
        with log:
            self.processes[name] = subprocess.Popen(
                [sys.executable, "-m", *args], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                cwd=self.directory, start_new_session=True, env=env)

    def _start_scheduler(self):
        info = self.directory / "scheduler.json"
        self._spawn("scheduler", ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                  "--no-dashboard", "--scheduler-file", str(info)])
        self._until(lambda: info.exists() and info.stat().st_size > 0, "the scheduler's address file")
        self.address = self._read_json(info)["address"]

    def start_worker(self, name, env=None):
        """A worker named `name`, in the environment `env` (default: this one's)."""
        self._spawn(name, ["distributed.cli.dask_worker", self.address, "--host", "127.0.0.1", "--name", name,
                           "--nthreads", "1", "--nworkers", "1", "--no-nanny", "--no-dashboard",
                           "--local-directory", str(self.directory / name)], env)

    def worker_addresses(self):
        from distributed import Client
        with Client(self.address, timeout=START_SECONDS, set_as_default=False) as client:
            return {w["name"]: a for a, w in client.scheduler_info()["workers"].items()}

    def wait_for_workers(self, n):
        self._until(lambda: len(self.worker_addresses()) >= n, f"{n} workers")

    def kill(self, name):
        """SIGKILL to the process group of `name`: the process and its children."""
        p = self.processes.pop(name)
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()

    def children(self, name):
        """The live child processes of `name` (their command lines), from /proc."""
        found = []
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
                cmdline = (stat.parent / "cmdline").read_bytes().replace(b"\0", b" ").decode()
            except OSError:
                continue
            if int(fields[1]) == self.processes[name].pid and fields[0] != "Z":
                found.append(cmdline)
        return found

    def close(self):
        for name in list(self.processes):
            self.kill(name)

    def _until(self, ready, what):
        deadline = time.monotonic() + START_SECONDS
        while not ready():
            for name, p in self.processes.items():
                if p.poll() is not None:
                    raise RuntimeError(f"{name} ended (status {p.returncode}) while waiting for {what}: "
                                       f"see {self.directory / (name + '.log')}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {what} after {START_SECONDS} s")
            time.sleep(0.1)

    @staticmethod
    def _read_json(path):
        try:
            return json.loads(path.read_text())
        except ValueError:  # written but not flushed yet
            time.sleep(0.1)
            return json.loads(path.read_text())
