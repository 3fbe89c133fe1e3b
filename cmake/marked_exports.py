#!/usr/bin/env python3
"""Link launcher of the engine library: writes the version script of what INFERIUM_API marks and
runs the link.

  marked_exports.py RULES OUT -- LINK COMMAND...

The library's objects are compiled with protected visibility for everything that INFERIUM_API does
not mark, and the mark is default visibility, so each object's symbol table tells which symbols the
mark reached. The launcher reads the symbol tables of the objects on the link command (response
files read in), writes to OUT a version script that exports exactly the defined global symbols of
default visibility whose names match the global patterns of RULES (exports.map: the inferium
namespaces, which keeps the standard library's and Xbyak's template instantiations out), adds it to
the command and runs the command. The objects themselves are only read: the link takes them as
they are. OUT is written only when its text changes."""

import fnmatch
import os
import re
import shlex
import struct
import sys

SHT_SYMTAB = 2
STV_DEFAULT = 0
GLOBAL_BINDINGS = (1, 2, 10)  # global, weak, unique


def defined_default_symbols(data):
    """The names of the defined global symbols of default visibility of a 64-bit little-endian
    relocatable object; None for a file that is not one."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return None
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = []
    for section in sections:
        if section[1] != SHT_SYMTAB:
            continue
        offset, size, link, entsize = section[4], section[5], section[6], section[9]
        strtab = sections[link]
        strings = data[strtab[4]:strtab[4] + strtab[5]]
        for i in range(size // entsize):
            name, info, other, shndx = struct.unpack_from("<IBBH", data, offset + i * entsize)
            if shndx == 0 or (other & 3) != STV_DEFAULT or (info >> 4) not in GLOBAL_BINDINGS:
                continue
            names.append(strings[name:strings.index(b"\0", name)].decode())
    return names


def export_patterns(rules_path):
    """The glob patterns of the global part of a version script, as one expression."""
    text = re.sub(r"/\*.*?\*/", "", open(rules_path).read(), flags=re.S)
    match = re.search(r"global:(.*?)(local:|\})", text, flags=re.S)
    patterns = [p.strip() for p in match.group(1).split(";") if p.strip()]
    return re.compile("|".join("(?:%s)" % fnmatch.translate(p) for p in patterns))


def write_if_changed(path, text):
    try:
        if open(path).read() == text:
            return
    except OSError:
        pass
    with open(path + ".tmp", "w") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def expand(args):
    """The link arguments with response files read in."""
    result = []
    for arg in args:
        if arg.startswith("@") and os.path.isfile(arg[1:]):
            result.extend(shlex.split(open(arg[1:]).read()))
        else:
            result.append(arg)
    return result


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        sys.exit("usage: marked_exports.py RULES OUT -- LINK COMMAND...")
    rules, out, command = argv[1], argv[2], argv[4:]
    wanted = export_patterns(rules)
    objects = [arg for arg in expand(command) if arg.endswith(".o") and os.path.isfile(arg)]
    names = set()
    unreadable = []
    for path in objects:
        symbols = defined_default_symbols(open(path, "rb").read())
        if symbols is None:
            unreadable.append(path)
            continue
        names.update(name for name in symbols if wanted.match(name))
    if unreadable:
        sys.exit("marked_exports.py: %d objects are not 64-bit ELF objects (the first: %s)" %
                 (len(unreadable), unreadable[0]))
    if objects and not names:
        # Objects of link-time optimisation carry only the compiler's own symbols until the link.
        sys.exit("marked_exports.py: none of the %d objects defines a symbol that INFERIUM_API marks "
                 "(objects compiled for link-time optimisation have no symbol table to read)" % len(objects))
    body = "".join("    %s;\n" % name for name in sorted(names))
    write_if_changed(out, "/* Written from the objects' symbol tables at link time. */\n{\n  global:\n%s  local:\n    *;\n};\n" % body)
    command.append("-Wl,--version-script=" + out)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main(sys.argv)
