#!/usr/bin/env python3
"""Link launcher for the two libraries built from the engine's objects.

The objects are compiled with protected visibility for everything that INFERIUM_API does not mark
(default visibility), so the mark survives in each object's symbol table. The launcher runs the link
command that follows its options, after one of:

  --exports MARK RULES OUT
                        writes to OUT a version script that exports exactly the defined symbols of
                        visibility MARK (default, or protected for Clang's objects, whose other
                        symbols are default) whose names match the global patterns of RULES (the
                        engine library: what INFERIUM_API marks, nothing else) and adds it to the link;
                        for the protected mark it links copies of the objects whose protected
                        symbols have default visibility, with -Bsymbolic (below);
  --visible DIR         links copies of the objects (kept in DIR, rewritten only when an object
                        changed) whose protected symbols are given default visibility (the internal
                        library: every symbol visible and interposable like any default symbol, so
                        that data shared with the programs that link it exists once per process).

Protected data is reached through the global offset table in position-independent code, so turning
it into default data needs no other change; calls to the library's own functions stay direct
(-Bsymbolic-functions)."""

import fnmatch
import os
import re
import shlex
import struct
import sys

SHT_SYMTAB = 2
STV_DEFAULT = 0
STV_PROTECTED = 3
GLOBAL_BINDINGS = (1, 2, 10)  # global, weak, unique


def elf_symbols(data):
    """Yields (offset of st_other, name offset, info, other, section index) for every symbol of
    a 64-bit little-endian relocatable object, and the string table as bytes."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return None, []
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    for section in sections:
        if section[1] != SHT_SYMTAB:
            continue
        offset, size, link, entsize = section[4], section[5], section[6], section[9]
        strtab = sections[link]
        strings = data[strtab[4]:strtab[4] + strtab[5]]
        symbols = []
        for i in range(size // entsize):
            base = offset + i * entsize
            name, info, other, shndx = struct.unpack_from("<IBBH", data, base)
            symbols.append((base + 5, name, info, other, shndx))
        return strings, symbols
    return None, []


def symbol_name(strings, offset):
    return strings[offset:strings.index(b"\0", offset)].decode()


def export_patterns(rules_path):
    """The glob patterns of the global part of a version script."""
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


def marked_exports(objects, mark, rules_path, out_path):
    wanted = export_patterns(rules_path)
    names = set()
    for path in objects:
        data = open(path, "rb").read()
        strings, symbols = elf_symbols(data)
        for _, name, info, other, shndx in symbols:
            if shndx == 0 or (other & 3) != mark or (info >> 4) not in GLOBAL_BINDINGS:
                continue
            text = symbol_name(strings, name)
            if wanted.match(text):
                names.add(text)
    body = "".join("    %s;\n" % name for name in sorted(names))
    write_if_changed(out_path, "/* Generated from the objects at link time. */\n{\n  global:\n%s  local:\n    *;\n};\n" % body)


def visible_copy(path, directory):
    target = os.path.join(directory, os.path.relpath(os.path.abspath(path), os.getcwd()).replace("..", "_"))
    source_time = os.stat(path).st_mtime_ns
    try:
        if os.stat(target).st_mtime_ns == source_time:
            return target
    except OSError:
        pass
    data = bytearray(open(path, "rb").read())
    _, symbols = elf_symbols(data)
    for other_offset, _, info, other, shndx in symbols:
        if (other & 3) == STV_PROTECTED and (info >> 4) in GLOBAL_BINDINGS:
            data[other_offset] = (other & ~3) | STV_DEFAULT
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target + ".tmp", "wb") as out:
        out.write(data)
    os.utime(target + ".tmp", ns=(source_time, source_time))
    os.replace(target + ".tmp", target)
    return target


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
    mode = argv[1]
    if mode == "--exports":
        marks = {"default": STV_DEFAULT, "protected": STV_PROTECTED}
        if argv[2] not in marks:
            sys.exit("link_objects.py: unknown mark " + argv[2])
        mark, rules, out, command = marks[argv[2]], argv[3], argv[4], expand(argv[5:])
    elif mode == "--visible":
        directory, command = argv[2], expand(argv[3:])
    else:
        sys.exit("link_objects.py: unknown mode " + mode)
    if command and command[0] == "--":
        command = command[1:]
    objects = [i for i, arg in enumerate(command) if arg.endswith(".o") and os.path.isfile(arg)]
    if mode == "--exports":
        marked_exports([command[i] for i in objects], mark, rules, out)
        command.append("-Wl,--version-script=" + out)
        if mark == STV_PROTECTED:
            # A program compiled with GCC copies the data of a library that it reads directly (a
            # virtual table, a constant), which the linker refuses for protected data: the marked
            # symbols get default visibility in copies of the objects, and every reference inside
            # the library binds to the library's own definitions, as clang compiled them to.
            for i in objects:
                command[i] = visible_copy(command[i], out + ".objects")
            command.append("-Wl,-Bsymbolic")
    else:
        for i in objects:
            command[i] = visible_copy(command[i], directory)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main(sys.argv)
