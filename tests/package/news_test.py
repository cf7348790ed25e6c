#!/usr/bin/env python3
"""The release notes: debian/changelog and the AppStream metadata's <releases> are what
scripts/news.py makes from NEWS.md, dpkg and appstreamcli read them, and news.py notices a
changelog or releases that drifted and a NEWS.md it cannot read right."""

import os
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.base import REPO, check, project_version, run_main  # noqa: E402

NEWS = os.path.join(REPO, "scripts", "news.py")


def news(*args):
    return subprocess.run([sys.executable, NEWS, *args], capture_output=True, text=True)


def main():
    tree = news("check")
    check(tree.returncode == 0,
          f"debian/changelog or the metadata's releases are not what NEWS.md makes:\n{tree.stderr}")
    project = project_version()
    parsed = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(REPO, "debian", "changelog"),
                             "-S", "Version"], capture_output=True, text=True)
    check(parsed.stdout.strip() == project, f"the changelog's newest version is {parsed.stdout!r}")

    two = ("# News\n\n## 0.5 (2027-01-02)\n\n- A `new` thing, said at length so that it runs on past"
           " one line of the changelog and is wrapped there.\n- Another.\n\n"
           "## 0.4 (2026-12-20)\n\n- The first\n  release.\n")
    with tempfile.TemporaryDirectory() as work:
        def write(name, text):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        path = write("NEWS.md", two)
        made = news("changelog", "--news", path)
        check(made.returncode == 0, made.stderr)
        changelog = write("changelog", made.stdout)
        lines = made.stdout.splitlines()
        check(all(len(line) <= 80 for line in lines), f"lines past 80 columns:\n{made.stdout}")
        check("  * The first release." in lines and "`" not in made.stdout,
              f"items not as plain text:\n{made.stdout}")
        for field, wanted in (("Version", "0.5"), ("Maintainer", None), ("Date",
                                                                         "Sat, 02 Jan 2027 00:00:00 +0000")):
            got = subprocess.run(["dpkg-parsechangelog", "-l", changelog, "-S", field],
                                 capture_output=True, text=True).stdout.strip()
            check(got and (wanted is None or got == wanted), f"dpkg reads {field} {got!r}")
        older = subprocess.run(["dpkg-parsechangelog", "-l", changelog, "--offset", "1", "--count",
                                "1", "-S", "Version"], capture_output=True, text=True).stdout.strip()
        check(older == "0.4", f"dpkg reads the older entry as {older!r}")
        made = news("releases", "--news", path)
        check(made.returncode == 0, made.stderr)
        metainfo = write("metainfo.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<component>\n'
                         + made.stdout + "</component>\n")
        parsed = ElementTree.parse(metainfo).getroot()
        releases = [(r.get("version"), r.get("date"), "".join(r.find("description").itertext()).split())
                    for r in parsed.iter("release")]
        check([r[:2] for r in releases] == [("0.5", "2027-01-02"), ("0.4", "2026-12-20")]
              and "new" in releases[0][2] and "`new`" not in made.stdout
              and "<code>new</code>" in made.stdout and releases[1][2] == ["The", "first", "release."],
              f"the releases are not NEWS.md's:\n{made.stdout}")
        fixtures = ("--news", path, "--changelog", changelog, "--metainfo", metainfo)
        check(news("check", *fixtures).returncode == 0,
              "a changelog and releases just made do not pass the check")
        text = news("text", "0.4", "--news", path)
        check(text.stdout == "The first release.\n", f"the text of 0.4: {text.stdout!r}")

        # A word changed in NEWS.md after the changelog was made: the check fails and shows it.
        drifted = news("check", "--news", write("drifted.md", two.replace("Another.", "Other.")),
                       "--changelog", changelog, "--metainfo", metainfo)
        check(drifted.returncode == 1 and "+  * Other." in drifted.stderr
              and "+          <li>Other.</li>" in drifted.stderr,
              f"a drifted changelog and releases pass: {drifted}")
        # NEWS.md as news.py cannot read it right: refused, with the reason.
        for broken, reason in (
                (two.replace("## 0.5", "## 0.3"), "the newest comes first"),
                (two.replace("- Another.", "Another."), "only '- ' items"),
                (two.replace("(2027-01-02)", "2027-01-02"), "a version's heading"),
                (two.replace("(2027-01-02)", "(2027-02-30)"), "day is out of range")):
            refused = news("changelog", "--news", write("broken.md", broken))
            check(refused.returncode == 1 and reason in refused.stderr,
                  f"news.py took a NEWS.md it should refuse ({reason}): {refused}")
    print("PASS the changelog and the releases are NEWS.md's, and news.py catches drift and broken "
          "notes")
    return 0


if __name__ == "__main__":
    run_main(main)
