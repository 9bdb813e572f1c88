"""The Markdown documents of the tree and their fenced code blocks, for the tests that hold the
documents to the code: their Python runs (test_docs.py), their C extensions build
(test_consumers.py), their Rust is the example engines' code."""

import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Where no document of the project lives: build output, venvs, caches, cargo's targets.
NOT_DOCUMENTS = re.compile(r"^(build|dist|target|\..*)$")


def documents():
    """Every Markdown document of the tree (tracked, or new and not ignored), relative to ROOT; a
    tree without git (an unpacked sdist) is walked, build output and venvs left out."""
    try:
        listed = subprocess.run(
            ["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", "*.md"],
            cwd=ROOT,
            capture_output=True,
            text=True,
            check=True,
        ).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        listed = [
            str(p.relative_to(ROOT))
            for p in ROOT.rglob("*.md")
            if not any(NOT_DOCUMENTS.match(part) for part in p.relative_to(ROOT).parts)
        ]
    return sorted(pathlib.PurePosixPath(p) for p in listed if (ROOT / p).is_file())


FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)


def code_blocks(language):
    """(document, index among its blocks of `language`, source) of every fenced block of that
    language in every document."""
    found = []
    for path in documents():
        text = (ROOT / path).read_text(encoding="utf-8")
        blocks = [body for lang, body in FENCE.findall(text) if lang == language]
        found += [(path, i, body) for i, body in enumerate(blocks)]
    return found


def prose(text):
    """`text` without its fenced blocks and inline code: what links and headings are read from."""
    text = FENCE.sub("", text)
    return re.sub(r"`[^`\n]*`", "", text)
