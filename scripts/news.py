#!/usr/bin/env python3
"""The release notes in NEWS.md, and the Debian changelog and AppStream releases made from them.

  news.py changelog       prints the debian/changelog that NEWS.md makes
  news.py releases        prints the <releases> element of the AppStream metadata that it makes
  news.py check           fails, showing the difference, when debian/changelog or the metadata's
                          <releases> is not that
  news.py text VERSION    prints VERSION's items as plain text, one paragraph each

NEWS.md holds one section per version, newest first: a heading `## VERSION (YYYY-MM-DD)` and
`- ` items, continued on lines indented by two spaces. The changelog's maintainer is the one of
debian/control. --news, --control, --changelog and --metainfo name other files (the tests'
fixtures).
"""

import argparse
import datetime
import difflib
import email.utils
import os
import re
import sys
import textwrap
from xml.sax.saxutils import escape

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
METAINFO = os.path.join(REPO, "linux", "io.github.tavolune.tavolune.metainfo.xml")
HEADING = re.compile(r"^## ([0-9]+(?:\.[0-9]+)*) \(([0-9]{4})-([0-9]{2})-([0-9]{2})\)$")


class NewsError(Exception):
    """NEWS.md or debian/control is not as this script reads them."""


def read_news(path):
    """[(version, date, [item, ...]), ...] in the file's order, each item one line of Markdown."""
    sections = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        heading = HEADING.match(line)
        if heading:
            version, year, month, day = heading.groups()
            try:
                date = datetime.date(int(year), int(month), int(day))
            except ValueError as error:
                raise NewsError(f"{where}: {error}") from None
            sections.append((version, date, []))
        elif line.startswith("## "):
            raise NewsError(f"{where}: a version's heading is '## VERSION (YYYY-MM-DD)': {line!r}")
        elif not sections or not line.strip():
            continue
        elif line.startswith("- "):
            sections[-1][2].append(line[2:].strip())
        elif line.startswith("  ") and sections[-1][2]:
            sections[-1][2][-1] += " " + line.strip()
        else:
            raise NewsError(f"{where}: a version holds only '- ' items: {line!r}")
    if not sections:
        raise NewsError(f"{path}: no version")
    for (newer, _, items), (older, _, _) in zip(sections, sections[1:] + [(None, None, None)]):
        if not items:
            raise NewsError(f"{path}: version {newer} lists nothing")
        if older and tuple(map(int, older.split("."))) >= tuple(map(int, newer.split("."))):
            raise NewsError(f"{path}: {older} stands below {newer}: the newest comes first")
    return sections


def control_field(path, name):
    """The field `name` of debian/control's first paragraph (the source package's)."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                break
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    raise NewsError(f"{path}: no {name} field in the source paragraph")


def plain(item):
    """An item as plain text: Markdown's code quotes dropped."""
    return item.replace("`", "")


def changelog(sections, source, maintainer):
    entries = []
    for version, date, items in sections:
        stamp = email.utils.format_datetime(
            datetime.datetime(date.year, date.month, date.day, tzinfo=datetime.timezone.utc))
        body = "\n".join(textwrap.fill(plain(item), width=78, initial_indent="  * ",
                                       subsequent_indent="    ", break_long_words=False,
                                       break_on_hyphens=False) for item in items)
        entries.append(f"{source} ({version}) unstable; urgency=medium\n\n{body}\n\n"
                       f" -- {maintainer}  {stamp}\n")
    return "\n".join(entries)


def releases(sections):
    """The <releases> element, as the metadata holds it (indented by two spaces): each version with
    its date and its items, Markdown's code quotes as <code>."""
    lines = ["  <releases>"]
    for version, date, items in sections:
        lines += [f'    <release version="{version}" date="{date.isoformat()}">',
                  "      <description>", "        <ul>"]
        for item in items:
            parts = escape(item).split("`")
            text = "".join(f"<code>{part}</code>" if i % 2 else part for i, part in enumerate(parts))
            lines.append(textwrap.fill(f"<li>{text}</li>", width=100, initial_indent=" " * 10,
                                       subsequent_indent=" " * 12, break_long_words=False,
                                       break_on_hyphens=False))
        lines += ["        </ul>", "      </description>", "    </release>"]
    lines.append("  </releases>")
    return "\n".join(lines) + "\n"


def releases_in(path):
    """The <releases> element of the metadata file, from its line to its end tag's."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, end = text.find("  <releases>\n"), text.find("  </releases>\n")
    if start < 0 or end < 0:
        raise NewsError(f"{path}: no <releases> element on lines of its own")
    return text[start:end + len("  </releases>\n")]


def drift(present, made, name, source, fix):
    """Prints the difference and how to mend it; whether there was one."""
    if present == made:
        return False
    sys.stderr.writelines(difflib.unified_diff(present.splitlines(True), made.splitlines(True),
                                               name, "made from " + source))
    print(f"news.py: {name} has drifted from {source}: {fix}", file=sys.stderr)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=("changelog", "releases", "check", "text"))
    parser.add_argument("version", nargs="?")
    parser.add_argument("--news", default=os.path.join(REPO, "NEWS.md"))
    parser.add_argument("--control", default=os.path.join(REPO, "debian", "control"))
    parser.add_argument("--changelog", default=os.path.join(REPO, "debian", "changelog"))
    parser.add_argument("--metainfo", default=METAINFO)
    args = parser.parse_args()
    try:
        sections = read_news(args.news)
        if args.command == "text":
            items = [items for version, _, items in sections if version == args.version]
            if not items:
                raise NewsError(f"{args.news}: no version {args.version}")
            print("\n\n".join(plain(item) for item in items[0]))
            return 0
        if args.command == "releases":
            sys.stdout.write(releases(sections))
            return 0
        made = changelog(sections, control_field(args.control, "Source"),
                         control_field(args.control, "Maintainer"))
        if args.command == "changelog":
            sys.stdout.write(made)
            return 0
        with open(args.changelog, encoding="utf-8") as f:
            present = f.read()
        present_releases = releases_in(args.metainfo)
    except (NewsError, OSError) as error:
        print(f"news.py: {error}", file=sys.stderr)
        return 1
    drifted = drift(present, made, args.changelog, args.news,
                    "python3 scripts/news.py changelog > debian/changelog")
    drifted |= drift(present_releases, releases(sections), args.metainfo, args.news,
                     "put in the <releases> that python3 scripts/news.py releases prints")
    return 1 if drifted else 0


if __name__ == "__main__":
    sys.exit(main())
