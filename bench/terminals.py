#!/usr/bin/env python3
# zelto beside the terminals a user would pick instead (xterm, kitty, alacritty), each started the
# same way on one Xvfb display and driven as a user would (keys through XTEST, the screen read
# back): launch to a usable prompt (a typed command runs), window shown to prompt painted, `cat` of
# 64 MiB of base64 text, memory of one window with one shell and with ten, CPU at an idle prompt
# and while a command runs, and keystroke to pixels. Prints each figure and zelto's ratio to the
# others, all measured in this one run; a row that fails says why and the others still run.
#
#   python3 bench/terminals.py BUILD_DIR
#   TERMINALS (default "zelto xterm kitty alacritty"; "zelto@DIR" adds the zelto built in DIR, an
#   earlier build say, as a column of its own), TERMINALS_RUNS (launches, default 5),
#   TERMINALS_CAT_MB (default 64), TERMINALS_CAT_RUNS (default 3), TERMINALS_IDLE_S (seconds of
#   each CPU reading, default 10), TERMINALS_KEYS (keystrokes timed, default 30) tune it;
#   TERMINALS_KEEP=1 keeps the scratch folder; TERMINALS_ZELTO_SETTINGS adds lines (split at ";")
#   to zelto's settings file, e.g. "terminal.webgl = false".
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xprobe  # noqa: E402

MAGENTA = (255, 0, 255)
# The first prompt of every shell prints a magenta block: the screen shows the prompt once it does.
BASHRC = r"""
PROMPT_COMMAND='[ -n "$ZB_SHOWN" ] || { ZB_SHOWN=1; printf "\e[48;2;255;0;255m%s\e[0m\n" "    zelto-bench ready    "; }'
PS1='$ '
HISTFILE=/dev/null
"""
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def env_int(name: str, fallback: int) -> int:
    text = os.environ.get(name, "")
    if not text:
        return fallback
    n = int(text)
    if n <= 0:
        raise SystemExit(f"{name} must be above 0")
    return n


RUNS = env_int("TERMINALS_RUNS", 5)
CAT_MB = env_int("TERMINALS_CAT_MB", 64)
CAT_RUNS = env_int("TERMINALS_CAT_RUNS", 3)
IDLE_S = env_int("TERMINALS_IDLE_S", 10)
KEYS = env_int("TERMINALS_KEYS", 30)
WIDTH, HEIGHT = 1000, 700


class RowFailed(Exception):
    pass


def is_zelto(name: str) -> bool:
    return name == "zelto" or name.startswith("zelto@")


def slug(name: str) -> str:
    """The terminal's name as it may appear in a typed path: lower-case letters, digits and "-"."""
    return "".join(c if c.isalnum() and c.isascii() else "-" for c in name.lower())


def label(name: str) -> str:
    """The column of a terminal: an added zelto by the last part of its folder."""
    return f"zelto@{os.path.basename(name.split('@', 1)[1].rstrip('/'))}" if "@" in name else name


def zelto_build(name: str, build: str) -> str:
    return os.path.abspath(name.split("@", 1)[1]) if "@" in name else build


def log(text: str) -> None:
    if os.environ.get("TERMINALS_VERBOSE") == "1":
        print(f"terminals: {text}", file=sys.stderr, flush=True)


def on_signal(signum, frame):
    # The finally blocks end what this run started.
    raise SystemExit(128 + signum)


# ---------------------------------------------------------------------------------------------
# Processes


def children_of() -> dict[int, list[int]]:
    kids: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid: int) -> list[int]:
    kids = children_of()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def comm(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_ticks(pids: list[int]) -> int:
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total


def memory_kib(pids: list[int]) -> tuple[int, int]:
    """RSS and PSS of the processes together, in KiB."""
    rss = pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    return rss, pss


def process_kind(pid: int) -> str:
    """What a process of a terminal is, for the split of its memory."""
    name = comm(pid)
    if name == "zelto":
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            args = []
        return "watchdog" if b"__session-watchdog" in args else "window"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "bash": "shells"}.get(name, name)


def pss_by_kind(pids: list[int]) -> dict[str, int]:
    """PSS in KiB of each kind of process."""
    split: dict[str, int] = {}
    for p in pids:
        _, pss = memory_kib([p])
        kind = process_kind(p)
        split[kind] = split.get(kind, 0) + pss
    return split


def shells(pid: int) -> int:
    return sum(1 for p in tree(pid) if comm(p) == "bash")


# ---------------------------------------------------------------------------------------------
# The terminals


class Terminal:
    """One started terminal: its processes, its window and the files it is driven through."""

    def __init__(self, name: str, build: str, home: str, display: "xprobe.Display", env: dict, blink=True,
                 settings: str = os.environ.get("TERMINALS_ZELTO_SETTINGS", "").replace(";", "\n")):
        self.name, self.home, self.display = name, home, display
        self.started = time.monotonic()
        run = tempfile.mkdtemp(prefix="run-", dir=home)
        os.chmod(run, 0o700)
        e = dict(env, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                 XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                 SHELL="/bin/bash", TERM="xterm-256color")
        if is_zelto(name):
            cmd = [os.path.join(zelto_build(name, build), "zelto"), "run"]
            e.setdefault("ZELTO_LOG_LEVEL", "warn")
            with open(os.path.join(home, ".zelto", "zelto.config"), "w") as f:
                f.write("# the comparison benchmark's settings: bash, as in the other terminals\n"
                        "shell.default = bash\nshell.profiles.bash.shell_type = Bash\n"
                        "shell.profiles.bash.path = /bin/bash\n" + ("" if blink else "cursor.blink = false\n")
                        + settings + "\n")
        elif name == "xterm":
            cmd = ["xterm"]
        elif name == "kitty":
            cmd = ["kitty", "-o", "update_check_interval=0"] + ([] if blink else ["-o", "cursor_blink_interval=0"])
        elif name == "alacritty":
            # It takes HOME from the password file, so it is given the one the others see.
            cmd = ["alacritty", "-e", "env", f"HOME={home}", "/bin/bash"]
        else:
            raise RowFailed(f"unknown terminal {name}")
        self.run_dir = run
        self.process = subprocess.Popen(cmd, env=e, cwd=home, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, f"{slug(name)}.log"), "ab"),
                                        start_new_session=True)
        self.window = None

    def alive(self) -> bool:
        return self.process.poll() is None

    def check(self) -> None:
        if not self.alive():
            raise RowFailed(f"{self.name} ended ({self.process.returncode}) during the benchmark")

    def processes(self) -> list[int]:
        return tree(self.process.pid)

    def find_window(self, timeout=30.0):
        def look():
            self.check()
            ws = self.display.windows()
            return ws[0] if ws else None
        w = xprobe.wait(look, timeout)
        if not w:
            raise RowFailed(f"{self.name} showed no window within {timeout:.0f} s")
        self.window = w[0]
        return time.monotonic() - self.started

    def focus(self) -> None:
        self.display.focus(self.window)

    def type(self, text: str) -> None:
        self.focus()
        self.display.type(text)

    def wait_file(self, path: str, timeout: float, what: str) -> None:
        def there():
            self.check()
            return os.path.exists(path)
        if not xprobe.wait(there, timeout, 0.01):
            raise RowFailed(f"{self.name}: {what} did not happen within {timeout:.0f} s")

    def until_ready(self, timeout=60.0) -> None:
        """Types a command until it runs."""
        marker = os.path.join(self.home, "ready")
        if os.path.exists(marker):
            os.unlink(marker)
        if self.window is None:
            self.find_window()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check()
            self.type(f"touch {marker}\n")
            if xprobe.wait(lambda: os.path.exists(marker), 0.5, 0.01):
                return
        raise RowFailed(f"{self.name}: a typed command did not run within {timeout:.0f} s")

    def _wait(self, seconds: float) -> None:
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=seconds)

    def stop(self) -> None:
        pids = self.processes()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGTERM)
        self._wait(5)
        # Shells sit in sessions of their own, and a window process may outlive its parent.
        for p in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(p, signal.SIGKILL)
        self._wait(5)


# ---------------------------------------------------------------------------------------------
# Measurements


def launch_to_paint(t: Terminal) -> tuple[float, float]:
    """Launch to window shown, and window shown to the first prompt on the screen, in seconds."""
    shown = t.find_window()
    def painted():
        t.check()
        pixels = t.display.pixels(t.window)
        return pixels is not None and xprobe.count_colour(pixels, MAGENTA) > 200
    if not xprobe.wait(painted, 60, 0.002):
        raise RowFailed(f"{t.name}: no prompt on the screen within 60 s")
    return shown, time.monotonic() - t.started - shown


def launch_to_usable(t: Terminal) -> float:
    """Launch to a typed command that runs, typed from the moment the window shows, in seconds."""
    t.find_window()
    marker = os.path.join(t.home, "ready")
    next_try = 0.0
    while not os.path.exists(marker):
        now = time.monotonic() - t.started
        if now > 60:
            raise RowFailed(f"{t.name}: a typed command did not run within 60 s")
        t.check()
        # Typed again and again: keys that reach a terminal before its shell reads are not all kept.
        if now >= next_try:
            t.type(f"touch {marker}\n")
            next_try = now + 0.1
        time.sleep(0.002)
    return time.monotonic() - t.started


def cpu_share(t: Terminal, seconds: float) -> float:
    """Percent of one core over the next seconds, all of the terminal's processes together."""
    before = cpu_ticks(t.processes())
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(t.processes())
    t.check()
    return 100.0 * (after - before) / CLK_TCK / (time.monotonic() - start)


def cat_rate(t: Terminal, script: str, run: int, mib: int) -> float:
    stamp = os.path.join(t.home, f"cat.{run}")
    t.type(f"sh {script} {run}\n")
    t.wait_file(stamp, 600, f"the cat of run {run}")
    with open(stamp) as f:
        start, end = (int(x) for x in f.read().split())
    return mib * 1024 * 1024 / 1e6 / ((end - start) / 1e9)


def key_latency(t: Terminal, keys: int) -> float:
    """Median milliseconds from a key press to the first changed pixel of the window."""
    t.focus()
    samples = []
    letters = "abcdefghijklmnoprsuvw"
    for i in range(keys):
        before = t.display.pixels(t.window)
        start = time.monotonic()
        t.display.key(letters[i % len(letters)])
        changed = xprobe.wait(lambda: (p := t.display.pixels(t.window)) is not None and p != before, 2.0, 0)
        if changed:
            samples.append((time.monotonic() - start) * 1000)
        time.sleep(0.05)
    t.check()
    if len(samples) < keys // 2:
        raise RowFailed(f"{t.name}: only {len(samples)} of {keys} keys showed")
    return statistics.median(samples)


def open_shells(t: Terminal, total: int) -> None:
    for n in range(shells(t.process.pid) + 1, total + 1):
        # A key pressed while the last tab still starts may go nowhere: it is pressed again.
        for _ in range(5):
            if is_zelto(t.name):
                t.focus()
                t.display.key("t", ("Control_L",))
            elif t.name == "kitty":
                t.focus()
                t.display.key("t", ("Control_L", "Shift_L"))
            elif t.name == "alacritty":
                sockets = [f for f in os.listdir(t.run_dir) if f.endswith(".sock")]
                if not sockets:
                    raise RowFailed("alacritty: no socket to ask for a window")
                subprocess.run(["alacritty", "msg", "--socket", os.path.join(t.run_dir, sockets[0]), "create-window"],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                raise RowFailed(f"{t.name} opens no further shells")
            if xprobe.wait(lambda: shells(t.process.pid) >= n, 3, 0.02):
                break
        else:
            raise RowFailed(f"{t.name}: shell {n} did not start")


# ---------------------------------------------------------------------------------------------
# The run


def median_or_none(xs):
    return statistics.median(xs) if xs else None


def main() -> int:
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, on_signal)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    names = os.environ.get("TERMINALS", "zelto xterm kitty alacritty").split()
    names = [n for n in names if is_zelto(n) or shutil.which(n)]
    for n in names:
        if is_zelto(n) and not os.access(os.path.join(zelto_build(n, build), "zelto"), os.X_OK):
            print(f"terminals: {zelto_build(n, build)}/zelto is not built", file=sys.stderr)
            return 1
    # Typed into the shells: lower-case letters, digits and "-" only.
    scratch = os.path.join(tempfile.gettempdir(), "zelto-terminals-" + os.urandom(4).hex())
    os.makedirs(scratch)
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    bus = None
    results: dict[str, dict] = {n: {} for n in names}
    failures: dict[str, list[str]] = {n: [] for n in names}
    display = None
    try:
        number = xvfb.stdout.readline().decode().strip()
        if not number:
            raise SystemExit("terminals: Xvfb did not start")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        address = bus.stdout.readline().decode().strip()
        # The rendering stack's own switches pass, for trying them out.
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "USER", "LOGNAME") or k.startswith(("WEBKIT_", "LIBGL_", "GALLIUM_", "LP_", "ZELTO_"))}
        env.update(DISPLAY=f":{number}", DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
        env.setdefault("PATH", "/usr/bin:/bin")
        display = xprobe.Display(f":{number}")

        cat_file = os.path.join(scratch, "cat.txt")
        with open(cat_file, "wb") as f:
            subprocess.run(["base64"], input=os.urandom(CAT_MB * 1024 * 1024 * 3 // 4), stdout=f, check=True)
        cat_bytes = os.path.getsize(cat_file)
        cat_script = os.path.join(scratch, "cat.sh")
        with open(cat_script, "w") as f:
            f.write(f'S=$(date +%s%N); cat {cat_file}; E=$(date +%s%N); echo "$S $E" > "$HOME/cat.$1"\n')

        # Each terminal's home as it is after a first start, copied for every launch: every launch is
        # then the same second start.
        templates = {}
        for n in names:
            home = os.path.join(scratch, f"{slug(n)}-template")
            os.makedirs(os.path.join(home, ".zelto"))
            with open(os.path.join(home, ".bashrc"), "w") as f:
                f.write(BASHRC)
            # A terminal that starts a login shell reads this one.
            with open(os.path.join(home, ".bash_profile"), "w") as f:
                f.write(". ~/.bashrc\n")
            t = Terminal(n, build, home, display, env)
            try:
                t.until_ready()
            except RowFailed as e:
                failures[n].append(f"first start: {e}")
            finally:
                t.stop()
            for run_dir in [d for d in os.listdir(home) if d.startswith("run-")]:
                shutil.rmtree(os.path.join(home, run_dir), ignore_errors=True)
            templates[n] = home

        def fresh(n: str, label: str) -> str:
            home = os.path.join(scratch, f"{slug(n)}-{label}")
            shutil.copytree(templates[n], home, symlinks=True)
            for stale in ("ready",):
                if os.path.exists(os.path.join(home, stale)):
                    os.unlink(os.path.join(home, stale))
            return home

        live = [n for n in names if not failures[n]]
        # Launches go round the terminals in turn, so a change of the machine's load falls on all alike.
        # Painting is watched without typing, since typed commands scroll the first prompt away.
        launches: dict[str, dict[str, list[float]]] = {n: {"launch": [], "shown": [], "paint": []} for n in live}
        for run in range(RUNS):
            for n in live:
                log(f"{n}: launch {run + 1}")
                for what in ("paint", "usable"):
                    t = Terminal(n, build, fresh(n, f"{what}{run}"), display, env)
                    try:
                        if what == "paint":
                            shown, paint = launch_to_paint(t)
                            launches[n]["shown"].append(shown)
                            launches[n]["paint"].append(paint)
                        else:
                            launches[n]["launch"].append(launch_to_usable(t))
                    except RowFailed as e:
                        failures[n].append(f"launch {run + 1}: {e}")
                    finally:
                        t.stop()
        for n in live:
            for key, values in launches[n].items():
                results[n][key] = median_or_none(values)

        for n in live:
            t = Terminal(n, build, fresh(n, "session"), display, env)
            try:
                t.find_window()
                t.display.resize(t.window, WIDTH, HEIGHT)
                t.until_ready()
                log(f"{n}: ready, memory and CPU")
                time.sleep(2)
                results[n]["rss"], results[n]["pss"] = memory_kib(t.processes())
                if is_zelto(n):
                    results[n]["pss_split"] = pss_by_kind(t.processes())
                t.focus()
                results[n]["idle"] = cpu_share(t, IDLE_S)
                t.type("sleep 100000\n")
                time.sleep(0.5)
                results[n]["busy"] = cpu_share(t, IDLE_S)
                t.display.key("c", ("Control_L",))
                time.sleep(0.5)
                log(f"{n}: cat")
                results[n]["cat"] = statistics.median(
                    cat_rate(t, cat_script, run, cat_bytes / 1024 / 1024) for run in range(CAT_RUNS))
            except RowFailed as e:
                failures[n].append(str(e))
            except Exception as e:  # noqa: BLE001 - a broken row is reported, the others still run
                failures[n].append(f"{type(e).__name__}: {e}")
                traceback.print_exc()
            finally:
                t.stop()

            # Keystroke to pixels with the cursor still, so that only the key changes the screen.
            t = Terminal(n, build, fresh(n, "keys"), display, env, blink=False)
            try:
                t.find_window()
                t.display.resize(t.window, WIDTH, HEIGHT)
                t.until_ready()
                time.sleep(1.5)
                log(f"{n}: keys")
                results[n]["key"] = key_latency(t, KEYS)
                # In this launch, which printed nothing: a cat's scrollback would count as the shells'.
                if n != "xterm":
                    log(f"{n}: ten shells")
                    results[n]["rss1"], _ = memory_kib(t.processes())
                    open_shells(t, 10)
                    time.sleep(3)
                    results[n]["rss10"], _ = memory_kib(t.processes())
            except RowFailed as e:
                failures[n].append(str(e))
            finally:
                t.stop()
    finally:
        if display:
            display.close()
        for p in (bus, xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if os.environ.get("TERMINALS_KEEP") == "1":
            print(f"terminals: scratch kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    report(names, results, failures)
    return 1 if any(failures.values()) else 0


ROWS = [
    # key, title, format, better (lower or higher)
    ("launch", "launch to a usable prompt (s)", "{:.2f}", "lower"),
    ("shown", "launch to window shown (s)", "{:.2f}", "lower"),
    ("paint", "window shown to prompt painted (s)", "{:.2f}", "lower"),
    ("cat", "cat of base64 text (MB/s)", "{:.1f}", "higher"),
    ("rss", "memory, one shell, RSS (MB)", "{:.0f}", "lower"),
    ("pss", "memory, one shell, PSS (MB)", "{:.0f}", "lower"),
    ("rss10", "memory, ten shells, RSS (MB)", "{:.0f}", "lower"),
    ("idle", "CPU at an idle prompt (% of a core)", "{:.1f}", "lower"),
    ("busy", "CPU while a command runs (% of a core)", "{:.1f}", "lower"),
    ("key", "keystroke to pixels (ms)", "{:.1f}", "lower"),
]
MB_KEYS = {"rss", "pss", "rss10"}


def report(names, results, failures) -> None:
    print(f"terminals side by side on Xvfb (software rendering), medians of {RUNS} launches, "
          f"{CAT_RUNS} cats of {CAT_MB} MiB, CPU over {IDLE_S} s; all processes of each terminal counted")
    others = [n for n in names if n != "zelto"]
    width = max([11] + [len(label(n)) + 2 for n in names])
    header = f"{'what':<42}" + "".join(f"{label(n):>{width}}" for n in names)
    if "zelto" in names:
        header += "".join(f"{'zelto/' + label(n):>{max(16, width + 6)}}" for n in others)
    print(header)
    for key, title, form, _ in ROWS:
        line = f"{title:<42}"
        values = {}
        for n in names:
            v = results[n].get(key)
            if v is not None and key in MB_KEYS:
                v = v / 1024
            values[n] = v
            line += f"{(form.format(v) if v is not None else '-'):>{width}}"
        if "zelto" in names:
            for n in others:
                a, b = values.get("zelto"), values.get(n)
                line += f"{(f'{a / b:.2f}' if a is not None and b else '-'):>{max(16, width + 6)}}"
        print(line)
    # Where one window's memory goes: the web process holds the page, the window process the
    # widget and the host, the watchdog is the executable started once more.
    for n in names:
        split = results[n].get("pss_split")
        if split:
            parts = ", ".join(f"{kind} {kib / 1024:.0f}" for kind, kib in sorted(split.items(), key=lambda kv: -kv[1]))
            print(f"{label(n)} one-window PSS by process (MB): {parts}")
    for n in names:
        for f in failures[n]:
            print(f"terminals: {label(n)}: {f}")
    z = results.get("zelto", {})
    k = results.get("kitty", {})
    checks = []
    if z.get("launch") and k.get("launch"):
        checks.append(("launch to prompt <= 2x kitty", z["launch"] / k["launch"] <= 2, f"{z['launch'] / k['launch']:.2f}x"))
    if z.get("idle") is not None:
        checks.append(("idle CPU <= 1 % of a core", z["idle"] <= 1, f"{z['idle']:.1f} %"))
    if z.get("busy") is not None:
        checks.append(("busy-mark CPU <= 10 % of a core", z["busy"] <= 10, f"{z['busy']:.1f} %"))
    if z.get("pss") is not None:
        checks.append(("one-window PSS <= 200 MB", z["pss"] / 1024 <= 200, f"{z['pss'] / 1024:.0f} MB"))
    if z.get("cat") and k.get("cat"):
        checks.append(("cat >= 1.0x kitty", z["cat"] / k["cat"] >= 1, f"{z['cat'] / k['cat']:.2f}x"))
    if z.get("rss1") is not None and z.get("rss10") is not None:
        per = (z["rss10"] - z["rss1"]) / 9 / 1024
        checks.append(("each further shell < 10 MB (RSS)", per < 10, f"{per:.1f} MB"))
    for what, ok, figure in checks:
        print(f"zelto {what}: {figure} ({'met' if ok else 'not met'})")


if __name__ == "__main__":
    sys.exit(main())
