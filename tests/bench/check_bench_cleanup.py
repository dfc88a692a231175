#!/usr/bin/python3
"""The benchmark scripts and programs leave nothing behind.

Runs one benchmark (named on the command line) with tiny sizes and TMPDIR and its own
temporary-folder setting pointing to a fresh empty folder, once to its end and then interrupted
by SIGINT (sent to its process group, as Ctrl-C does), SIGTERM or SIGHUP (sent to it alone) at
a point where it has made things. After each run the folder must be empty again, and there must
be nothing new in /dev/shm, /tmp or /var/tmp by the names it uses, no user it added, no stale X
lock or socket, nothing in the scratch HOME it was given (the XDG_ variables unset, so they
point there) and no process of its left. Only what is left counts; no time is measured.

  check_bench_cleanup.py --build BUILD --source SOURCE
      upload|sftp|encrypt_vs_openssl|encrypt_cores|age|files|shred_overlap|programs|app|
      progress_bar

Exit status 0: every case passed; 1: a case failed; 77: a case could not run here (each named
with its reason), the others passed.
"""

import argparse
import glob
import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
PYTHON = "/usr/bin/python3"  # Debian's, with pyftpdlib
# Names the benchmarks give what they make in a shared temporary folder.
PREFIXES = ("varnock-upload-bench.", "varnock-jobbench-", "varnock-cores-", "varnock-appbench.",
            "varnock-listbench-", "varnock-windowjobs-", "varnock-bench-", "varnock-shred-overlap-",
            "varnock-rename-", "varnock-sizes-", "varnock-agebench-",
            "varnock-sftpbench-")
SHARED = ("/dev/shm", "/tmp", "/var/tmp")
MARK = "VARNOCK_BENCH_CLEANUP_RUN"


class Skip(Exception):
    pass


def shared_entries():
    found = set()
    for folder in SHARED:
        try:
            found.update(os.path.join(folder, n) for n in os.listdir(folder)
                         if n.startswith(PREFIXES))
        except OSError:
            pass
    return found


def x_locks():
    return set(glob.glob("/tmp/.X*-lock"))


def x_sockets():
    return set(glob.glob("/tmp/.X11-unix/X*"))


def lock_is_stale(path):
    try:
        with open(path, encoding="ascii") as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return False  # gone meanwhile, or being written
    return not os.path.exists("/proc/%d" % pid)


def socket_is_stale(path):
    """No server listens on it (a live one, if the run's, counts among its processes)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
        except ConnectionRefusedError:
            return os.path.exists(path)  # not one being removed just now
        except OSError:
            return False
    return False


def processes_of(run):
    """Processes the run started: its session, the mark in the environment, or its folder in
    the command line or as working folder (vsftpd's sessions, programs started with env -i)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        base = "/proc/" + entry
        try:
            with open(base + "/stat", "rb") as f:
                stat = f.read()
            fields = stat[stat.rindex(b")") + 2:].split()
            if fields[0] == b"Z":
                continue
            with open(base + "/cmdline", "rb") as f:
                cmdline = f.read()
            ours = int(fields[3]) == run.sid or run.tmp.encode() in cmdline
            if not ours:
                try:
                    with open(base + "/environ", "rb") as f:
                        ours = run.mark.encode() in f.read()
                    ours = ours or os.readlink(base + "/cwd").startswith(run.tmp)
                except OSError:
                    pass
            if ours:
                found.append((int(entry), cmdline.replace(b"\0", b" ").decode(errors="replace")))
        except (OSError, ValueError, IndexError):
            continue
    return found


def end_processes(pids):
    """SIGTERM first, so that an X server removes its lock and socket; then SIGKILL."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        for _ in range(40):
            if not any(os.path.exists("/proc/%d" % pid) for pid in pids):
                return
            time.sleep(0.05)


def listing(folder, limit=8):
    names = []
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            names.append(os.path.relpath(os.path.join(root, n), folder))
    shown = ", ".join(sorted(names)[:limit])
    return shown + (" and %d more" % (len(names) - limit) if len(names) > limit else "")


class Run:
    def __init__(self, scratch, name):
        safe = "".join(c if c.isalnum() or c in "._" else "-" for c in name)
        self.base = tempfile.mkdtemp(prefix=safe + ".", dir=scratch)
        self.tmp = os.path.join(self.base, "tmp")
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.tmp)
        os.mkdir(self.home)
        # vsftpd's user reaches its folder under here after dropping root.
        for path in (scratch, self.base, self.tmp):
            os.chmod(path, 0o755)
        self.mark = uuid.uuid4().hex
        self.sid = -1


def case(results, scratch, name, argv, env=None, ok_status=(0,), interrupt=None, wait=90,
         users=False, check_output=None):
    """Runs argv; interrupt is (signal, to_group, ready) with ready(tmp) telling when to send
    it. Appends (name, problems) to results."""
    run = Run(scratch, name)
    env_all = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env_all.update({"TMPDIR": run.tmp, "BENCH_TMP": run.tmp, "HOME": run.home, MARK: run.mark})
    env_all.update(env or {})
    argv = [a.replace("{tmp}", run.tmp) for a in argv]
    before = shared_entries()
    locks_before = x_locks()
    sockets_before = x_sockets()
    log = os.path.join(run.base, "output")
    problems = []
    with open(log, "wb") as out:
        proc = subprocess.Popen(argv, env=env_all, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
    run.sid = proc.pid
    status = None
    try:
        if interrupt:
            sig, to_group, ready = interrupt
            deadline = time.monotonic() + wait
            while proc.poll() is None and not ready(run.tmp):
                if time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            if proc.poll() is not None:
                problems.append("ended (status %d) before the point to interrupt it" %
                                proc.returncode)
            elif not ready(run.tmp):
                problems.append("did not reach the point to interrupt it in %d s" % wait)
            else:
                # Bash drops a SIGINT that comes while it starts a command which then ends
                # well ("wait and cooperative exit"); a user presses Ctrl-C again.
                for _ in range(3):
                    (os.killpg if to_group else os.kill)(proc.pid, sig)
                    try:
                        proc.wait(timeout=5)
                        break
                    except subprocess.TimeoutExpired:
                        pass
                # Ended by the signal, as a rule; but bash 5.2 was once seen, on a loaded
                # machine, to fail parsing the trap ("unexpected EOF while looking for matching
                # `)'", status 2), its EXIT trap cleaning up all the same. What is left counts.
                ok_status = None
        status = proc.wait(timeout=wait)
    except subprocess.TimeoutExpired:
        tree = subprocess.run(["ps", "-s", str(proc.pid), "-o", "pid,ppid,stat,wchan:24,args"],
                              capture_output=True, text=True).stdout
        problems.append("still running after %d s:\n%s" % (wait, tree))
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
    with open(log, "rb") as f:
        output = f.read().decode(errors="replace")
    if status is not None and ok_status is None and status == 0:
        problems.append("ended well after the signal, as if it had not come")
    elif status is not None and ok_status is not None and status not in ok_status:
        problems.append("status %d, not %s" % (status, " or ".join(map(str, ok_status))))
    elif status is not None and check_output and not interrupt:
        problems += check_output(output)

    # Processes take a moment to be reaped by init once their parent is gone.
    left = processes_of(run)
    for _ in range(50):
        if not left:
            break
        time.sleep(0.05)
        left = processes_of(run)
    if left:
        problems.append("processes left: " + "; ".join("%d %s" % p for p in left))
        end_processes([pid for pid, _ in left])
    if os.listdir(run.tmp):
        problems.append("left in its temporary folder: " + listing(run.tmp))
    if os.listdir(run.home):
        problems.append("left in its HOME: " + listing(run.home))
    for path in sorted(shared_entries() - before):
        problems.append("left in %s: %s" % (os.path.dirname(path), os.path.basename(path)))
        shutil.rmtree(path, ignore_errors=True)
    for path in sorted(x_locks() - locks_before):
        if lock_is_stale(path):
            problems.append("stale X lock left: " + path)
    for path in sorted(x_sockets() - sockets_before):
        if socket_is_stale(path):
            problems.append("stale X socket left: " + path)
    if users:
        # upload_vs_curl.sh names its user after its process id.
        user = "varnockbench%d" % proc.pid
        try:
            pwd.getpwnam(user)
            problems.append("user left: " + user)
            subprocess.run(["userdel", user], check=False)
        except KeyError:
            pass
        try:
            grp.getgrnam(user)
            problems.append("group left: " + user)
            subprocess.run(["groupdel", user], check=False)
        except KeyError:
            pass
    if problems:
        tail = "\n".join("    | " + line for line in output.splitlines()[-15:])
        problems.append("its output ended with:\n" + tail)
    else:
        shutil.rmtree(run.base, ignore_errors=True)
    results.append((name, problems))


def exists(pattern):
    return lambda tmp: bool(glob.glob(os.path.join(tmp, pattern)))


def running(comm):
    """Ready once a process named comm runs whose command line or environment names the run's
    folder (programs started with env -i keep only what they are given)."""
    def ready(tmp):
        for entry in glob.glob("/proc/[0-9]*/comm"):
            try:
                with open(entry, encoding="utf-8") as f:
                    if f.read().strip() != comm:
                        continue
                with open(entry[:-4] + "cmdline", "rb") as f:
                    if tmp.encode() in f.read():
                        return True
                with open(entry[:-4] + "environ", "rb") as f:
                    if tmp.encode() in f.read():
                        return True
            except OSError:
                continue
        return False
    return ready


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)


def printed(text):
    return lambda output: [] if text in output else ["did not print %r" % text]


# --- the benchmarks ----------------------------------------------------------------------------

def upload(a, results, scratch, skipped):
    need("curl", "openssl")
    if subprocess.run([PYTHON, "-c", "import pyftpdlib"], capture_output=True).returncode:
        raise Skip("pyftpdlib is missing for %s" % PYTHON)
    script = ["bash", os.path.join(a.source, "bench/upload/upload_vs_curl.sh"), a.build]
    modes = "active passive"
    if os.geteuid() == 0 and os.access("/usr/sbin/vsftpd", os.X_OK) and shutil.which("useradd"):
        modes = "vsftpd tls active passive"
    else:
        skipped.append(("upload: the vsftpd and tls modes",
                        "they need root, useradd and /usr/sbin/vsftpd"))
    # Below 4 MiB curl's TLS upload to vsftpd fails now and then (426).
    tiny = {"BIG_MIB": "4", "SMALL_FILES": "3", "MODES": modes}
    users = "vsftpd" in modes
    case(results, scratch, "upload_vs_curl.sh", script + ["1"], tiny, users=users,
         check_output=printed("Upload to local servers"))
    # Once an upload has begun the servers run (and the user exists); many runs keep it busy.
    begun = exists("varnock-upload-bench.*/*root/*-*")
    case(results, scratch, "upload_vs_curl.sh, Ctrl-C", script + ["1000"], tiny, users=users,
         interrupt=(signal.SIGINT, True, begun))
    case(results, scratch, "upload_vs_curl.sh, SIGTERM", script + ["1000"], tiny, users=users,
         interrupt=(signal.SIGTERM, False, begun))


def encrypt_vs_openssl(a, results, scratch, skipped):
    need("openssl", "shred", "bc")
    script = ["bash", os.path.join(a.source, "bench/crypto/encrypt_job_vs_openssl.sh"), a.build]
    case(results, scratch, "encrypt_job_vs_openssl.sh", script,
         {"BIG_MIB": "1", "SMALL_FILES": "10"},
         check_output=printed("Encrypt job, 10 files of 1 KiB:"))
    # In the loop of openssl and shred over the small files.
    case(results, scratch, "encrypt_job_vs_openssl.sh, SIGTERM", script,
         {"BIG_MIB": "1", "SMALL_FILES": "500"},
         interrupt=(signal.SIGTERM, False, exists("varnock-jobbench-*/a/*.!!!")))


def encrypt_cores(a, results, scratch, skipped):
    need("openssl", "shred", "bc", "taskset")
    script = ["bash", os.path.join(a.source, "bench/crypto/encrypt_job_cores.sh"), a.build]
    case(results, scratch, "encrypt_job_cores.sh", script + ["1"], {"BIG_MIB": "1"},
         check_output=printed("whole job (varnock-cli)"))
    case(results, scratch, "encrypt_job_cores.sh, Ctrl-C", script + ["1000"], {"BIG_MIB": "1"},
         interrupt=(signal.SIGINT, True, exists("varnock-cores-*/big.src")))


def progress_bar(a, results, scratch, skipped):
    need("script", "bc")
    script = ["bash", os.path.join(a.source, "bench/cli/progress_bar_cost.sh"), a.build]
    tiny = {"BIG_MIB": "1", "SHRED_MIB": "1"}
    case(results, scratch, "progress_bar_cost.sh", script + ["1"], tiny,
         check_output=printed("Progress bar cost, all rounds:"))
    case(results, scratch, "progress_bar_cost.sh, Ctrl-C", script + ["1000"], tiny,
         interrupt=(signal.SIGINT, True, exists("varnock-barcost-*/big.src")))


def age(a, results, scratch, skipped):
    need("age", "age-keygen", "shred", "taskset", "bc")
    cli = os.path.join(a.build, "bin/varnock-cli")
    help_text = subprocess.run([cli, "crypt", "--help"], capture_output=True, text=True).stdout
    if "--format" not in help_text:
        raise Skip("varnock-cli has no age format yet")
    script = ["bash", os.path.join(a.source, "bench/age/age_vs_varnock.sh"), a.build]
    case(results, scratch, "age_vs_varnock.sh", script + ["1", "1"],
         check_output=printed("encrypt + shred"))
    # Once the file and the key are made, many rounds keep it busy.
    begun = exists("varnock-agebench-*/ref.age")
    case(results, scratch, "age_vs_varnock.sh, Ctrl-C", script + ["1", "1000"],
         interrupt=(signal.SIGINT, True, begun))
    case(results, scratch, "age_vs_varnock.sh, SIGHUP", script + ["1", "1000"],
         interrupt=(signal.SIGHUP, False, begun))


def sftp(a, results, scratch, skipped):
    need("sftp", "ssh-keygen", "bc")
    if os.geteuid() != 0 or not os.access("/usr/sbin/sshd", os.X_OK):
        raise Skip("sshd needs root and /usr/sbin/sshd")
    script = ["bash", os.path.join(a.source, "bench/upload/sftp_vs_openssh.sh"), a.build]
    tiny = {"BIG_MIB": "1", "SMALL_FILES": "3"}
    case(results, scratch, "sftp_vs_openssh.sh", script + ["1"], tiny,
         check_output=printed("varnock/sftp"))
    # Once the files are made the server runs; many turns keep it busy.
    begun = exists("varnock-sftpbench-*/small/f3")
    case(results, scratch, "sftp_vs_openssh.sh, Ctrl-C", script + ["1000"], tiny,
         interrupt=(signal.SIGINT, True, begun))
    case(results, scratch, "sftp_vs_openssh.sh, SIGTERM", script + ["1000"], tiny,
         interrupt=(signal.SIGTERM, False, begun))


def files(a, results, scratch, skipped):
    need("find", "shred")
    script = [PYTHON, os.path.join(a.source, "bench/files/bench_files.py"),
              "--cli", os.path.join(a.build, "bin/varnock-cli"), "--tiny"]
    # Status 1 says a target was missed, which tiny sizes may well do; only finishing counts.
    case(results, scratch, "bench_files.py", script, ok_status=(0, 1),
         check_output=printed("For the README's performance section:"))
    tree = exists("varnock-bench-*/tree")
    case(results, scratch, "bench_files.py, Ctrl-C", script + ["--runs", "100000"],
         interrupt=(signal.SIGINT, True, tree))
    case(results, scratch, "bench_files.py, SIGTERM", script + ["--runs", "100000"],
         interrupt=(signal.SIGTERM, False, tree))


def shred_overlap(a, results, scratch, skipped):
    script = [PYTHON, os.path.join(a.source, "bench/files/shred_overlap.py"), "--files", "10"]
    case(results, scratch, "shred_overlap.py", script + ["--rounds", "1"],
         check_output=printed("8 in flight"))
    begun = exists("varnock-shred-overlap-*/r*")
    case(results, scratch, "shred_overlap.py, Ctrl-C", script + ["--rounds", "100000"],
         interrupt=(signal.SIGINT, True, begun))
    case(results, scratch, "shred_overlap.py, SIGHUP", script + ["--rounds", "100000"],
         interrupt=(signal.SIGHUP, False, begun))


def programs(a, results, scratch, skipped):
    rename = [os.path.join(a.build, "bin/bench_rename_journal"), "--dir", "{tmp}"]
    case(results, scratch, "bench_rename_journal", rename + ["--files", "10", "--runs", "1"],
         check_output=printed("rename of 10 files"))
    case(results, scratch, "bench_rename_journal, SIGTERM",
         rename + ["--files", "100", "--runs", "1000000"],
         interrupt=(signal.SIGTERM, False, exists("varnock-rename-*/files")))
    # Its normal run encrypts 700 MiB whatever is asked; only the interrupt is tried.
    sizes = [os.path.join(a.build, "bin/bench_encrypt_job"), "sizes", "blowfish", "{tmp}", "1000"]
    case(results, scratch, "bench_encrypt_job sizes, Ctrl-C", sizes,
         interrupt=(signal.SIGINT, True, exists("varnock-sizes-*/bench-target")))


def app(a, results, scratch, skipped):
    need("Xvfb")
    if not os.access(os.path.join(a.build, "bin/bench_window_startup"), os.X_OK):
        raise Skip("bench_window_startup is not built (libxcb was not found)")
    script = ["bash", os.path.join(a.source, "bench/app/run.sh"), a.build]
    tiny = {"LIST_FILES": "20", "LIST_FOLDERS": "4", "WARMUP": "0", "SHRED_MIB": "1",
            "ENCRYPT_MIB": "1", "JOB_RUNS": "1"}
    case(results, scratch, "run.sh", script + ["1"], tiny,
         check_output=printed("Twofish encrypt, best of 1 runs"))
    # While the list's tree is made.
    case(results, scratch, "run.sh, Ctrl-C in the file list", script + ["1"],
         dict(tiny, LIST_FILES="300000", LIST_FOLDERS="100"),
         interrupt=(signal.SIGINT, True, exists("varnock-appbench.*/varnock-listbench-*/*")))
    # While the start-ups are timed under Xvfb.
    case(results, scratch, "run.sh, SIGTERM in the start-ups", script + ["1000"], tiny,
         interrupt=(signal.SIGTERM, False, running("bench_window_st")))
    # While varnock-cli runs under the window's benchmark.
    case(results, scratch, "run.sh, SIGHUP in the long jobs", script + ["1"],
         dict(tiny, SHRED_MIB="64", JOB_RUNS="1000"),
         interrupt=(signal.SIGHUP, False, running("varnock-cli")))


BENCHMARKS = {f.__name__: f for f in (upload, sftp, encrypt_vs_openssl, encrypt_cores, age, files,
                                      shred_overlap, programs, app, progress_bar)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("benchmark", choices=sorted(BENCHMARKS))
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    results, skipped = [], []
    scratch = tempfile.mkdtemp(prefix="bench-cleanup-")
    try:
        BENCHMARKS[a.benchmark](a, results, scratch, skipped)
    except Skip as e:
        skipped.append((a.benchmark, str(e)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    failed = 0
    for name, problems in results:
        if problems:
            failed += 1
            print("FAIL %s:\n  %s" % (name, "\n  ".join(problems)))
        else:
            print("ok   %s" % name)
    for name, reason in skipped:
        print("SKIPPED %s: %s" % (name, reason))
    return 1 if failed else SKIP if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
