#!/usr/bin/env python3
"""The tree's own rules, read from the sources: one line per finding, exit 1 on any.

- A file includes only headers of its own folder or of folders before it in the
  layer order (TP_LAYERS in the root CMakeLists.txt); TP_APART folders include
  only themselves; TP_USERS folders and every tests/ folder may include anything.
- A folder's CMakeLists.txt links no target of a folder after it.
- POSIX and other operating-system headers and calls only in platform/.
- Qt Widgets and Qt Gui (headers and CMake targets) only under app/ (and in the
  programs that may use everything).
- The XML library loads a text only in the markup reader
  (foundation/codec/MarkupReader.cpp), which bounds it; tests, fuzz targets and
  the simulators in tools/ may load their own.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".c", ".in")

# Operating-system headers: the platform layer's business alone.
OS_HEADER = re.compile(
    r"^(unistd|fcntl|dlfcn|pthread|signal|poll|netdb|pwd|grp|spawn|semaphore|termios|dirent|execinfo|"
    r"link|ucontext|sched|syslog|utime|mqueue|libgen|glob|fnmatch|wordexp|pty|utmp|err|elf|"
    r"windows|winsock2|ws2tcpip|io|process|direct)\.h$"
    r"|^(sys|netinet|arpa|linux|asm|bits|mach)/")
# Operating-system calls (POSIX and Linux), written as a call; `::name(` counts too.
OS_CALLS = [
    "getpid", "getppid", "gettid", "getuid", "geteuid", "getgid", "getpwuid", "getpwuid_r",
    "localtime_r", "gmtime_r", "ctime_r", "asctime_r", "setenv", "unsetenv", "putenv",
    "dlopen", "dlsym", "dlclose", "dlerror", "fork", "vfork", "execv", "execve", "execvp", "execl",
    "execlp", "waitpid", "wait4", "kill", "sigaction", "sigprocmask", "pipe", "pipe2",
    "usleep", "nanosleep", "sysconf", "shm_open", "shm_unlink", "sem_open", "sem_unlink", "mmap",
    "munmap", "ftruncate", "fsync", "isatty", "_exit", "syscall", "ioctl", "prctl", "socketpair",
]
OS_CALL = re.compile(r"(?<![\w.>:$])(?:::)?\b(" + "|".join(OS_CALLS) + r")\s*\(")
# Qt's widget and drawing modules, by their module include names.
QT_GUI_MODULE = re.compile(r"^Qt(Gui|Widgets|OpenGL|OpenGLWidgets|Svg|SvgWidgets|PrintSupport)(/|$)")
# The XML library's load functions: by name, and xml_document::load(stream) as
# `.load(` with an argument other than an atomic's memory order.
PUGI_LOAD = re.compile(r"\b(load_buffer_inplace_own|load_buffer_inplace|load_buffer|load_string|load_file)\s*\(")
PUGI_STREAM_LOAD = re.compile(r"\.load\s*\(\s*(?!\)|std::memory_order)")
MARKUP_READER = "foundation/codec/MarkupReader.cpp"
QT_GUI_TARGET = re.compile(r"Qt6?::(Gui|Widgets|OpenGL|OpenGLWidgets|Svg|SvgWidgets|PrintSupport)\b")


def git_files():
    """Tracked files and untracked ones git does not ignore, as paths from the root."""
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True, text=True).stdout
    return sorted({f for f in out.splitlines() if os.path.isfile(os.path.join(ROOT, f))})


def cmake_list(text, name):
    match = re.search(r"set\(\s*" + name + r"\b(.*?)\)", text, re.S)
    if not match:
        sys.exit(f"scripts/check: the root CMakeLists.txt sets no {name}")
    body = re.sub(r"#[^\n]*", "", match.group(1))
    return body.split()


def qt_gui_headers():
    """Class headers of Qt Gui and Qt Widgets (<QWidget>, <QPainter>, …)."""
    folders = []
    try:
        base = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_HEADERS"], capture_output=True,
                              text=True).stdout.strip()
        if base:
            folders.append(base)
    except OSError:
        pass
    folders += ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"]
    names = set()
    for base in folders:
        for module in ("QtGui", "QtWidgets", "QtOpenGL", "QtOpenGLWidgets", "QtSvg", "QtSvgWidgets",
                       "QtPrintSupport"):
            folder = os.path.join(base, module)
            if os.path.isdir(folder):
                names.update(n for n in os.listdir(folder) if n.startswith("Q") and "." not in n)
        if names:
            break
    return names


def strip_comments_and_strings(text):
    """The code with comments and string/character literals blanked (line numbers kept)."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(blank, text)


class Tree:
    def __init__(self):
        root_cmake = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
        self.layers = cmake_list(root_cmake, "TP_LAYERS")
        self.apart = cmake_list(root_cmake, "TP_APART")
        self.users = cmake_list(root_cmake, "TP_USERS")
        self.folders = sorted(self.layers + self.apart + self.users, key=len, reverse=True)
        self.findings = []

    def folder_of(self, path):
        for folder in self.folders:
            if path == folder or path.startswith(folder + "/"):
                return folder
        return None

    def rank(self, folder):
        return self.layers.index(folder) if folder in self.layers else None

    def may_use_all(self, path, folder):
        return folder in self.users or "/tests/" in "/" + path

    def report(self, path, line, text):
        self.findings.append(f"{path}:{line}: {text}" if line else f"{path}: {text}")

    def include_target(self, path, include):
        """The folder an #include "..." names, or None for a header outside the tree's folders."""
        local = os.path.normpath(os.path.join(os.path.dirname(path), include))
        if os.path.exists(os.path.join(ROOT, local)):
            return self.folder_of(local)
        return self.folder_of(os.path.normpath(include))

    def check_source(self, path, qt_gui):
        folder = self.folder_of(path)
        if folder is None:
            self.report(path, 0, "source file outside every folder of the layer order (root CMakeLists.txt)")
            return
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        uses_all = self.may_use_all(path, folder)
        platform = folder == "platform"
        gui_allowed = folder == "app" or folder in self.users
        for number, line in enumerate(text.splitlines(), 1):
            quoted = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            angled = re.match(r"\s*#\s*include\s*<([^>]+)>", line)
            if quoted and not uses_all:
                target = self.include_target(path, quoted.group(1))
                if target and target != folder and not self.may_include(folder, target):
                    self.report(path, number, f'{folder}/ includes "{quoted.group(1)}" of {target}/, '
                                              f'which does not come before it in the layer order')
            if angled:
                header = angled.group(1)
                if not platform and OS_HEADER.search(header):
                    self.report(path, number, f"operating-system header <{header}> outside platform/ "
                                              f"(use or add a platform:: function)")
                if not gui_allowed and (QT_GUI_MODULE.match(header) or header in qt_gui):
                    self.report(path, number, f"Qt Gui/Widgets header <{header}> outside app/")
        self.check_markup_loads(path, folder)
        if not platform:
            code = strip_comments_and_strings(text)
            for number, line in enumerate(code.splitlines(), 1):
                if line.lstrip().startswith("#"):
                    continue
                for call in OS_CALL.finditer(line):
                    self.report(path, number, f"operating-system call {call.group(1)}() outside platform/ "
                                              f"(use or add a platform:: function)")

    def check_markup_loads(self, path, folder):
        """The XML library's loads only in the markup reader."""
        if path == MARKUP_READER or folder.startswith("tools/") or "/tests/" in "/" + path \
                or "/fuzz/" in "/" + path:
            return
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        uses_pugi = "pugixml.hpp" in text or "MarkupReader.h" in text
        code = strip_comments_and_strings(text)
        for number, line in enumerate(code.splitlines(), 1):
            found = PUGI_LOAD.search(line) or (uses_pugi and PUGI_STREAM_LOAD.search(line))
            if found:
                self.report(path, number, "the XML library loads a text outside the markup reader "
                                          "(read it through ReadMarkup, foundation/codec/MarkupReader.h)")

    def may_include(self, folder, target):
        if folder in self.apart or target in self.apart:
            return False
        if target in self.users:
            return False
        own, other = self.rank(folder), self.rank(target)
        return own is not None and other is not None and other < own

    def check_cmake(self, files):
        """Targets a folder links must come from folders before it."""
        defined = {}
        cmake_files = [f for f in files if os.path.basename(f) == "CMakeLists.txt" and f != "CMakeLists.txt"]
        for path in cmake_files:
            folder = self.folder_of(path)
            text = open(os.path.join(ROOT, path), encoding="utf-8").read()
            for name in re.findall(r"tp_add_library\(\s*NAME\s+([\w-]+)", text) + \
                    re.findall(r"add_library\(\s*([\w-]+)", text):
                defined.setdefault(name, folder)
        # The aggregates of the foundation and the hostlink libraries rank with the
        # last of their libraries.
        defined.setdefault("foundation", "foundation/store")
        defined.setdefault("hostlink", "hostlink/driver")
        for path in cmake_files:
            folder = self.folder_of(path)
            if folder is None:
                self.report(path, 0, "CMakeLists.txt outside every folder of the layer order")
                continue
            text = re.sub(r"#[^\n]*", "", open(os.path.join(ROOT, path), encoding="utf-8").read())
            if folder not in self.users and folder != "app":
                for match in QT_GUI_TARGET.finditer(text):
                    self.report(path, 0, f"links {match.group(0)} outside app/")
            if folder in self.users:
                continue
            for call in re.finditer(r"(tp_add_library|target_link_libraries)\((.*?)\)", text, re.S):
                args = call.group(2).split()
                if call.group(1) == "tp_add_library":
                    args = [a for a in args if a not in ("NAME", "DEPS", "PRIVATE_DEPS", "EXCLUDE")][1:]
                else:
                    args = args[1:]
                for name in args:
                    target = defined.get(name)
                    if target and target != folder and not self.may_include(folder, target) \
                            and not (target in self.users and name.startswith("tp_testmain")) \
                            and name != "testsupport":
                        self.report(path, 0, f"{folder}/ links {name} of {target}/, which does not come "
                                             f"before it in the layer order")


def main():
    tree = Tree()
    files = git_files()
    qt_gui = qt_gui_headers()
    if not qt_gui:
        tree.findings.append("scripts/check: Qt Gui headers not found (is qt6-base-dev installed?)")
    for path in files:
        if path.endswith(SOURCE_SUFFIXES) and not path.startswith(("build", ".")):
            tree.check_source(path, qt_gui)
    tree.check_cmake(files)
    for finding in tree.findings:
        print(finding)
    return 1 if tree.findings else 0


if __name__ == "__main__":
    sys.exit(main())
