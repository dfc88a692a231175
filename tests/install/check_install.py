#!/usr/bin/env python3
"""The installed program, checked the way a desktop, a shell and Debian check it.

    check_install.py OPTIONS CHECK

CHECK is one of
  install   cmake --install into the stage folder (the DESTDIR; it is made afresh)
  files     every file is there, and nothing else
  desktop   desktop-file-validate, and what the entry names exists
  metainfo  appstreamcli validate --no-net, and the fields the issue asks for
  man       both pages render without a warning and name every command and option
  bash      the bash completion, loaded by bash-completion as a shell would load it
  zsh       the zsh completion, in an interactive zsh on a pseudo-terminal
  fish      the fish completion, through fish's own `complete -C`
  version   --version and --help of both programs
  window    the installed window comes up offscreen, shows its title and the installed icon
  window_files  each Exec line of the desktop entry opens its page with the files it is given
  modules   the programs load their TLS and keyring modules from where the install put them
  store     both programs keep their profiles in $XDG_CONFIG_HOME/varnock/
  store_system  the same for root, run from /usr/local; an old store there is only copied
  clean     removes the stage folder
  removal   an install into a scratch ~/.local goes away with the README's commands
  deb       makes the Debian package twice in a temporary folder (the same bytes) and looks
            inside it
The commands, options and value lists the man page and the completions must cover are read
from the installed varnock-cli's own --help, so a new option that they miss fails here.

Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed first).
"""

import argparse
import contextlib
import gzip
import io
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import xml.etree.ElementTree as ET

SKIPPED = 77
NOBODY = 65534


class Skip(Exception):
    pass


class Fail(Exception):
    pass


def need(tool, package):
    path = shutil.which(tool)
    if path is None:
        raise Skip(f"{tool} is missing (Debian package {package}; scripts/setup.sh installs it)")
    return path


def run(command, timeout=60, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("text", True)
    try:
        return subprocess.run(command, timeout=timeout, check=False, **kwargs)
    except subprocess.TimeoutExpired as e:
        raise Fail(f"{command[0]} did not finish within {timeout} s") from e


def expect(condition, message):
    if not condition:
        raise Fail(message)


class Layout:
    """Where the install puts each file, relative to the prefix /usr."""

    def __init__(self, args):
        self.args = args
        self.prefix = "usr"
        self.bin = os.path.join(self.prefix, args.bindir)
        self.modules = os.path.join(self.prefix, args.moduledir)
        self.data = os.path.join(self.prefix, args.datadir)
        self.man1 = os.path.join(self.prefix, args.mandir, "man1")
        app_id = args.app_id
        self.desktop = os.path.join(self.data, "applications", f"{app_id}.desktop")
        self.metainfo = os.path.join(self.data, "metainfo", f"{app_id}.metainfo.xml")
        self.icon = os.path.join(self.data, "icons/hicolor/scalable/apps", f"{app_id}.svg")
        self.bash = os.path.join(self.data, "bash-completion/completions/varnock-cli")
        self.zsh = os.path.join(self.data, "zsh/vendor-completions/_varnock-cli")
        self.fish = os.path.join(self.data, "fish/vendor_completions.d/varnock-cli.fish")
        self.doc = os.path.join(self.data, "doc/varnock")

    def programs(self):
        return [os.path.join(self.bin, "varnock-cli")] + (
            [os.path.join(self.bin, "varnock")] if self.args.gui else []
        )

    def backend_modules(self):
        return [os.path.join(self.modules, name) for name in ("age.so", "keyring.so", "ssh.so", "tls.so")]

    def man_pages(self):
        names = ["varnock-cli.1.gz"] + (["varnock.1.gz"] if self.args.gui else [])
        return [os.path.join(self.man1, name) for name in names]

    def data_files(self):
        files = self.man_pages() + [
            self.bash,
            self.zsh,
            self.fish,
            os.path.join(self.doc, "copyright"),
            os.path.join(self.doc, "changelog.gz"),
        ]
        if self.args.gui:
            files += [self.desktop, self.metainfo, self.icon]
        return files

    def all_files(self):
        return sorted(self.programs() + self.backend_modules() + self.data_files())


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def staged(args, relative):
    return os.path.join(args.stage, relative)


def require_stage(args):
    expect(os.path.isdir(args.stage), f"nothing installed in {args.stage} (install_tree failed?)")


# --- what varnock-cli offers, read from its --help ---------------------------------------


def parse_help(text):
    """The options (each with its value list, if any) and subcommands of one help text."""
    options, commands, section = {}, [], None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Za-z]*:$", line):
            section = line[:-1]
            continue
        if section == "Options":
            # Two spaces: a description's next line is indented further.
            m = re.match(r"^  (?:-\w,)?(--[\w-]+)(.*)$", line)
            if m:
                values = re.search(r"\{([^}]*)\}", m.group(2))
                options[m.group(1)] = (
                    [v.split("->")[0] for v in values.group(1).split(",")] if values else []
                )
        elif section == "Subcommands":
            m = re.match(r"^  ([\w-]+)\s", line)
            if m:
                commands.append(m.group(1))
    return options, commands


def cli_surface(cli):
    """{command path: (options, subcommands)}, from the program's own help."""
    surface = {}

    def walk(path):
        result = run([cli, *path, "--help"])
        expect(result.returncode == 0, f"{cli} {' '.join(path)} --help failed: {result.stderr}")
        surface[path] = parse_help(result.stdout)
        for command in surface[path][1]:
            walk(path + (command,))

    walk(())
    expect(surface[()][1], "varnock-cli --help lists no commands")
    return surface


def expected_completions(surface, store):
    """(line typed, the words completion must offer) for every command, option and value."""
    global_options = sorted(surface[()][0])
    commands = sorted(surface[()][1])
    # "help COMMAND" is no command of the parser's, but is offered beside them.
    cases = [("varnock-cli ", sorted(commands + ["help"])), ("varnock-cli sh", ["shred"]),
             ("varnock-cli --", global_options), ("varnock-cli help ", commands),
             ("varnock-cli help profiles ", sorted(surface[("profiles",)][1]))]
    for path, (options, commands) in surface.items():
        if not path:
            continue
        line = "varnock-cli " + " ".join(path) + " "
        if commands:
            cases.append((line, sorted(commands)))
            continue
        cases.append((line + "--", sorted(set(options) | set(global_options))))
        for option, values in options.items():
            if values:
                cases.append((line + option + " ", sorted(values)))
    algorithms = ("varnock-cli crypt --algorithm ", ["blowfish", "des", "rc6", "twofish"])
    if algorithms not in cases:
        cases.append(algorithms)
    # Profile names come from the store the line names.
    cases.append((f"varnock-cli --store {store} upload --profile ", ["Alpha"]))
    cases.append((f"varnock-cli profiles show --store {store} ", ["Alpha"]))
    return cases


def make_store(cli, folder):
    store = os.path.join(folder, "profiles.ini")
    result = run(
        [cli, "--store", store, "profiles", "add", "Alpha", "--server", "s", "--port", "21",
         "--user", "u"],
        input="pw\n",
    )
    expect(result.returncode == 0, f"could not add a profile: {result.stderr}")
    return store


def compare_completions(shell, cases, offered):
    wrong = []
    for (line, wanted), got in zip(cases, offered):
        if sorted(set(got)) != wanted:
            wrong.append(f"  {line!r}: offered {sorted(set(got))}, expected {wanted}")
    expect(len(offered) == len(cases), f"{shell} answered {len(offered)} of {len(cases)} lines")
    expect(not wrong, f"{shell} completion is wrong:\n" + "\n".join(wrong))
    print(f"{shell}: {len(cases)} lines complete as expected")


# --- the checks ----------------------------------------------------------------------------


@contextlib.contextmanager
def kept_manifest(build):
    """Every install from the build folder rewrites its install_manifest.txt; a test's
    install leaves the one of the user's last install as it was."""
    manifest = os.path.join(build, "install_manifest.txt")
    try:
        with open(manifest, "rb") as f:
            saved = f.read()
    except FileNotFoundError:
        saved = None
    try:
        yield
    finally:
        if saved is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(manifest)
        else:
            with open(manifest, "wb") as f:
                f.write(saved)


def install(args, prefix, destdir=None):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = destdir
    with kept_manifest(args.build):
        result = run([args.cmake, "--install", args.build, "--prefix", prefix],
                     env=environment, timeout=100)
    expect(result.returncode == 0, f"cmake --install failed:\n{result.stdout}{result.stderr}")


def check_install(args):
    shutil.rmtree(args.stage, ignore_errors=True)
    os.makedirs(args.stage)
    install(args, "/usr", destdir=args.stage)
    print(f"installed into {args.stage}")


def readme_removal(args):
    """The commands the README gives to remove an install from ~/.local."""
    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if "To remove it" in line), None)
    expect(start is not None, "the README says nowhere how to remove an install")
    block = []
    for line in lines[start + 1:]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
    expect(block, "no commands follow the README's \"To remove it\"")
    return "\n".join(block)


def check_removal(args):
    bash = need("bash", "bash")
    commands = readme_removal(args)
    with tempfile.TemporaryDirectory() as home:
        local = os.path.join(home, ".local")
        install(args, local)
        before = files_under(local)
        expect(len(before) == len(Layout(args).all_files()),
               f"an install into ~/.local put {len(before)} files there")
        result = run([bash, "-e", "-c", commands], env=dict(os.environ, HOME=home))
        expect(result.returncode == 0, f"the README's removal failed: {result.stderr}")
        left = files_under(local)
        expect(not left, "the README's removal leaves: " + ", ".join(left))
    print(f"the README's removal takes away all {len(before)} installed files")


def check_files(args):
    require_stage(args)
    layout = Layout(args)
    found = files_under(args.stage)
    expected = layout.all_files()
    expect(found == expected,
           "installed files differ:\n  missing: "
           + ", ".join(sorted(set(expected) - set(found)))
           + "\n  unexpected: " + ", ".join(sorted(set(found) - set(expected))))
    for relative in layout.programs():
        mode = stat.S_IMODE(os.stat(staged(args, relative)).st_mode)
        expect(mode == 0o755, f"{relative} has mode {mode:o}, not 755")
    for relative in layout.backend_modules() + layout.data_files():
        mode = stat.S_IMODE(os.stat(staged(args, relative)).st_mode)
        expect(mode == 0o644, f"{relative} has mode {mode:o}, not 644")
        if relative.endswith(".gz"):
            with open(staged(args, relative), "rb") as f:
                header = f.read(10)
            # gzip -9n: no file name (flag 8) and no time in the header.
            expect(header[3] & 8 == 0 and header[4:8] == b"\0\0\0\0",
                   f"{relative} holds a name or time (not gzip -n)")
            with gzip.open(staged(args, relative)) as f:
                expect(f.read(), f"{relative} is empty")
    if args.gui:
        icon = ET.parse(staged(args, layout.icon)).getroot()
        expect(icon.tag == "{http://www.w3.org/2000/svg}svg", "the icon is no SVG")
        box = icon.get("viewBox", "").split()
        expect(len(box) == 4 and box[2] == box[3], f"the icon is not square: {box}")
    with gzip.open(staged(args, os.path.join(layout.doc, "changelog.gz")), "rt") as f:
        top = f.readline()
    expect(top.startswith(f"varnock ({args.version})"),
           f"debian/changelog does not start with release {args.version}: {top.strip()}")
    print(f"{len(found)} files installed as expected")


def check_desktop(args):
    validate = need("desktop-file-validate", "desktop-file-utils")
    require_stage(args)
    layout = Layout(args)
    path = staged(args, layout.desktop)
    result = run([validate, path])
    report = (result.stdout + result.stderr).strip()
    expect(result.returncode == 0 and not report, f"desktop-file-validate:\n{report}")
    entry = desktop_groups(path)["Desktop Entry"]
    expect(os.path.exists(staged(args, os.path.join(layout.bin, entry["Exec"].split()[0]))),
           f"Exec={entry['Exec']} is no installed program")
    expect(entry["Icon"] == args.app_id, f"Icon={entry['Icon']}, not {args.app_id}")
    categories = entry["Categories"].split(";")
    expect("Utility" in categories and "FileTools" in categories, f"Categories={categories}")
    keywords = entry["Keywords"].split(";")
    for word in ("rename", "shred", "encrypt", "upload"):
        expect(word in keywords, f"Keywords lack {word}")
    print("desktop entry valid")


def check_metainfo(args):
    appstreamcli = need("appstreamcli", "appstream")
    require_stage(args)
    layout = Layout(args)
    path = staged(args, layout.metainfo)
    result = run([appstreamcli, "validate", "--no-net", "--pedantic", path])
    print(result.stdout.strip())
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    expect(result.returncode == 0 and not errors,
           f"appstreamcli validate reports errors:\n{result.stdout}{result.stderr}")
    root = ET.parse(path).getroot()
    expect(root.findtext("id") == args.app_id, f"id is {root.findtext('id')}")
    launchable = root.find("launchable")
    expect(launchable is not None and launchable.get("type") == "desktop-id"
           and launchable.text == os.path.basename(layout.desktop), "launchable is wrong")
    expect(root.findtext("metadata_license") == "CC0-1.0", "metadata licence is not CC0-1.0")
    expect(root.findtext("project_license"), "no project licence")
    expect(root.find("content_rating") is not None, "no content rating")
    expect(len(root.findall("description/ul/li")) == 5, "the description lists no five jobs")
    release = root.find("releases/release")
    expect(release is not None and release.get("version") == args.version,
           f"the newest release is not {args.version}")
    icon = root.findtext("icon")
    expect(icon is None or icon == args.app_id, f"icon {icon}")
    print("metainfo valid")


def render_man(page, hyphenate=True):
    """The page as text, and what man and groff said about it."""
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for name in ("MANPAGER", "PAGER", "MANROFFOPT", "MAN_KEEP_FORMATTING"):
        environment.pop(name, None)
    if not hyphenate:
        environment["MANROFFOPT"] = "-rHY=0"  # so words can be found whole
    result = run(["man", "--warnings", "-l", page], env=environment)
    expect(result.returncode == 0, f"man -l {page} failed: {result.stderr}")
    text = re.sub(r".\x08", "", result.stdout)  # overstrike bold and underline
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    text = text.replace("\u2212", "-").replace("\u2010", "-")
    return text, result.stderr


def check_man(args):
    need("man", "man-db")
    need("groff", "groff")
    require_stage(args)
    layout = Layout(args)
    for page in layout.man_pages():
        _, warnings = render_man(staged(args, page))
        expect(not warnings.strip(), f"{page} renders with warnings:\n{warnings}")
        text, _ = render_man(staged(args, page), hyphenate=False)
        expect("NAME" in text and "SYNOPSIS" in text, f"{page} rendered nothing useful")
        for word in ("--version", "--help", "ftpsettings.ini", "XDG_CONFIG_HOME", ".!!!",
                     "not a modern authenticated format"):
            expect(word in " ".join(text.split()), f"{page} does not mention {word}")
    text, _ = render_man(staged(args, os.path.join(layout.man1, "varnock-cli.1.gz")),
                         hyphenate=False)
    flat = " ".join(text.split())
    surface = cli_surface(staged(args, os.path.join(layout.bin, "varnock-cli")))
    missing = []
    for path, (options, _) in surface.items():
        if path and f"{' '.join(path)}" not in flat:
            missing.append(" ".join(path))
        for option, values in options.items():
            missing += [word for word in [option] + values if word not in flat]
    for status in ("0", "1", "2"):
        expect(re.search(rf"EXIT STATUS.*\b{status}\b", flat), f"exit status {status} missing")
    expect(not missing, "varnock-cli.1 does not describe: " + ", ".join(sorted(set(missing))))
    print(f"{len(layout.man_pages())} pages render without warnings")


BASH_DRIVER = r"""
source /usr/share/bash-completion/bash_completion
# As bash does on Tab: the function complete -p names, else the default loader first.
while IFS= read -r line; do
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    entry=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null)
    if [[ -z $entry ]]; then
        default=$(complete -p -D)
        [[ $default =~ -F\ ([^ ]+) ]] && "${BASH_REMATCH[1]}" "${COMP_WORDS[0]}"
        entry=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null)
    fi
    COMPREPLY=()
    if [[ $entry =~ -F\ ([^ ]+) ]]; then
        "${BASH_REMATCH[1]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
            "${COMP_WORDS[COMP_CWORD - 1]}"
    fi
    for word in "${COMPREPLY[@]}"; do printf '@@match@@%s\n' "$word"; done
    printf '@@end@@\n'
done
"""


def answers(output, line_end="\n"):
    """The words offered for each line, from the @@match@@ and @@end@@ markers."""
    offered, current = [], []
    for line in output.split(line_end):
        line = line.rstrip("\r")
        m = re.search(r"@@match@@(.*)$", line)
        if m:
            current.append(m.group(1).split("\t")[0].strip())
        elif "@@end@@" in line:
            offered.append(current)
            current = []
    return offered


def shell_environment(args, tmp):
    layout = Layout(args)
    return dict(
        os.environ,
        HOME=tmp,
        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
        XDG_DATA_HOME=os.path.join(tmp, "data"),
        XDG_DATA_DIRS=staged(args, layout.data),
        PATH=staged(args, layout.bin) + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
    )


def check_bash(args):
    bash = need("bash", "bash")
    if not os.path.exists("/usr/share/bash-completion/bash_completion"):
        raise Skip("bash-completion is missing (scripts/setup.sh installs it)")
    require_stage(args)
    layout = Layout(args)
    cli = staged(args, os.path.join(layout.bin, "varnock-cli"))
    with tempfile.TemporaryDirectory() as tmp:
        cases = expected_completions(cli_surface(cli), make_store(cli, tmp))
        result = run([bash, "--norc", "--noprofile", "-c", BASH_DRIVER],
                     input="".join(line + "\n" for line, _ in cases),
                     env=shell_environment(args, tmp))
        expect(result.returncode == 0, f"bash failed: {result.stderr}")
        compare_completions("bash", cases, answers(result.stdout))


# Sourced by the interactive zsh on the pseudo-terminal: every word a completion adds is
# printed after a marker, and the end of each completion is marked too.
ZSH_INNER = r"""
PS1='' RPS1='' PROMPT_EOL_MARK=''
unsetopt auto_list list_ambiguous
unset zle_bracketed_paste
setopt no_beep
fpath=(${ZSH_COMPLETION_DIR} $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if (( ${@[(I)-[OAD]]} )); then
    builtin compadd "$@"
    return
  fi
  local -a found
  builtin compadd -O found "$@"
  local word
  for word in $found; do print -r -- $'\n'"@@match@@$word"; done
  builtin compadd "$@"
}
_varnock_test_complete() {
  zle complete-word
  print -r -- $'\n'"@@end@@"
}
zle -N _varnock_test_complete
bindkey -e
bindkey '^I' _varnock_test_complete
print -r -- "@@${:-ready}@@"
"""

# Runs the lines on stdin through the interactive zsh, one Tab each.
ZSH_OUTER = r"""
zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "source ${(q)1}"
local line
while zpty -r z line; do [[ $line == *@@ready@@* ]] && break; done
while IFS= read -r typed; do
  zpty -wn z $'\C-u'"$typed"$'\t'
  while zpty -r z line; do
    print -r -- "$line"
    [[ $line == *@@end@@* ]] && break
  done
done
zpty -d z
"""


def check_zsh(args):
    zsh = need("zsh", "zsh")
    require_stage(args)
    layout = Layout(args)
    cli = staged(args, os.path.join(layout.bin, "varnock-cli"))
    with tempfile.TemporaryDirectory() as tmp:
        cases = expected_completions(cli_surface(cli), make_store(cli, tmp))
        inner = os.path.join(tmp, "inner.zsh")
        with open(inner, "w", encoding="utf-8") as f:
            f.write(ZSH_INNER)
        environment = shell_environment(args, tmp)
        environment.update(TERM="dumb", ZDOTDIR=tmp,
                           ZSH_COMPLETION_DIR=os.path.dirname(staged(args, layout.zsh)))
        result = run([zsh, "-f", "-c", ZSH_OUTER, "zsh", inner],
                     input="".join(line + "\n" for line, _ in cases), env=environment)
        expect(result.returncode == 0, f"zsh failed ({result.returncode}): {result.stderr}")
        compare_completions("zsh", cases, answers(result.stdout))


def check_fish(args):
    fish = need("fish", "fish")
    require_stage(args)
    layout = Layout(args)
    cli = staged(args, os.path.join(layout.bin, "varnock-cli"))
    with tempfile.TemporaryDirectory() as tmp:
        cases = expected_completions(cli_surface(cli), make_store(cli, tmp))
        script = (
            f"set -p fish_complete_path {os.path.dirname(staged(args, layout.fish))}\n"
            "while read -l line\n"
            "  for word in (complete -C\"$line\"); echo \"@@match@@$word\"; end\n"
            "  echo @@end@@\n"
            "end\n"
        )
        result = run([fish, "--no-config", "-c", script],
                     input="".join(line + "\n" for line, _ in cases),
                     env=shell_environment(args, tmp))
        expect(result.returncode == 0 and not result.stderr.strip(),
               f"fish failed: {result.stderr}")
        compare_completions("fish", cases, answers(result.stdout))


def without_display():
    environment = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        environment.pop(name, None)
    return environment


def check_version(args):
    require_stage(args)
    layout = Layout(args)
    for program in layout.programs():
        # No display: the answer comes before any window system is asked for.
        result = run([staged(args, program), "--version"], env=without_display())
        expect(result.returncode == 0 and result.stdout == args.title + "\n",
               f"{program} --version printed {result.stdout!r} ({result.returncode}) "
               f"{result.stderr}")
    if args.gui:
        result = run([staged(args, os.path.join(layout.bin, "varnock")), "--help"],
                     env=without_display())
        expect(result.returncode == 0 and result.stdout.startswith("Usage: varnock "),
               f"varnock --help printed {result.stdout!r}")
    print(f"--version prints {args.title!r}")


SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class Runner:
    """Runs the installed programs as this user, with an environment of their own."""

    def __init__(self):
        self.prefix = []
        self.uid = os.getuid()

    def home(self, parent):
        home = os.path.join(parent, "home")
        os.mkdir(home, 0o700)
        os.chown(home, self.uid, -1)
        return home

    def run(self, command, environment, **kwargs):
        settings = {k: os.environ[k] for k in SANITIZER_OPTIONS if k in os.environ}
        settings.update(environment)
        return run(self.prefix + ["/usr/bin/env", "-i"]
                   + [f"{k}={v}" for k, v in settings.items()] + command, **kwargs)


class AsAnotherUser(Runner):
    """A user who cannot write to the installed bin folder: nobody when this is root (root
    writes anywhere), else this user with that folder made read-only for the time."""

    def __init__(self, args):
        super().__init__()
        self.bin = staged(args, Layout(args).bin)
        self.saved_mode = None

    def __enter__(self):
        if os.getuid() == 0:
            setpriv = need("setpriv", "util-linux")
            self.prefix = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
            self.uid = NOBODY
            probe = run(self.prefix + ["test", "-x", os.path.join(self.bin, "varnock-cli")])
            if probe.returncode != 0:
                raise Skip(f"user nobody cannot reach {self.bin}")
        else:
            self.saved_mode = stat.S_IMODE(os.stat(self.bin).st_mode)
            os.chmod(self.bin, 0o555)
        return self

    def __exit__(self, *exc):
        if self.saved_mode is not None:
            os.chmod(self.bin, self.saved_mode)


def start_window(args, runner, home, config, arguments=()):
    """Starts the installed window offscreen; the probe plugin ends it once it is shown.
    Returns what the probe printed."""
    runtime = os.path.join(home, "runtime")
    os.mkdir(runtime, 0o700)
    os.chown(runtime, runner.uid, -1)
    environment = {
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "HOME": home,
        "XDG_CONFIG_HOME": config,
        "XDG_RUNTIME_DIR": runtime,
        "QT_QPA_PLATFORM": "offscreen",
        "QT_PLUGIN_PATH": args.qt_plugins,
        "QT_QPA_GENERIC_PLUGINS": "varnockprobe:" + staged(args, Layout(args).icon),
    }
    program = staged(args, os.path.join(Layout(args).bin, "varnock"))
    result = runner.run([program, *arguments], environment)
    shown = re.findall(r"^shown: (.*)$", result.stdout, re.M)
    expect(result.returncode == 0 and shown == [args.title],
           f"the window did not show {args.title!r}: status {result.returncode}, "
           f"shown {shown}\n{result.stdout}{result.stderr}")
    icon = re.findall(r"^icon: (.*)$", result.stdout, re.M)
    expect(icon == ["same"], f"the window's icon is not the installed one: {icon}")
    return result.stdout


def check_window(args):
    require_stage(args)
    expect(args.qt_plugins and os.path.isdir(args.qt_plugins), "no window probe plugin built")
    runner = Runner()
    with tempfile.TemporaryDirectory() as tmp:
        home = runner.home(tmp)
        start_window(args, runner, home, os.path.join(home, "config"))
    print(f"the installed window showed {args.title!r}")


def desktop_groups(path):
    """The groups of a desktop entry: {"Desktop Entry": {key: value}, ...}."""
    groups, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("[") and line.endswith("]"):
                group = groups.setdefault(line[1:-1], {})
            elif "=" in line and group is not None:
                key, value = line.split("=", 1)
                group[key] = value
    return groups


def check_window_files(args):
    """Each Exec line of the desktop entry run as a file manager runs it with two files: the
    window opens on the page the line names (Encrypt for the plain entry), both files listed."""
    require_stage(args)
    expect(args.qt_plugins and os.path.isdir(args.qt_plugins), "no window probe plugin built")
    groups = desktop_groups(staged(args, Layout(args).desktop))
    pages = {"Desktop Entry": "Encrypt", "Desktop Action shred": "Shred",
             "Desktop Action encrypt": "Encrypt", "Desktop Action stamp": "Timestamp",
             "Desktop Action upload": "Upload"}
    actions = [a for a in groups["Desktop Entry"].get("Actions", "").split(";") if a]
    expect(sorted(actions) == ["encrypt", "shred", "stamp", "upload"],
           f"the entry's actions are {actions}")
    runner = Runner()
    with tempfile.TemporaryDirectory() as tmp:
        files = [os.path.join(tmp, "a report.txt"), os.path.join(tmp, "b.txt")]
        for path in files:
            with open(path, "w", encoding="utf-8") as f:
                f.write("x")
        for group, page in pages.items():
            words = groups[group]["Exec"].split()
            expect(words[0] == "varnock" and words[-1] == "%F",
                   f"[{group}] Exec={groups[group]['Exec']} does not end in %F")
            run_folder = os.path.join(tmp, group.replace(" ", "-"))
            os.mkdir(run_folder)
            home = runner.home(run_folder)
            printed = start_window(args, runner, home, os.path.join(home, "config"),
                                   words[1:-1] + files)
            shown = re.findall(r"^page: (.*)$", printed, re.M)
            rows = re.findall(r"^row: (.*)$", printed, re.M)
            expect(shown == [page], f"[{group}] showed the pages {shown}, not {page}")
            listed = [p for p in files if any(os.path.basename(p) in row for row in rows)]
            expect(listed == files, f"[{group}] listed {rows}, not {files}")
    print("each action of the desktop entry opens its page with the files")


def check_store(args):
    require_stage(args)
    layout = Layout(args)
    cli = staged(args, os.path.join(layout.bin, "varnock-cli"))
    with tempfile.TemporaryDirectory() as tmp, AsAnotherUser(args) as user:
        os.chmod(tmp, 0o755)
        home = user.home(tmp)
        config = os.path.join(home, "config")
        environment = {"HOME": home, "XDG_CONFIG_HOME": config}
        result = user.run([cli, "profiles", "add", "Alpha", "--server", "s", "--port", "21",
                           "--user", "u"], environment, input="pw\n")
        expect(result.returncode == 0, f"varnock-cli profiles add failed: {result.stderr}")
        store = os.path.join(config, "varnock", "ftpsettings.ini")
        expect(os.path.isfile(store), f"varnock-cli kept no profiles in {store}")
        mode = stat.S_IMODE(os.stat(store).st_mode)
        expect(mode == 0o600, f"{store} has mode {mode:o}, not 600")
        listed = user.run([cli, "profiles", "list"], environment)
        expect(listed.stdout == "Alpha\n", f"profiles list printed {listed.stdout!r}")
        if args.gui:
            # A fresh config folder: the window makes its varnock folder there only if it
            # keeps its store there.
            window_config = os.path.join(home, "window-config")
            start_window(args, user, home, window_config)
            expect(os.path.isdir(os.path.join(window_config, "varnock")),
                   "the window does not keep its profiles in $XDG_CONFIG_HOME/varnock/")
        beside = [n for n in os.listdir(staged(args, layout.bin)) if "ftpsettings" in n]
        expect(not beside, f"a store was made beside the programs: {beside}")
    print("both programs keep their profiles in $XDG_CONFIG_HOME/varnock/")


def check_store_system(args):
    """Run from where a package puts it, the installed tool keeps profiles in
    $XDG_CONFIG_HOME/varnock/ for root too and never writes beside itself; a store already
    there is copied once, with a notice, and does not stop other users."""
    require_stage(args)
    if os.getuid() != 0:
        raise Skip("running the install from /usr/local needs root, for a mount namespace")
    unshare = need("unshare", "util-linux")
    setpriv = need("setpriv", "util-linux")
    layout = Layout(args)
    stage_bin = staged(args, layout.bin)
    cli = os.path.join("/usr/local", args.bindir, "varnock-cli")
    beside = os.path.join(stage_bin, "ftpsettings.ini")
    shown_beside = os.path.join("/usr/local", args.bindir, "ftpsettings.ini")

    def system_run(command, home, config, nobody=False, **kwargs):
        """The staged /usr mounted at /usr/local in a mount namespace of its own."""
        user = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if nobody else []
        script = 'mount --bind "$0" /usr/local && exec "$@"'
        return run([unshare, "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script,
                    staged(args, layout.prefix)] + user
                   + ["/usr/bin/env", "-i", "PATH=/usr/bin:/bin", f"HOME={home}",
                      f"XDG_CONFIG_HOME={config}", cli] + command, **kwargs)

    def add(name):
        return ["profiles", "add", name, "--server", "s", "--port", "21", "--user", "u"]

    try:
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            config = os.path.join(tmp, "root-config")
            result = system_run(add("Alpha"), tmp, config, input="pw\n")
            expect(result.returncode == 0, f"root's profiles add failed: {result.stderr}")
            store = os.path.join(config, "varnock", "ftpsettings.ini")
            expect(os.path.isfile(store), f"root kept no profiles in {store}")
            made = [n for n in os.listdir(stage_bin) if "ftpsettings" in n]
            expect(not made, f"root's store was made beside the programs: {made}")

            # A store an earlier version left beside the programs.
            old = "[Old]\r\nProfile Name=Old\r\nServer=s\r\nPort=21\r\nUsername=u\r\nPassword=\r\n"
            with open(beside, "w", newline="") as f:
                f.write(old)
            os.chmod(beside, 0o600)
            fresh = os.path.join(tmp, "fresh-config")
            kept = os.path.join(fresh, "varnock", "ftpsettings.ini")
            listed = system_run(["profiles", "list"], tmp, fresh)
            expect(listed.returncode == 0 and listed.stdout == "Old\n",
                   f"root's profiles list after the old store: {listed.returncode} "
                   f"{listed.stdout!r} {listed.stderr!r}")
            notice = f"Varnock {args.version}: The profiles of {shown_beside} are now kept in {kept}.\n"
            expect(listed.stderr == notice, f"the notice was {listed.stderr!r}, not {notice!r}")
            again = system_run(["profiles", "list"], tmp, fresh)
            expect(again.stdout == "Old\n" and again.stderr == "",
                   f"the second list: {again.stdout!r} {again.stderr!r}")
            added = system_run(add("New"), tmp, fresh, input="pw\n")
            expect(added.returncode == 0, f"root's add after the copy failed: {added.stderr}")
            with open(beside, newline="") as f:
                expect(f.read() == old, "the store beside the programs was written")

            # Another user cannot read root's old store: it is passed over, not an error.
            home = os.path.join(tmp, "nobody")
            os.mkdir(home, 0o700)
            os.chown(home, NOBODY, NOBODY)
            theirs = os.path.join(home, "config")
            listed = system_run(["profiles", "list"], home, theirs, nobody=True)
            expect(listed.returncode == 0 and listed.stdout == "" and listed.stderr == "",
                   f"nobody's profiles list: {listed.returncode} {listed.stdout!r} {listed.stderr!r}")
            added = system_run(add("Own"), home, theirs, nobody=True, input="pw\n")
            expect(added.returncode == 0, f"nobody's profiles add failed: {added.stderr}")
            own = os.path.join(theirs, "varnock", "ftpsettings.ini")
            expect(os.path.isfile(own) and os.stat(own).st_uid == NOBODY,
                   f"nobody kept no profiles of their own in {own}")
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(beside)
    print("installed under /usr, root and others keep their profiles in $XDG_CONFIG_HOME/varnock/")


def check_modules_load(root, layout):
    """The programs find their modules where the install put them: the keyring's gives its
    own reason (no session bus here), TLS gets as far as the server closing the connection.
    A module not found would be named with the loader's "cannot open shared object file"."""
    cli = os.path.join(root, layout.bin, "varnock-cli")
    environment = dict(os.environ)
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with tempfile.TemporaryDirectory() as tmp, socket.socket() as server:
        environment.update(HOME=tmp, XDG_RUNTIME_DIR=tmp)
        store = os.path.join(tmp, "ftpsettings.ini")
        result = run([cli, "profiles", "add", "Kept", "--server", "s", "--port", "21", "--user",
                      "u", "--keyring", "--store", store], env=environment, input="pw\n")
        expect(result.returncode == 1 and "no D-Bus session bus" in result.stderr,
               f"the keyring module did not answer: {result.stderr}")
        server.bind(("127.0.0.1", 0))
        server.listen()
        port = str(server.getsockname()[1])
        result = run([cli, "profiles", "add", "Tls", "--server", "127.0.0.1", "--port", port,
                      "--user", "u", "--security", "tls", "--store", store],
                     env=environment, input="pw\n")
        expect(result.returncode == 0, f"profiles add failed: {result.stderr}")
        upload = subprocess.Popen([cli, "upload", "--profile", "Tls", "--store", store, store],
                                  env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        server.settimeout(30)
        connection, _ = server.accept()
        connection.close()
        _, errors = upload.communicate(timeout=60)
        expect(upload.returncode == 1 and "Connection Closed Gracefully" in errors,
               f"the TLS module did not load: {errors}")


def check_modules(args):
    require_stage(args)
    check_modules_load(args.stage, Layout(args))
    print("both programs' modules load from " + Layout(args).modules)


def check_clean(args):
    shutil.rmtree(args.stage, ignore_errors=True)


# Lintian warnings that cannot apply to a package built here rather than by Debian's tools;
# the README lists the same (none today). Any other warning fails the test, so both stay true.
LINTIAN_WARNINGS_THAT_CANNOT_APPLY = set()


def control_fields(deb):
    result = run(["dpkg-deb", "--field", deb])
    expect(result.returncode == 0, f"dpkg-deb --field failed: {result.stderr}")
    fields, key = {}, None
    for line in filter(None, result.stdout.splitlines()):
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def make_deb(args, folder):
    """The package cpack makes into folder, as a user would make it (SOURCE_DATE_EPOCH unset)."""
    environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    with kept_manifest(args.build):
        result = run([args.cpack, "-G", "DEB", "--config",
                      os.path.join(args.build, "CPackConfig.cmake"), "-B", folder],
                     timeout=200, env=environment)
    expect(result.returncode == 0, f"cpack failed:\n{result.stdout}{result.stderr}")
    debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
    expect(len(debs) == 1, f"cpack made {debs}")
    return os.path.join(folder, debs[0])


def check_deb(args):
    need("dpkg-deb", "dpkg")
    need("dpkg-shlibdeps", "dpkg-dev")
    lintian = need("lintian", "lintian")
    layout = Layout(args)
    with tempfile.TemporaryDirectory() as tmp:
        deb = make_deb(args, os.path.join(tmp, "first"))
        debs = [os.path.basename(deb)]
        # Made again a second later with no SOURCE_DATE_EPOCH: the same bytes, every file dated
        # by the last commit.
        time.sleep(1.1)
        again = make_deb(args, os.path.join(tmp, "again"))
        with open(deb, "rb") as first, open(again, "rb") as second:
            expect(first.read() == second.read(), "two packages of one build differ")
        commit = run(["git", "-C", args.source, "log", "-1", "--format=%ct"])
        if commit.returncode == 0:
            listing = run(["dpkg-deb", "--fsys-tarfile", deb], text=False)
            with tarfile.open(fileobj=io.BytesIO(listing.stdout)) as tar:
                dates = {member.mtime for member in tar.getmembers()}
            expect(dates == {int(commit.stdout)},
                   f"the packaged files are dated {sorted(dates)}, not {commit.stdout.strip()}")
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        expect(debs[0] == f"varnock_{args.version}_{arch}.deb", f"package file {debs[0]}")

        fields = control_fields(deb)
        for key, value in (("Package", "varnock"), ("Version", args.version),
                           ("Architecture", arch), ("Section", "utils"),
                           ("Priority", "optional")):
            expect(fields.get(key) == value, f"{key} is {fields.get(key)!r}, not {value!r}")
        expect("varnock@example.org" in fields.get("Maintainer", ""), "no maintainer")
        expect("\n" in fields.get("Description", ""), "no long description")
        depends = [d.strip() for d in fields.get("Depends", "").split(",")]
        names = {d.split()[0] for d in depends}
        expect("libc6" in names and "libstdc++6" in names, f"Depends lacks libc6: {depends}")
        if args.gui:
            expect("libqt6widgets6" in names, f"Depends lacks Qt: {depends}")
            expect("fonts-liberation2 | fonts-dejavu-core" in depends,
                   f"Depends lacks the window's fonts: {depends}")
            expect("libqt6svg6" in names, f"Depends lacks the SVG image plugin: {depends}")

        root = os.path.join(tmp, "root")
        result = run(["dpkg-deb", "-x", deb, root])
        expect(result.returncode == 0, f"dpkg-deb -x failed: {result.stderr}")
        found = files_under(root)
        expect(found == layout.all_files(),
               "packaged files differ:\n  missing: "
               + ", ".join(sorted(set(layout.all_files()) - set(found)))
               + "\n  unexpected: " + ", ".join(sorted(set(found) - set(layout.all_files()))))
        version = run([os.path.join(root, layout.bin, "varnock-cli"), "--version"])
        expect(version.stdout == args.title + "\n", f"packaged --version: {version.stdout!r}")
        check_modules_load(root, layout)

        result = run([lintian, "--no-tag-display-limit", deb], timeout=200)
        report = [line for line in result.stdout.splitlines() if re.match(r"^[EWIXPON]: ", line)]
        print("lintian: " + ("\n  ".join([""] + report) if report else "nothing to report"))
        errors = [line for line in report if line.startswith("E: ")]
        expect(not errors and result.returncode == 0,
               "lintian reports errors:\n" + "\n".join(errors) + result.stderr)
        unexpected = []
        for line in report:
            if line.startswith("W: "):
                tag = line.split()[2] if len(line.split()) > 2 else line
                if tag not in LINTIAN_WARNINGS_THAT_CANNOT_APPLY:
                    unexpected.append(line)
        expect(not unexpected,
               "lintian warns of something new (mend it, or list it in the README and in "
               "LINTIAN_WARNINGS_THAT_CANNOT_APPLY):\n" + "\n".join(unexpected))
    print(f"{debs[0]}: fields, {len(found)} files and lintian as expected")


CHECKS = {
    "install": check_install,
    "files": check_files,
    "desktop": check_desktop,
    "metainfo": check_metainfo,
    "man": check_man,
    "bash": check_bash,
    "zsh": check_zsh,
    "fish": check_fish,
    "version": check_version,
    "window": check_window,
    "window_files": check_window_files,
    "store": check_store,
    "store_system": check_store_system,
    "modules": check_modules,
    "clean": check_clean,
    "removal": check_removal,
    "deb": check_deb,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--source", required=True, help="the source folder")
    parser.add_argument("--stage", required=True, help="the DESTDIR of the install")
    parser.add_argument("--title", required=True, help="what --version prints")
    parser.add_argument("--version", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--moduledir", required=True, help="the backend modules' folder")
    parser.add_argument("--datadir", required=True)
    parser.add_argument("--mandir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--gui", action="store_true", help="the window is built")
    parser.add_argument("--qt-plugins", help="the folder of the window probe plugin")
    args = parser.parse_args()
    try:
        CHECKS[args.check](args)
    except Skip as e:
        print(f"SKIPPED: {e}")
        return SKIPPED
    except Fail as e:
        print(f"FAILED: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
