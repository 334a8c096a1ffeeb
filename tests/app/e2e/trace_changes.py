#!/usr/bin/env python3
"""Reads an strace record of one brvscan start and tells every change made inside its work
folder that did not go through the folder it holds.

The folder held is the descriptor that the start's claim (its flock on the work folder) was taken
on. From the claim on, each process's descriptors are followed: one opened relative to a held
descriptor (openat, openat2), or through a held descriptor's /proc/self/fd/N/ name (also
/proc/thread-self and /proc/PID of the process), with no ".." in its name, is held too, and so are
the duplicates of a held one (dup, dup2, dup3, fcntl F_DUPFD). A closed number is forgotten, so
that a number used again is not taken for the one closed; an exec closes the close-on-exec ones.
Threads share their descriptors (clone with CLONE_FILES); a forked child starts with a copy.

A change is: an open for writing or creating, a rename, link, unlink, mkdir, rmdir, symlink,
mknod, a change of mode, owner, times, size or extended attributes, by a name (relative to a
descriptor, the current folder, or absolute) or through a descriptor alone (fchmod, fchown,
ftruncate, fallocate, fsetxattr, fremovexattr, futimens, and the *at calls given an empty name
with AT_EMPTY_PATH). A change through a held descriptor is counted for the step it came in; any
other change of something inside the work folder (by its path, its real path, or a descriptor
that lies there) is a finding. An absolute name in an *at call is judged by the name, as the
kernel ignores the descriptor then. Paths are resolved as the kernel would ("." and ".." and
doubled slashes taken out, relative ones against the folder they are relative to).

    trace_changes.py --syscalls
        the calls to trace (strace -e trace=LIST)
    trace_changes.py --work WORKPATH --cwd CWD --steps STEPSFILE --start N TRACEFILE
        TRACEFILE from `strace -f -qq -ttt -y -s 4096 --seccomp-bpf -e signal=none
        -e trace=LIST`; CWD the program's first current folder; STEPSFILE lines
        "EPOCHREALTIME start N: step name". Prints tab-separated lines:
            claim    STEP  STRACE-LINE          the claim's flock
            finding  STEP  PATH  STRACE-LINE    a change not through a held descriptor
            held     STEP  COUNT                each step of start N, in order
        Exit 0 once the trace is read, 2 when it cannot be.
"""

import argparse
import os
import re
import sys

# Calls named ?NAME exist on some machines only; strace leaves them out where they do not.
SYSCALLS = [
    # descriptors made, duplicated, closed; processes and threads
    '?open', 'openat', 'openat2', '?creat', 'dup', 'dup2', 'dup3', 'fcntl', 'close',
    'close_range', 'clone', 'clone3', '?fork', '?vfork', 'execve', 'execveat',
    # the claim, the current folder
    'flock', 'chdir', 'fchdir',
    # changes by a name
    '?rename', 'renameat', 'renameat2', '?unlink', 'unlinkat', '?mkdir', 'mkdirat', '?rmdir',
    '?link', 'linkat', '?symlink', 'symlinkat', '?chmod', 'fchmodat', '?chown', '?lchown',
    'fchownat', 'truncate', '?utime', '?utimes', 'utimensat', '?futimesat', '?mknod', 'mknodat',
    'setxattr', 'lsetxattr', 'removexattr', 'lremovexattr',
    # changes through a descriptor alone
    'fchmod', 'fchown', 'ftruncate', 'fallocate', 'fsetxattr', 'fremovexattr',
]

WRITE_FLAGS = re.compile(r'\b(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE|O_APPEND)\b')
PROC_FD = re.compile(r'^/proc/(self|thread-self|[0-9]+)/fd/([0-9]+)(/.*)?$')
PROC_CWD = re.compile(r'^/proc/(self|thread-self|[0-9]+)/cwd(/.*)?$')
LINE = re.compile(r'^([0-9]+) +([0-9]+\.[0-9]+) +(.*)$')

# The calls that change something by a name: the (descriptor, name) argument pairs, from 0
# (None: the current folder).
BY_NAME = {
    'creat': [(None, 0)], 'unlink': [(None, 0)], 'mkdir': [(None, 0)], 'rmdir': [(None, 0)],
    'chmod': [(None, 0)], 'chown': [(None, 0)], 'lchown': [(None, 0)], 'truncate': [(None, 0)],
    'utime': [(None, 0)], 'utimes': [(None, 0)], 'mknod': [(None, 0)], 'setxattr': [(None, 0)],
    'lsetxattr': [(None, 0)], 'removexattr': [(None, 0)], 'lremovexattr': [(None, 0)],
    'rename': [(None, 0), (None, 1)], 'link': [(None, 0), (None, 1)], 'symlink': [(None, 1)],
    'symlinkat': [(1, 2)], 'renameat': [(0, 1), (2, 3)], 'renameat2': [(0, 1), (2, 3)],
    'linkat': [(0, 1), (2, 3)], 'unlinkat': [(0, 1)], 'mkdirat': [(0, 1)], 'mknodat': [(0, 1)],
    'fchmodat': [(0, 1)], 'fchownat': [(0, 1)], 'utimensat': [(0, 1)], 'futimesat': [(0, 1)],
}
THROUGH_DESCRIPTOR = {'fchmod', 'fchown', 'ftruncate', 'fallocate', 'fsetxattr', 'fremovexattr'}


class TraceError(Exception):
    pass


def unescape(text):
    """The bytes strace printed with C escapes, as a str (undecodable bytes kept)."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != '\\' or i + 1 == len(text):
            out += c.encode('utf-8', 'surrogateescape')
            i += 1
            continue
        n = text[i + 1]
        if n in '01234567':
            digits = re.match(r'[0-7]{1,3}', text[i + 1:]).group(0)
            out.append(int(digits, 8) & 0xff)
            i += 1 + len(digits)
        elif n == 'x' and re.match(r'[0-9a-fA-F]{2}', text[i + 2:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += {'n': b'\n', 't': b'\t', 'r': b'\r', 'v': b'\v', 'f': b'\f'}.get(
                n, n.encode('utf-8', 'surrogateescape'))
            i += 2
    return out.decode('utf-8', 'surrogateescape')


def split_call(call):
    """'name(ARGS) = RET' into (name, [arg...], ret); strings, descriptors' <paths> and
    structures kept whole. None when the text is no call."""
    m = re.match(r'^([a-z0-9_]+)\(', call)
    if not m:
        return None
    args, cur, depth, i = [], '', 0, m.end()
    while i < len(call):
        c = call[i]
        if c in '"<':
            # A string or a descriptor's <path>, kept whole up to its unescaped end.
            end = '"' if c == '"' else '>'
            j = i + 1
            while j < len(call) and call[j] != end:
                j += 2 if call[j] == '\\' else 1
            cur += call[i:j + 1]
            i = j + 1
            continue
        if c in '{[(':
            depth += 1
        elif c in '}]':
            depth -= 1
        elif c == ')':
            if depth == 0:
                break
            depth -= 1
        elif c == ',' and depth == 0:
            args.append(cur.strip())
            cur = ''
            i += 1
            continue
        cur += c
        i += 1
    if cur.strip():
        args.append(cur.strip())
    ret = re.sub(r'^ *= *', '', call[i + 1:]) if i < len(call) else '?'
    return m.group(1), args, ret


def descriptor(arg):
    """(number, path) of a descriptor argument or result such as '5</path>'; number None for
    AT_FDCWD, path None when strace gave none or it names no file."""
    m = re.match(r'^(AT_FDCWD|-?[0-9]+)(?:<(.*)>)?', arg or '')
    if not m:
        return -1, None
    number = None if m.group(1) == 'AT_FDCWD' else int(m.group(1))
    path = m.group(2)
    if path is not None:
        path = unescape(path)
        if path.endswith(' (deleted)'):
            path = path[:-len(' (deleted)')]
        if not path.startswith('/'):
            path = None
    return number, path


def quoted(arg):
    """The text of a string argument; None for NULL or anything else."""
    if arg and arg.startswith('"'):
        end = arg.rfind('"')
        if end > 0:
            return unescape(arg[1:end])
    return None


def normal(path):
    parts = []
    for part in path.split('/'):
        if part in ('', '.'):
            continue
        if part == '..':
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return '/' + '/'.join(parts)


def climbs(name):
    return '..' in name.split('/')


class Entry:
    """An open descriptor: where it lies (its path when opened or last seen), whether it goes
    through the folder held, whether an exec closes it."""

    def __init__(self, path, held, cloexec):
        self.path, self.held, self.cloexec = path, held, cloexec


class Table:
    """The descriptors of one or more threads (a process's table) and their current folder."""

    def __init__(self, cwd, entries=None):
        self.cwd = cwd
        self.entries = dict(entries or {})

    def copy(self):
        return Table(self.cwd, {n: Entry(e.path, e.held, e.cloexec) for n, e in self.entries.items()})


class Analyzer:
    def __init__(self, work, cwd, steps):
        self.roots = {normal(work), normal(os.path.realpath(work))}
        self.steps = steps
        self.tables = {}      # thread id -> Table
        self.leaders = {}     # thread id -> its process's id (for /proc/self)
        self.pending = {}     # thread id -> (timestamp, text before <unfinished ...>, line)
        self.adopted = set()  # children seen before their clone's end
        self.first_cwd = cwd
        self.claimed = False
        self.claim = None
        self.findings = []
        self.held = [0] * len(steps)

    def within(self, path):
        return path is not None and any(path == r or path.startswith(r.rstrip('/') + '/') for r in self.roots)

    def step_of(self, ts):
        index = -1
        for k, (at, _) in enumerate(self.steps):
            if at <= ts:
                index = k
        return index

    def step_name(self, index):
        return self.steps[index][1] if index >= 0 else '(before the first step)'

    def table(self, tid):
        if tid not in self.tables:
            # A thread or process seen before its creator's clone returned: the child of a
            # clone under way, which strace shows before the clone's end.
            making = [(t, text) for t, (_, text, _) in self.pending.items()
                      if re.match(r'(clone3?|v?fork)\(', text) and t in self.tables]
            if making:
                parent, text = making[0]
                self.adopt(parent, tid, text)
                self.adopted.add(tid)
            else:
                self.tables[tid] = Table(self.first_cwd if not self.tables else None)
                self.leaders[tid] = tid
        return self.tables[tid]

    def adopt(self, parent, child, call):
        """Gives CHILD of PARENT's CALL (a clone or fork) its descriptors: PARENT's own with
        CLONE_FILES, a copy otherwise."""
        shared = re.search(r'\bCLONE_FILES\b', call) is not None
        self.tables[child] = self.tables[parent] if shared else self.tables[parent].copy()
        thread = re.search(r'\bCLONE_THREAD\b', call) is not None
        self.leaders[child] = self.leaders.get(parent, parent) if thread else child

    # ---- judging ----------------------------------------------------------------------------
    def proc_table(self, tid, who):
        if who == 'thread-self':
            return self.tables.get(tid)
        pid = self.leaders.get(tid, tid) if who == 'self' else int(who)
        return self.tables.get(pid)

    def through(self, tid, number, annotated, rest):
        """(held?, [paths]) of `rest` (empty or "/..." or a relative name) in descriptor
        `number` of thread tid's table."""
        entry = self.table(tid).entries.get(number)
        held = entry is not None and entry.held and not climbs(rest)
        paths = [p for p in (annotated, entry.path if entry else None) if p]
        return held, [normal(p + '/' + rest) if rest else p for p in paths]

    def resolve(self, tid, dirfd_arg, name):
        """(held?, [paths]) of NAME relative to the descriptor argument (None: the current
        folder). paths empty when the folder it is relative to is unknown."""
        table = self.table(tid)
        if name.startswith('/'):
            m = PROC_FD.match(name)
            if m:
                other = self.proc_table(tid, m.group(1))
                if other is None:
                    return False, []
                entry = other.entries.get(int(m.group(2)))
                rest = m.group(3) or ''
                held = entry is not None and entry.held and not climbs(rest)
                return held, [normal(entry.path + rest)] if entry and entry.path else []
            m = PROC_CWD.match(name)
            if m:
                other = self.proc_table(tid, m.group(1))
                base = other.cwd if other else None
                return False, [normal(base + (m.group(2) or ''))] if base else []
            return False, [normal(name)]
        if dirfd_arg is None or dirfd_arg.startswith('AT_FDCWD'):
            return False, [normal(table.cwd + '/' + name)] if table.cwd else []
        number, annotated = descriptor(dirfd_arg)
        return self.through(tid, number, annotated, name)

    def judge(self, ts, tid, held, paths, what, line):
        """Notes a change: True when it went through a held descriptor (to be counted once for
        its call), a finding when it did not and lies inside the work folder."""
        if not self.claimed:
            return False
        if held:
            return True
        step = self.step_of(ts)
        if not paths:
            self.findings.append((step, '(a name relative to an unknown folder) ' + what, line))
            return False
        inside = [p for p in paths if self.within(p)]
        if inside:
            self.findings.append((step, inside[0], line))
        return False

    def count(self, ts, held):
        step = self.step_of(ts)
        if held and step >= 0:
            self.held[step] += 1

    def judge_name(self, ts, tid, dirfd_arg, name_arg, line):
        name = quoted(name_arg)
        if name is None:
            return False
        held, paths = self.resolve(tid, dirfd_arg, name)
        return self.judge(ts, tid, held, paths, name, line)

    def judge_descriptor(self, ts, tid, arg, line):
        number, annotated = descriptor(arg)
        held, paths = self.through(tid, number, annotated, '')
        return (held or bool(paths)) and self.judge(ts, tid, held, paths, arg, line)

    # ---- descriptors ------------------------------------------------------------------------
    def opened(self, tid, ret, held, paths, cloexec):
        number, annotated = descriptor(ret)
        if number is None or number < 0:
            return
        path = annotated or (paths[0] if paths else None)
        self.table(tid).entries[number] = Entry(path, held, cloexec)

    def duplicated(self, tid, source_arg, ret, cloexec):
        number, annotated = descriptor(ret)
        if number is None or number < 0:
            return
        source = self.table(tid).entries.get(descriptor(source_arg)[0])
        held = source is not None and source.held
        path = annotated or (source.path if source else None)
        self.table(tid).entries[number] = Entry(path, held, cloexec)

    def closed(self, tid, name, args):
        entries = self.table(tid).entries
        if name == 'close':
            entries.pop(descriptor(args[0] if args else '')[0], None)
            return
        if len(args) < 3:
            return
        first = descriptor(args[0])[0]
        last = descriptor(args[1])[0] if not args[1].startswith('~') else 1 << 31
        if first is None or last is None or first < 0:
            return
        if 'CLOSE_RANGE_UNSHARE' in args[2]:
            self.tables[tid] = self.table(tid).copy()
            entries = self.tables[tid].entries
        for number in [n for n in entries if first <= n <= last]:
            if 'CLOSE_RANGE_CLOEXEC' in args[2]:
                entries[number].cloexec = True
            else:
                del entries[number]

    def cloned(self, tid, call, ret):
        child = descriptor(ret)[0]
        if child is None or child <= 0:
            return
        if child in self.adopted:
            self.adopted.discard(child)
            return
        self.table(tid)
        self.adopt(tid, child, call)

    def executed(self, tid):
        # An exec leaves only the calling thread, with a table of its own, as the process.
        kept = {n: e for n, e in self.table(tid).entries.items() if not e.cloexec}
        self.tables[tid] = Table(self.table(tid).cwd, kept)
        self.leaders[tid] = tid

    # ---- one call ---------------------------------------------------------------------------
    def call(self, tid, ts, text, line):
        parsed = split_call(text)
        if parsed is None:
            return
        name, args, ret = parsed
        ok = re.match(r'^[0-9]', ret) is not None
        table = self.table(tid)
        for arg in args:
            number, path = descriptor(arg)
            if arg.startswith('AT_FDCWD<') and path:
                table.cwd = path
        def arg(k):
            return args[k] if k < len(args) else ''

        if name in ('open', 'openat', 'openat2', 'creat'):
            if name in ('open', 'creat'):
                dirfd_arg, name_arg, flags = None, arg(0), arg(1)
            else:
                dirfd_arg, name_arg, flags = arg(0), arg(1), arg(2)
            if name == 'creat':
                flags = 'O_CREAT|O_WRONLY|O_TRUNC'
            path_name = quoted(name_arg)
            if path_name is None:
                return
            held, paths = self.resolve(tid, dirfd_arg, path_name)
            if WRITE_FLAGS.search(flags) and 'O_PATH' not in flags:
                self.count(ts, self.judge(ts, tid, held, paths, path_name, line))
            if ok:
                self.opened(tid, ret, held, paths, 'O_CLOEXEC' in flags)
        elif name in ('dup', 'dup2', 'dup3'):
            if ok:
                self.duplicated(tid, arg(0), ret, name == 'dup3' and 'O_CLOEXEC' in arg(2))
        elif name == 'fcntl':
            if ok and arg(1) in ('F_DUPFD', 'F_DUPFD_CLOEXEC'):
                self.duplicated(tid, arg(0), ret, arg(1) == 'F_DUPFD_CLOEXEC')
            elif ok and arg(1) == 'F_SETFD':
                entry = table.entries.get(descriptor(arg(0))[0])
                if entry:
                    entry.cloexec = 'FD_CLOEXEC' in arg(2)
        elif name in ('clone', 'clone3', 'fork', 'vfork'):
            if ok:
                self.cloned(tid, text, ret)
        elif name in ('execve', 'execveat'):
            if ok:
                self.executed(tid)
        elif name == 'flock':
            number, path = descriptor(arg(0))
            if not self.claimed and ok and 'LOCK_EX' in arg(1) and path and normal(path) in self.roots:
                entry = table.entries.get(number)
                if entry is None:
                    entry = table.entries[number] = Entry(path, True, False)
                entry.held = True
                self.claimed = True
                self.claim = (self.step_of(ts), line)
        elif name == 'chdir':
            d = quoted(arg(0))
            if ok and d is not None and table.cwd is not None:
                table.cwd = normal(d if d.startswith('/') else table.cwd + '/' + d)
        elif name == 'fchdir':
            if ok:
                number, path = descriptor(arg(0))
                entry = table.entries.get(number)
                table.cwd = path or (entry.path if entry else None)
        elif name in THROUGH_DESCRIPTOR:
            self.count(ts, self.judge_descriptor(ts, tid, arg(0), line))
        elif name in BY_NAME:
            held = False
            for d, n in BY_NAME[name]:
                dirfd_arg = None if d is None else arg(d)
                empty = quoted(arg(n)) == ''
                if name in ('utimensat', 'futimesat') and arg(n) == 'NULL' or empty and 'AT_EMPTY_PATH' in text:
                    held |= self.judge_descriptor(ts, tid, dirfd_arg, line)
                else:
                    held |= self.judge_name(ts, tid, dirfd_arg, arg(n), line)
            self.count(ts, held)

    def read(self, lines):
        seen = 0
        for raw in lines:
            line = raw.rstrip('\n')
            m = LINE.match(line)
            if not m:
                continue
            tid, ts, text = int(m.group(1)), float(m.group(2)), m.group(3)
            if text.endswith('<unfinished ...>'):
                entry = text[:-len('<unfinished ...>')]
                self.pending[tid] = (ts, entry, line)
                seen += 1
                # A number is free again once close is entered: another thread may take it
                # before this close returns.
                parsed = split_call(entry.rstrip().rstrip(',') + ')')
                if parsed and parsed[0] in ('close', 'close_range'):
                    self.closed(tid, parsed[0], parsed[1])
                continue
            resumed = re.match(r'^<\.\.\. ([a-z0-9_]+) resumed> ?(.*)$', text)
            if resumed:
                if tid not in self.pending:
                    continue
                ts, entry, first = self.pending.pop(tid)
                text = entry + resumed.group(2)
                name = resumed.group(1)
                line = first + ' ... ' + resumed.group(0)
                if name in ('close', 'close_range'):
                    continue
            elif text.startswith(('close(', 'close_range(')):
                parsed = split_call(text)
                if parsed:
                    self.table(tid)
                    self.closed(tid, parsed[0], parsed[1])
                seen += 1
                continue
            if split_call(text) is None:
                continue
            seen += 1
            self.call(tid, ts, text, line)
        return seen


def read_steps(path, start):
    steps = []
    mark = 'start %s:' % start
    try:
        with open(path, encoding='utf-8', errors='surrogateescape') as f:
            for line in f:
                at, _, rest = line.rstrip('\n').partition(' ')
                if not rest.startswith(mark):
                    continue
                steps.append((float(at), rest[len(mark):].strip()))
    except (OSError, ValueError) as e:
        raise TraceError('cannot read the steps file %s: %s' % (path, e))
    return steps


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--syscalls', action='store_true')
    parser.add_argument('--work')
    parser.add_argument('--cwd')
    parser.add_argument('--steps')
    parser.add_argument('--start')
    parser.add_argument('trace', nargs='?')
    a = parser.parse_args(argv)
    if a.syscalls:
        print(','.join(SYSCALLS))
        return 0
    if not (a.work and a.cwd and a.steps and a.start and a.trace):
        parser.error('--work, --cwd, --steps, --start and TRACEFILE are needed')
    try:
        steps = read_steps(a.steps, a.start)
        analyzer = Analyzer(a.work, normal(a.cwd), steps)
        try:
            with open(a.trace, encoding='utf-8', errors='surrogateescape') as f:
                seen = analyzer.read(f)
        except OSError as e:
            raise TraceError('cannot read the trace %s: %s' % (a.trace, e))
        if seen == 0:
            raise TraceError('no call of strace -f -ttt in the trace %s' % a.trace)
    except TraceError as e:
        print('trace_changes.py: %s' % e, file=sys.stderr)
        return 2
    out = []
    if analyzer.claim:
        out.append('claim\t%s\t%s' % (analyzer.step_name(analyzer.claim[0]), analyzer.claim[1]))
    for step, path, line in analyzer.findings:
        out.append('finding\t%s\t%s\t%s' % (analyzer.step_name(step), path, line))
    for k, (_, name) in enumerate(steps):
        out.append('held\t%s\t%d' % (name, analyzer.held[k]))
    sys.stdout.write(''.join(o + '\n' for o in out))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
