#!/usr/bin/python3
"""Every group, command, option and setting that the programs list in their help is in the
manual pages and offered by the bash completion, and --version prints the project's version.

  check_docs.py --cli PENDREL-CLI --program PENDREL --version V --man DIR --completion FILE

Prints one line per omission and exits 1 when there is any."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
problems = []


def problem(text):
    problems.append(text)
    print(text)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def groups_and_commands(cli):
    top = run([cli, "--help"]).stdout
    section = top.split("groups:", 1)[1] if "groups:" in top else ""
    groups = re.findall(r"^  ([a-z][a-z0-9-]*) ", section, re.M)
    if not groups:
        problem("pendrel-cli --help lists no group")
    commands = {}
    for g in groups:
        text = run([cli, g, "--help"]).stdout
        # A command starts a line after two spaces; options and continued lines do not.
        names = re.findall(r"^  ([a-z][a-z0-9-]*)(?: |$)", text, re.M)
        commands[g] = list(dict.fromkeys(names))
        if not commands[g]:
            problem(f"pendrel-cli {g} --help lists no command")
    options = re.findall(r"^  (--[a-z][a-z-]*)", top, re.M)
    return groups, commands, options


def settings(cli):
    with tempfile.TemporaryDirectory() as home:
        out = run([cli, "settings", "show", "--file", os.path.join(home, "Pendrel.conf")]).stdout
    names = re.findall(r"^([A-Z][A-Za-z ]*)=", out, re.M)
    if not names:
        problem("pendrel-cli settings show lists no setting")
    return names


def program_options(program):
    text = run([program, "--help"]).stdout
    found = []
    for line in text.splitlines():
        m = re.match(r"^  (\S.*?)(?:\s{2,}|$)", line)
        if m:
            found += re.findall(r"(?:^|[ ,|])(/?-{0,2}[a-z][a-z-]*)", m.group(1).replace(",", " "))
    return [o for o in found if o.startswith(("-", "/"))]


def render(page):
    """The page as man shows it, and groff's warnings."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100")
    r = run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", "-rLL=100n", page], env=env)
    return r.stdout, r.stderr


def sections(text):
    """Section title -> its text."""
    parts = {}
    current = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line.strip()
            parts[current] = []
        elif current:
            parts[current].append(line)
    return {k: "\n".join(v) for k, v in parts.items()}


def has_entry(text, tag):
    # A tagged paragraph: the tag begins an indented line.
    return re.search(r"^\s+" + re.escape(tag) + r"(\s|$)", text, re.M) is not None


def completions(completion, words):
    script = f"""
source {BASH_COMPLETION}
source {completion}
COMP_WORDS=({" ".join(_quote(w) for w in words)})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
COMP_LINE="${{COMP_WORDS[*]}}"
COMP_POINT=${{#COMP_LINE}}
COMPREPLY=()
_pendrel_cli pendrel-cli "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    r = run(["bash", "-c", script])
    if r.returncode != 0:
        problem(f"the completion failed for {' '.join(words)}: {r.stderr.strip()}")
    # Completed words come back shell-quoted ("Friendly\\ Username").
    return {re.sub(r"\\(.)", r"\1", w) for w in r.stdout.splitlines()}


def _quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--man", required=True)
    ap.add_argument("--completion", required=True)
    a = ap.parse_args()

    for exe, name in ((a.cli, "pendrel-cli"), (a.program, "pendrel")):
        out = run([exe, "--version"]).stdout.strip()
        if out != f"{name} {a.version}":
            problem(f"{name} --version prints {out!r}, not {name} {a.version!r}")

    groups, commands, cli_options = groups_and_commands(a.cli)
    names = settings(a.cli)

    pages = {}
    for page in ("pendrel", "pendrel-cli"):
        text, warnings = render(os.path.join(a.man, page + ".1"))
        if warnings.strip():
            problem(f"groff warns about {page}(1): {warnings.strip()}")
        pages[page] = sections(text)
        if "NAME" not in pages[page]:
            problem(f"{page}(1) has no NAME section")

    cli_page = pages["pendrel-cli"]
    for o in cli_options:
        if not has_entry(cli_page.get("OPTIONS", ""), o):
            problem(f"pendrel-cli(1) lacks the option {o}")
    for g in groups:
        for c in commands[g]:
            if not has_entry(cli_page.get("COMMANDS", ""), f"{g} {c}"):
                problem(f"pendrel-cli(1) lacks the command {g} {c}")
    for n in names:
        if not has_entry(cli_page.get("SETTINGS", ""), n):
            problem(f"pendrel-cli(1) lacks the setting {n}")
    options = program_options(a.program)
    if not options:
        problem("pendrel --help lists no option")
    for o in options:
        if not re.search(r"(^|[\s,])" + re.escape(o) + r"([\s,=]|$)", pages["pendrel"].get("OPTIONS", "")):
            problem(f"pendrel(1) lacks the option {o}")

    if not os.path.exists(BASH_COMPLETION):
        problem(f"no {BASH_COMPLETION} (scripts/install-deps installs bash-completion)")
        return 1
    offered = completions(a.completion, ["pendrel-cli", ""])
    for g in groups:
        if g not in offered:
            problem(f"the completion does not offer the group {g}")
    offered = completions(a.completion, ["pendrel-cli", "-"])
    for o in cli_options:
        if o not in offered:
            problem(f"the completion does not offer the option {o}")
    for g in groups:
        offered = completions(a.completion, ["pendrel-cli", "--image", "card.img", g, ""])
        for c in commands[g]:
            if c not in offered:
                problem(f"the completion does not offer the command {g} {c}")
    offered = completions(a.completion, ["pendrel-cli", "settings", "set", ""])
    # The password is never set with "set": set-password puts it in the keyring.
    for n in names:
        if n != "Password" and n not in offered:
            problem(f"the completion does not offer the setting {n} after settings set")

    if problems:
        print(f"{len(problems)} omissions: document them in packaging/man and packaging/completion")
        return 1
    print(f"{len(groups)} groups, {sum(len(c) for c in commands.values())} commands, "
          f"{len(names)} settings: all documented and completed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
