#!/usr/bin/env python3
"""Tests of trace_changes.py, the reader of the traced work folder test's strace records: a
table of small hand-written records, each after the same claim, with the changes it must find
and the changes through the folder held it must count; then a record strace makes of a small
program, so that the reader keeps up with the lines strace really writes."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ANALYZER = os.path.join(HERE, 'trace_changes.py')

# The records name the work folder W by the home's path, as the program does; strace's
# descriptor paths give its real path R (the home is a link to another folder).
CLAIM = '''\
100 openat(AT_FDCWD</cwd>, "W", O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 3<R>
100 flock(3<R>, LOCK_EX|LOCK_NB) = 0
'''
BY_PATH_FOLDER = '100 openat(AT_FDCWD</cwd>, "W", O_PATH|O_DIRECTORY|O_CLOEXEC) = 5<R>\n'
BY_PATH_PAGE = '100 openat(AT_FDCWD</cwd>, "W/p.jpg", O_RDONLY|O_CLOEXEC) = 6<R/p.jpg>\n'
THREAD = ('100 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM,'
          ' child_tid=0x7f0, parent_tid=0x7f0, exit_signal=0, stack=0x7f1, stack_size=0x7fff80,'
          ' tls=0x7f2} => {parent_tid=[101]}, 88) = 101\n')
FORK = '100 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f3) = 200\n'

# name, record after the claim, paths found (W or R for the work folder), changes counted.
CASES = [
    ('a file made relative to the folder held',
     '100 openat(3<R>, ".p.tmp", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 4<R/.p.tmp>\n'
     '100 renameat(3<R>, ".p.tmp", 3<R>, "p.jpg") = 0\n',
     [], 2),
    ('the folder opened again by its path, a file removed through it',
     BY_PATH_FOLDER + '100 unlinkat(5<R>, "p.jpg", 0) = 0\n',
     ['R/p.jpg'], 0),
    ('a folder made relative to a copy of that descriptor',
     BY_PATH_FOLDER + '100 dup(5<R>) = 7<R>\n100 mkdirat(7<R>, "sub", 0777) = 0\n',
     ['R/sub'], 0),
    ('/proc/self/fd/N/ names of the descriptor held',
     '100 rename("/proc/self/fd/3/.p.tmp", "/proc/self/fd/3/p.jpg") = 0\n'
     '100 openat(AT_FDCWD</cwd>, "/proc/thread-self/fd/3/sub", O_PATH|O_DIRECTORY) = 8<R/sub>\n'
     '100 unlinkat(8<R/sub>, "q.jpg", 0) = 0\n',
     [], 2),
    ('/proc/self/fd/N/ name of a descriptor opened by the path',
     BY_PATH_FOLDER + '100 openat(AT_FDCWD</cwd>, "/proc/self/fd/5/p.jpg", O_WRONLY|O_TRUNC) = 6<R/p.jpg>\n',
     ['R/p.jpg'], 0),
    ('/proc/PID/fd/N/ of the process itself and of another',
     '100 unlink("/proc/100/fd/3/p.jpg") = 0\n100 unlink("/proc/999/fd/3/p.jpg") = 0\n',
     ['(a name relative to an unknown folder) /proc/999/fd/3/p.jpg'], 1),
    ('a page opened by its path, its mode changed through that descriptor',
     BY_PATH_PAGE + '100 fchmod(6<R/p.jpg>, 0600) = 0\n',
     ['R/p.jpg'], 0),
    ('a page opened by its path, changed through its descriptor alone',
     BY_PATH_PAGE + '100 ftruncate(6<R/p.jpg>, 0) = 0\n100 utimensat(6<R/p.jpg>, NULL, NULL, 0) = 0\n'
     '100 fchownat(6<R/p.jpg>, "", 0, 0, AT_EMPTY_PATH) = 0\n',
     ['R/p.jpg', 'R/p.jpg', 'R/p.jpg'], 0),
    ('a page opened relative to the folder held, changed through its descriptor',
     '100 openat(3<R>, "p.jpg", O_RDONLY|O_CLOEXEC) = 6<R/p.jpg>\n100 fchmod(6<R/p.jpg>, 0600) = 0\n'
     '100 fsetxattr(6<R/p.jpg>, "user.x", "1", 1, 0) = 0\n',
     [], 2),
    ('duplicates of the descriptor held',
     '100 dup(3<R>) = 7<R>\n100 fcntl(7<R>, F_DUPFD_CLOEXEC, 0) = 8<R>\n'
     '100 dup3(8<R>, 9, O_CLOEXEC) = 9<R>\n100 mkdirat(9<R>, "sub", 0777) = 0\n',
     [], 1),
    ('a closed number used again by an open by the path',
     '100 openat(3<R>, "sub", O_PATH|O_DIRECTORY|O_CLOEXEC) = 5<R/sub>\n100 close(5<R/sub>) = 0\n'
     '100 openat(AT_FDCWD</cwd>, "W/sub", O_PATH|O_DIRECTORY|O_CLOEXEC) = 5<R/sub>\n'
     '100 unlinkat(5<R/sub>, "p.jpg", 0) = 0\n',
     ['R/sub/p.jpg'], 0),
    ('the descriptor held closed, its number given again by a call the trace does not show',
     '100 close(3<R>) = 0\n100 unlinkat(3<R>, "p.jpg", 0) = 0\n',
     ['R/p.jpg'], 0),
    ('the descriptor held closed, its number taken by dup2 of another',
     BY_PATH_FOLDER + '100 dup2(5<R>, 3<R>) = 3<R>\n100 unlinkat(3<R>, "p.jpg", 0) = 0\n',
     ['R/p.jpg'], 0),
    ('".." in a name relative to the folder held',
     '100 unlinkat(3<R>, "sub/../p.jpg", 0) = 0\n'
     '100 openat(3<R>, "sub/..", O_PATH|O_DIRECTORY) = 5<R>\n100 unlinkat(5<R>, "q.jpg", 0) = 0\n',
     ['R/p.jpg', 'R/q.jpg'], 0),
    ('an absolute name in an *at call is judged by the name',
     '100 unlinkat(3<R>, "W/p.jpg", 0) = 0\n100 unlinkat(3<R>, "/elsewhere/p.jpg", 0) = 0\n'
     '100 mkdirat(AT_FDCWD</cwd>, "/proc/self/fd/3/sub", 0777) = 0\n',
     ['W/p.jpg'], 1),
    ('changes by the path, relative to the current folder too',
     '100 openat(AT_FDCWD</cwd>, "W/p.jpg", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4<R/p.jpg>\n'
     '100 chdir("W/..") = 0\n100 unlink("brivanescan/q.jpg") = 0\n100 unlink("/elsewhere/q.jpg") = 0\n',
     ['W/p.jpg', 'W/q.jpg'], 0),
    ('reading by the path changes nothing',
     BY_PATH_PAGE + '100 openat(AT_FDCWD</cwd>, "W/sub", O_PATH|O_DIRECTORY) = 7<R/sub>\n',
     [], 0),
    ('a thread shares the descriptors, a forked child has a copy of its own',
     '100 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD, exit_signal=0}'
     ' <unfinished ...>\n'
     '101 unlinkat(3<R>, "a.jpg", 0) = 0\n'
     '100 <... clone3 resumed> => {parent_tid=[101]}, 88) = 101\n'
     + FORK +
     '100 close(3<R> <unfinished ...>\n'
     '101 openat(AT_FDCWD</cwd>, "W", O_PATH|O_DIRECTORY) = 3<R>\n'
     '100 <... close resumed>) = 0\n'
     '200 unlinkat(3<R>, "b.jpg", 0) = 0\n'
     '100 unlinkat(3<R>, "c.jpg", 0) = 0\n'
     '101 unlinkat(3<R>, "d.jpg", 0) = 0\n',
     ['R/c.jpg', 'R/d.jpg'], 2),
    ('an exec closes the close-on-exec descriptors',
     FORK + '200 execve("/bin/true", ["true"], 0x7ff /* 3 vars */) = 0\n'
     '200 openat(AT_FDCWD</cwd>, "W", O_PATH|O_DIRECTORY) = 3<R>\n200 unlinkat(3<R>, "p.jpg", 0) = 0\n'
     '100 unlinkat(3<R>, "q.jpg", 0) = 0\n',
     ['R/p.jpg'], 1),
]


class TraceChanges(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='trace-changes-')
        self.addCleanup(shutil.rmtree, self.dir)
        os.makedirs(os.path.join(self.dir, 'real', 'brivanescan', 'sub'))
        os.symlink('real', os.path.join(self.dir, 'home'))
        self.work = os.path.join(self.dir, 'home', 'brivanescan')
        self.real = os.path.join(self.dir, 'real', 'brivanescan')
        self.steps = os.path.join(self.dir, 'steps')

    def analyze(self, record, steps=((1.0, 'the session'),), start=1, cwd='/cwd'):
        """Runs the reader on RECORD (lines "PID CALL", numbered 1000, 1001, ... on strace's
        clock) and returns its exit status and its lines, each split at its tabs."""
        lines = []
        for k, line in enumerate(record.splitlines()):
            pid, call = line.split(' ', 1)
            call = call.replace('"W', '"' + self.work).replace('<R', '<' + self.real)
            lines.append('%s %d.000000 %s' % (pid, 1000 + k, call))
        trace = os.path.join(self.dir, 'trace')
        with open(trace, 'w') as f:
            f.write(''.join(line + '\n' for line in lines))
        with open(self.steps, 'w') as f:
            f.write(''.join('%.6f start %d: %s\n' % (at, start, name) for at, name in steps))
            f.write('%.6f start %d: a step of another start\n' % (1100, start + 1))
        done = subprocess.run([sys.executable, ANALYZER, '--work', self.work, '--cwd', cwd,
                               '--steps', self.steps, '--start', str(start), trace],
                              capture_output=True, text=True)
        return done.returncode, [line.split('\t') for line in done.stdout.splitlines()], done.stderr

    def named(self, path):
        return path.replace('W/', self.work + '/').replace('R/', self.real + '/')

    def test_cases(self):
        for name, record, found, counted in CASES:
            with self.subTest(name):
                status, out, err = self.analyze(CLAIM + record)
                self.assertEqual(status, 0, err)
                self.assertEqual([o[0] for o in out if o[0] == 'claim'], ['claim'], out)
                findings = [o for o in out if o[0] == 'finding']
                self.assertEqual([f[2] for f in findings], [self.named(p) for p in found], out)
                self.assertEqual([o[1:] for o in out if o[0] == 'held'], [['the session', str(counted)]], out)

    def test_finding_names_its_step_and_line(self):
        status, out, err = self.analyze(CLAIM + BY_PATH_FOLDER + '100 unlinkat(5<R>, "p.jpg", 0) = 0\n',
                                        steps=((999.5, 'the start'), (1002.5, 'a page deleted')))
        self.assertEqual(status, 0, err)
        self.assertEqual(out[0][:2], ['claim', 'the start'])
        self.assertIn('flock(', out[0][2])
        self.assertEqual(out[1][:3], ['finding', 'a page deleted', self.real + '/p.jpg'])
        self.assertTrue(out[1][3].startswith('100 1003.000000 unlinkat(5<'), out[1])

    def test_changes_counted_in_their_steps(self):
        record = CLAIM + ('100 unlinkat(3<R>, "a.jpg", 0) = 0\n' * 2) + '100 mkdirat(3<R>, "b", 0777) = 0\n'
        status, out, err = self.analyze(record, steps=((999.5, 'the start'), (1001.5, 'two'),
                                                       (1003.5, 'one'), (1010, 'none')))
        self.assertEqual(status, 0, err)
        self.assertEqual([o for o in out if o[0] == 'held'],
                         [['held', 'the start', '0'], ['held', 'two', '2'], ['held', 'one', '1'],
                          ['held', 'none', '0']])

    def test_nothing_checked_without_the_claim(self):
        status, out, err = self.analyze(
            '100 openat(AT_FDCWD</cwd>, "W", O_RDONLY|O_DIRECTORY) = 3<R>\n'
            '100 flock(3<R>, LOCK_SH) = 0\n'
            '100 flock(4</elsewhere>, LOCK_EX|LOCK_NB) = 0\n'
            '100 unlinkat(3<R>, "p.jpg", 0) = 0\n')
        self.assertEqual(status, 0, err)
        self.assertEqual(out, [['held', 'the session', '0']])

    def test_unreadable_trace(self):
        with open(self.steps, 'w') as f:
            f.write('1.0 start 1: the session\n')
        not_traced = os.path.join(self.dir, 'not-traced')
        with open(not_traced, 'w') as f:
            f.write('openat(AT_FDCWD, "x", O_RDONLY) = 3\n')
        for name, trace in (('missing', os.path.join(self.dir, 'missing')), ('not strace -f -ttt', not_traced)):
            with self.subTest(name):
                done = subprocess.run([sys.executable, ANALYZER, '--work', self.work, '--cwd', '/',
                                       '--steps', self.steps, '--start', '1', trace],
                                      capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(trace, done.stderr)

    def test_record_of_strace(self):
        """strace's own lines of a small program that claims the folder, changes it through
        the folder held (also from a thread) and by its path (also from a forked child)."""
        if not shutil.which('strace'):
            self.fail('strace is missing (scripts/install-deps.sh installs it)')
        program = textwrap.dedent('''\
            import fcntl, os, sys, threading
            work = sys.argv[1]
            held = os.open(work, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            page = os.open("p \\u9875.jpg", os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, dir_fd=held)
            os.fchmod(page, 0o600)
            os.close(page)
            thread = threading.Thread(target=os.mkdir, args=("/proc/self/fd/%d/made" % held,))
            thread.start()
            thread.join()
            page = os.open(os.path.join(work, "p \\u9875.jpg"), os.O_RDONLY)
            os.fchmod(page, 0o644)
            child = os.fork()
            if child == 0:
                os.rmdir(os.path.join(work, "made"))
                os._exit(0)
            os.waitpid(child, 0)
            ''')
        trace = os.path.join(self.dir, 'strace.trace')
        syscalls = subprocess.run([sys.executable, ANALYZER, '--syscalls'], capture_output=True,
                                  text=True, check=True).stdout.strip()
        traced = subprocess.run(['strace', '-f', '-qq', '-ttt', '-y', '-s', '4096', '--seccomp-bpf',
                                 '-e', 'signal=none', '-e', 'trace=' + syscalls, '-o', trace,
                                 sys.executable, '-c', program, self.work],
                                capture_output=True, text=True, cwd=self.dir)
        self.assertEqual(traced.returncode, 0, 'strace could not trace a program here: ' + traced.stderr)
        with open(self.steps, 'w') as f:
            f.write('1.0 start 1: the session\n')
        done = subprocess.run([sys.executable, ANALYZER, '--work', self.work, '--cwd', self.dir,
                               '--steps', self.steps, '--start', '1', trace],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = [line.split('\t') for line in done.stdout.splitlines()]
        self.assertEqual([o[0] for o in out].count('claim'), 1, out)
        self.assertEqual([(o[2], o[3].split(None, 2)[2].split('(')[0]) for o in out if o[0] == 'finding'],
                         [(self.real + '/p \u9875.jpg', 'fchmod'), (self.work + '/made', 'rmdir')], out)
        self.assertEqual([o for o in out if o[0] == 'held'], [['held', 'the session', '3']])


if __name__ == '__main__':
    unittest.main(verbosity=2)
