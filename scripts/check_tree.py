#!/usr/bin/env python3
r"""The tree's own rules, read from the sources: one line per finding, exit 1 on any.

- A file includes only headers of its own folder or of folders before it in the
  layer order (TP_LAYERS in the root CMakeLists.txt); TP_APART folders include
  only themselves; TP_USERS folders and every tests/ folder may include anything.
- A folder's CMakeLists.txt links no target of a folder after it.
- POSIX and other operating-system headers and calls only in platform/.
- Qt Widgets and Qt Gui (headers and CMake targets) only under app/ (and in the
  programs that may use everything).
- Every entry into a parser of outside text (the XML library pugixml, libxml2,
  Qt's DOM and XML stream reader, Qt's rich text, and the rich text a label, a
  tip or a message box reads a text that looks like markup as), however it is
  spelt, only in that parser's bounded reader, as PARSER_DOORS lists them;
  tests, fuzz targets and the folders that may use everything (the simulators
  in tools/, bench/, testsupport/) may enter any.
- A file is read only in platform/, through platform::ReadBoundedFile (a file
  of the program folder is anybody's text: never through a link, never a
  pipe, never past its bound): no std::ifstream, fopen for reading, QFile
  opened for reading or read, QSettings or picture loaded from a path
  elsewhere; tests, tools and the build-time generators may read their own.
- Every text written to the log files is GBK: no literal of a log line's
  text (an argument of a call that logs, or a constant, variable or function
  of the same file whose value such a call takes) holds a byte outside ASCII,
  so no source file's own encoding (UTF-8) reaches a log; such a text is
  written as GBK escapes ("\xC7\xEB\xC7\xF3" for "请求"). A Qt text reaches a
  log line through LogText (foundation/log/LogText.h) alone: none of Qt's own
  conversions to bytes (toUtf8, toLocal8Bit, toStdString, toLatin1,
  qPrintable, qUtf8Printable) stands in a log line's text, in the body of a
  function named for the log, or on a Qt error text (errorString) anywhere.
  A text of the language table (Big5 in the traditional edition) reaches a
  log file's writer through LogText of it with its code page alone: no table
  lookup, fill of one or worded reason (or a name of the same function or
  file whose value is one) stands in a writer's arguments outside LogText.
- What a decoder makes of its input is bounded where it is made: a record
  frame of the sessions and services is begun only through
  FrameRoom::BeginRecordFrame (session/FrameRoom.cpp), which refuses one past
  the link's room, and zero-flag blocks are walked one after another (the
  cursor form of UnZeroCompress, a record for each block) only in the page
  decoder (services/regional/RegionalPages.cpp), which takes each record from
  its budget; the codecs, tests, benchmarks and tools may do either.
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
# Qt's calls that change the process's environment, which no test makes: other
# threads read it (the log thread's converter, Qt, the C library's time zone),
# the C library frees its table when a variable is added or removed, and the
# tests of a suite share one process. A test changes a variable the test main
# preset, through CScopedVariable or SetTestVariable (testsupport/).
ENV_CHANGE = re.compile(r"(?<![\w.>:$])(?:::)?\b(qputenv|qunsetenv)\s*\(")
# Qt's widget and drawing modules, by their module include names.
QT_GUI_MODULE = re.compile(r"^Qt(Gui|Widgets|OpenGL|OpenGLWidgets|Svg|SvgWidgets|PrintSupport)(/|$)")


class ParserDoor:
    """A parser of outside text: the one file that may enter it (None: no file
    may; a tuple: a class's header and source), what a finding tells to do
    instead, and its entries: names that enter it wherever they stand in the
    code (called through `.`, `->`, a member pointer, split across lines), and
    `needs_pugixml` those that enter it only in a file that sees pugixml (the
    generic `load`)."""

    def __init__(self, parser, door, instead, entries, needs_pugixml=None):
        self.parser = parser
        self.doors = door if isinstance(door, tuple) else (door,) if door else ()
        self.door = self.doors[0] if self.doors else None
        self.instead = instead
        self.entries = re.compile(entries)
        self.needs_pugixml = re.compile(needs_pugixml) if needs_pugixml else None


# The one allow table: every entry into a parser of outside text, and its
# bounded reader.
PARSER_DOORS = [
    ParserDoor("the XML library (pugixml)", "foundation/codec/MarkupReader.cpp",
               "read it through ReadMarkup, foundation/codec/MarkupReader.h",
               # Its loads by name, and the allocation functions its bound is charged through.
               r"\b(?:load_buffer_inplace_own|load_buffer_inplace|load_buffer|load_string|load_file|append_buffer"
               r"|set_memory_management_functions)\b",
               # xml_document::load(stream): `.load(`, `->load(` with an argument other than an
               # atomic's memory order, or a member pointer to it.
               r"(?:\.|->)\s*load\s*\((?!\s*\)|\s*(?:std\s*::\s*)?memory_order)"
               r"|\bxml_document\s*::\s*load\b"),
    ParserDoor("libxml2", "app/HtmlDocument.cpp", "read the page through app/HtmlDocument.h",
               # Its readers and parsers, their contexts and text readers (not the
               # types xmlParser…, htmlParser…), and its headers.
               r"\b(?:html|xml)(?:Read|Ctxt|Parse(?!r)|SAXParse|SAXUserParse|Recover|ReaderFor|ReaderNew"
               r"|NewTextReader|NewParserCtxt|Create\w*ParserCtxt)\w*"
               r"|#\s*include\s*[<\"]libxml/"),
    ParserDoor("Qt's DOM and XML stream reader", None, "read XML through ReadMarkup, "
               "foundation/codec/MarkupReader.h",
               r"\bsetContent\b|\bQXmlStreamReader\b|\bQXmlSimpleReader\b|\bQXmlInputSource\b"
               r"|#\s*include\s*[<\"](?:QtXml/|QDom|QXml)"),
    ParserDoor("Qt's rich text", ("app/pageview/CPageRenderer.cpp", "app/pageview/CPageRenderer.h"),
               "show the page through CIe, whose child reads it (app/pageview/CPageRenderer.h)",
               r"\b(?:setHtml|insertHtml|appendHtml|fromHtml|setMarkdown|insertMarkdown|fromMarkdown)\b"
               r"|\bQt\s*::\s*(?:RichText|AutoText)\b"
               # The views of rich text, made (in place, by new or by make_unique or make_shared) or
               # derived from: a QTextEdit's setText reads markup too.
               r"|\bnew\s+(?:QTextEdit|QTextBrowser|QTextDocument|QStaticText)\b"
               r"|\b(?:QTextEdit|QTextBrowser|QTextDocument|QStaticText)\s+\w+\s*[({;]"
               r"|\bpublic\s+(?:QTextEdit|QTextBrowser|QTextDocument)\b"
               r"|\bmake_(?:unique|shared)\s*<\s*(?:QTextEdit|QTextBrowser|QTextDocument|QStaticText)\s*>"),
    # A picture a peer sent is decoded only where the kernel bounds the work:
    # in the pages' child (the notice's skin, a file of the program folder,
    # with an allocation limit of its own).
    ParserDoor("Qt's picture decoders on a peer's bytes", ("app/pageview/CPageRenderer.cpp",
                                                           "app/CTaskbarNotifier.cpp"),
               "hand the picture to the page's child (app/CIe.h)",
               r"\bQImageReader\b|\bloadFromData\b|\b(?:QImage|QPixmap)\s*::\s*fromData\b"),
    # A label, a tip, a box or a dialog of Qt's reads a text that looks like
    # markup as rich text (and Qt loads the files its images name): each shows
    # a text only as the text it is.
    ParserDoor("Qt's rich text in a label", ("app/controls/CPlainLabel.h", "app/controls/CPlainLabel.cpp"),
               "make the label a CPlainLabel, app/controls/CPlainLabel.h",
               r"\bnew\s+QLabel\b|\bQLabel\s+\w+\s*[({;]|\bpublic\s+QLabel\b"
               r"|\bmake_(?:unique|shared)\s*<\s*QLabel\s*>"),
    ParserDoor("Qt's rich text in a tip", "app/controls/ShownText.cpp",
               "hand the tip to Qt through PlainTip, app/controls/ShownText.h",
               r"\bsetToolTip\s*\(\s*(?!PlainTip\s*\(|QString\s*\(\s*\)\s*\))"
               r"|\b(?:QToolTip|QWhatsThis)\s*::\s*showText\b|\bToolTipRole\b|\bsetWhatsThis\b"),
    ParserDoor("Qt's rich text in a message box", "app/CQtPrompt.cpp",
               "show the message through IPrompt, app/CQtPrompt.h",
               r"\bnew\s+(?:QMessageBox|QInputDialog|QProgressDialog|QErrorMessage)\b"
               r"|\b(?:QMessageBox|QInputDialog|QProgressDialog|QErrorMessage)\s+\w+\s*[({;]"
               r"|\bpublic\s+(?:QMessageBox|QInputDialog|QProgressDialog|QErrorMessage)\b"
               r"|\bmake_(?:unique|shared)\s*<\s*(?:QMessageBox|QInputDialog|QProgressDialog|QErrorMessage)\s*>"
               r"|\bQMessageBox\s*::\s*(?:information|warning|critical|question|about|aboutQt)\s*\("
               r"|\bQInputDialog\s*::\s*get\w+\b|\bset(?:Informative|Detailed)Text\b"),
]
# Reading a file: the forms that read whatever lies at a path, outside platform/.
FILE_STREAM_READ = re.compile(r"\b(?:w?ifstream|w?fstream|basic_i?fstream)\b")
FILE_OPEN_CALL = re.compile(r"(?<![\w.>])(?:std::|::)?\b(fopen|freopen|fopen64)\s*\(")
FOPEN_MODE = re.compile(r"\b(?:fopen|freopen|fopen64)\s*\([^;]*?,\s*\"([^\"]*)\"")
QT_READ_MODE = re.compile(r"\b(?:QIODevice|QIODeviceBase|QFile|QFileDevice)::(ReadOnly|ReadWrite)\b")
QT_FILE_CLASS = re.compile(r"\b(?:QFile|QSaveFile|QTemporaryFile)\b")
QT_FILE_READ = re.compile(r"(?:\.|->)\s*(readAll|readLine|peek)\s*\(")
QT_PATH_READ = re.compile(r"\bQSettings\b"
                          r"|\b(?:QImage|QImageReader|QPixmap|QIcon|QMovie)\b\s*(?:\w+\s*)?[({]\s*QString\b")
FILE_READERS_ALLOWED = {
    # The language tables' generator: run by the build on the tree's own files.
    "settings/lng/LngTableGen.cpp",
}
# A record frame begun (a variable, a temporary, or one made in place) and the
# cursor form of the zero-flag block readers (an offset passed by address),
# each however its call is split across lines.
RECORD_FRAME = re.compile(r"\bCRecordFrame\b(?:\s+\w+)?\s*[({]|CRecordFrame\s*>\s*[({]")
BLOCK_CURSOR = re.compile(r"\bUnZeroCompress2?\s*\((?:[^();]|\((?:[^();]|\([^();]*\))*\))*,\s*&", re.S)
FRAME_ROOM = "session/FrameRoom.cpp"
PAGE_DECODER = "services/regional/RegionalPages.cpp"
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


# A comment, a string literal (raw ones too) or a character literal.
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                                re.S)


def strip_comments_and_strings(text):
    """The code with comments and string/character literals blanked (line numbers kept)."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return COMMENT_OR_LITERAL.sub(blank, text)


# A file that includes pugixml or names its namespace sees it.
SEES_PUGIXML = re.compile(r"#\s*include\s*[<\"]pugixml\.hpp[>\"]|\bpugi\s*::|\bnamespace\s+pugi\b")


def strip_comments(text):
    """The text with its comments blanked (line numbers kept), its strings left."""
    def blank(match):
        if match.group(0).startswith(("//", "/*")):
            return re.sub(r"[^\n]", " ", match.group(0))
        return match.group(0)
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.S)


def sees_pugixml(path, read, exists, known, open_paths=None):
    """True when the file `path` or a header of the tree it includes ("…"), at
    any depth, includes pugixml or names its namespace; `read(path)` gives a
    file's text, `exists(path)` whether there is one, `known` remembers the
    answers."""
    if path in known:
        return known[path]
    open_paths = set() if open_paths is None else open_paths
    if path in open_paths:
        return False
    open_paths.add(path)
    try:
        text = read(path)
    except OSError:
        known[path] = False
        return False
    found = bool(SEES_PUGIXML.search(strip_comments(text)))
    for include in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
        if found:
            break
        local = os.path.normpath(os.path.join(os.path.dirname(path), include))
        target = local if exists(local) else os.path.normpath(include)
        found = sees_pugixml(target, read, exists, known, open_paths)
    known[path] = found
    return found


def parser_entries(path, text, sees_pugixml):
    """(line, finding) for each entry into a parser of outside text in `text`,
    the source of the file `path`, outside that parser's door; `sees_pugixml`
    when the file sees the XML library (itself or through a header)."""
    # Comments and strings blanked, but for the header names of #include lines.
    code = strip_comments_and_strings(text)
    lines = code.splitlines()
    for number, line in enumerate(text.splitlines()):
        if re.match(r"\s*#\s*include\b", line) and number < len(lines):
            lines[number] = strip_comments(line)
    code = "\n".join(lines)
    findings = []
    for door in PARSER_DOORS:
        if path in door.doors:
            continue
        matches = list(door.entries.finditer(code))
        if door.needs_pugixml and sees_pugixml:
            matches += list(door.needs_pugixml.finditer(code))
        where = "outside its bounded reader " + door.door if door.door else "with no bounded reader"
        for match in sorted(matches, key=lambda m: m.start()):
            number = code.count("\n", 0, match.start()) + 1
            entry = " ".join(match.group(0).split())
            findings.append((number, f"{door.parser} is entered ({entry}) {where} ({door.instead})"))
    return findings


class Tree:
    def __init__(self):
        root_cmake = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
        self.layers = cmake_list(root_cmake, "TP_LAYERS")
        self.apart = cmake_list(root_cmake, "TP_APART")
        self.users = cmake_list(root_cmake, "TP_USERS")
        self.folders = sorted(self.layers + self.apart + self.users, key=len, reverse=True)
        self.findings = []
        self.pugixml_seen = {}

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
        self.check_parser_entries(path, folder)
        self.check_file_reads(path, folder)
        self.check_record_outputs(path, folder)
        self.check_log_texts(path, folder, text)
        for number in queued_call_findings(path, text):
            self.report(path, number, "a call queued to another thread without platform::PostQueued "
                                      "(platform/QueuedCall.h), which tells ThreadSanitizer of the hand-over")
        for number, call in env_change_findings(path, text):
            self.report(path, number, f"{call}() in a test (use CScopedVariable)")
        if not self.may_use_all(path, folder):
            for number, header in link_header_findings(path, text):
                self.report(path, number, f'header includes the link\'s own "{header}" (read what the link '
                                          f'promises a poster in hostlink/wire/LinkPromise.h)')
        if not platform:
            code = strip_comments_and_strings(text)
            for number, line in enumerate(code.splitlines(), 1):
                if line.lstrip().startswith("#"):
                    continue
                for call in OS_CALL.finditer(line):
                    self.report(path, number, f"operating-system call {call.group(1)}() outside platform/ "
                                              f"(use or add a platform:: function)")

    def check_parser_entries(self, path, folder):
        """Every entry into a parser of outside text only in its bounded reader."""
        if folder in self.users or "/tests/" in "/" + path or "/fuzz/" in "/" + path:
            return
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        for number, finding in parser_entries(path, text, self.sees_pugixml(path)):
            self.report(path, number, finding)

    def sees_pugixml(self, path):
        """True when the file or a header of the tree it includes, at any depth,
        includes pugixml or names its namespace."""
        return sees_pugixml(path, lambda name: open(os.path.join(ROOT, name), encoding="utf-8",
                                                    errors="replace").read(),
                            lambda name: os.path.exists(os.path.join(ROOT, name)), self.pugixml_seen)

    def check_file_reads(self, path, folder):
        """Files read only in platform/ (ReadBoundedFile)."""
        if folder == "platform" or self.may_use_all(path, folder) or "/fuzz/" in "/" + path \
                or path in FILE_READERS_ALLOWED:
            return
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        for number, what in file_read_findings(text):
            self.report(path, number, f"{what} reads a file outside platform/ (read it through "
                                      f"platform::ReadBoundedFile, platform/FileRead.h: never through a link, "
                                      f"never a pipe, never past its bound)")

    def check_log_texts(self, path, folder, text):
        """Every text written to the logs is GBK: no non-ASCII literal in a log line's text."""
        if folder in self.users or "/tests/" in "/" + path or "/fuzz/" in "/" + path:
            return
        for number, finding in log_text_findings(text):
            self.report(path, number, finding)
        for number, finding in qt_log_text_findings(text):
            self.report(path, number, finding)
        for number, finding in table_log_text_findings(text):
            self.report(path, number, finding)

    def check_record_outputs(self, path, folder):
        """Record frames only through FrameRoom; the block cursor only in the page decoder."""
        if folder in self.users or folder.startswith(("hostlink/", "foundation/")) or "/tests/" in "/" + path \
                or "/fuzz/" in "/" + path:
            return
        code = strip_comments_and_strings(open(os.path.join(ROOT, path), encoding="utf-8",
                                               errors="replace").read())
        if path not in (FRAME_ROOM, FRAME_ROOM[:-4] + ".h"):
            for found in RECORD_FRAME.finditer(code):
                self.report(path, code.count("\n", 0, found.start()) + 1,
                            "a record frame begun outside FrameRoom::BeginRecordFrame (session/FrameRoom.h), "
                            "which keeps it within the host link's room")
        if path != PAGE_DECODER:
            for found in BLOCK_CURSOR.finditer(code):
                self.report(path, code.count("\n", 0, found.start()) + 1,
                            "zero-flag blocks walked outside RegionalPages::DecodePage, which takes the record "
                            "each block makes from the decoders' budget (foundation/codec/DecodeBudget.h)")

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


# A call that writes or shows a log line: the log macros, the log's writers
# and every function whose name says it logs (RegionalLog, ShowLogInfo, …;
# not a login).
LOG_CALL = re.compile(r"\b(?:LOG_[A-Z_]+|\w*Log(?!in|on)\w*)\s*\(")
NON_ASCII = re.compile(r"[^\x00-\x7f]")


def closing_end(code, start):
    """The index after the parenthesis or brace that closes the one opening at
    `start` (comments and literals already blanked); the end of the text when
    none does."""
    opening = code[start]
    closing = ")" if opening == "(" else "}"
    depth = 0
    for i in range(start, len(code)):
        if code[i] == opening:
            depth += 1
        elif code[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def named_values(code):
    """(name, start, end) of the spans in which the file gives a name its
    value: a function's body, and the statement that declares or assigns a
    constant or variable (`kText = …;`, `text{…};`)."""
    spans = []
    for match in re.finditer(r"\b(\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                             r"(?:->\s*[\w:<>*& ]+)?\{", code):
        if match.group(1) in ("if", "for", "while", "switch", "catch", "return"):
            continue
        open_brace = match.end() - 1
        spans.append((match.group(1), open_brace, closing_end(code, open_brace)))
    for match in re.finditer(r"\b(\w+)\s*(?:\[\s*\w*\s*\])?\s*(?:=(?!=)|\{)", code):
        end = code.find(";", match.end())
        spans.append((match.group(1), match.start(), len(code) if end < 0 else end))
    return spans


def log_text_findings(text):
    """(line, finding) for each literal of a log line's text in the source
    `text` that holds a byte outside ASCII (see the module's rules)."""
    code = strip_comments_and_strings(text)
    literals = [m.start() for m in COMMENT_OR_LITERAL.finditer(text)
                if m.group(0).startswith(('"', 'R"')) and NON_ASCII.search(m.group(0))]
    if not literals:
        return []
    calls = []
    for match in LOG_CALL.finditer(code):
        calls.append((match.start(), closing_end(code, match.end() - 1)))
    names_in_calls = set()
    for start, end in calls:
        names_in_calls.update(re.findall(r"\b[A-Za-z_]\w*\b", code[start:end]))
    spans = named_values(code)
    findings = []
    for start in literals:
        line = text.count("\n", 0, start) + 1
        if any(s <= start < e for s, e in calls):
            findings.append((line, "a log line's text holds bytes outside ASCII (the logs are GBK: write them "
                                   "as GBK escapes)"))
            continue
        for name, s, e in spans:
            if s <= start < e and name in names_in_calls:
                findings.append((line, f"{name}, a log line's text, holds bytes outside ASCII (the logs are "
                                       f"GBK: write them as GBK escapes)"))
                break
    return findings


# Qt's own ways from a QString to bytes: UTF-8 (toUtf8, toStdString,
# qUtf8Printable), the locale's (toLocal8Bit, qPrintable) or Latin-1 bytes.
# None of them is the log's GBK: a Qt text reaches a log line through
# LogText (foundation/log/LogText.h) alone.
QT_TEXT_BYTES = re.compile(r"(?:\.|->)\s*(toUtf8|toLocal8Bit|toStdString|toLatin1)\s*\(|"
                           r"\b(qPrintable|qUtf8Printable)\s*\(")
# A Qt error text (a reply's, a file's, a reader's: Chinese once Qt's
# translations load) made bytes by Qt's own conversion, wherever it goes: it
# becomes the core's text, which a log line or a box takes (through LogText,
# or the user interface's FromUiText for a box).
QT_ERROR_BYTES = re.compile(r"errorString\s*\(\s*\)\s*\.\s*(toUtf8|toLocal8Bit|toStdString|toLatin1)\s*\(|"
                            r"\b(qPrintable|qUtf8Printable)\s*\([^;]*?errorString\s*\(")
# A function named for the log (ForLog, LogHead, ...; LOG_CALL's names)
# makes a log line's text in its body.
LOG_NAME = re.compile(r"^(?:LOG_[A-Z_]+|\w*Log(?!in|on)\w*)$")


def qt_log_text_findings(text):
    """(line, finding) for each conversion of Qt's text to bytes other than
    LogText in a log line's text (an argument of a call that logs, or a
    constant, variable or function of the same file whose value such a call
    takes, or the body of a function named for the log) and for each Qt error
    text made bytes by Qt's own conversion anywhere."""
    code = strip_comments_and_strings(text)
    conversions = list(QT_TEXT_BYTES.finditer(code))
    if not conversions:
        return []
    calls = [(m.start(), closing_end(code, m.end() - 1)) for m in LOG_CALL.finditer(code)]
    names_in_calls = set()
    for start, end in calls:
        names_in_calls.update(re.findall(r"\b[A-Za-z_]\w*\b", code[start:end]))
    spans = [(name, s, e) for name, s, e in named_values(code) if name in names_in_calls or LOG_NAME.match(name)]
    error_calls = {m.start(1) if m.group(1) else m.start(2) for m in QT_ERROR_BYTES.finditer(code)}
    findings = []
    for match in conversions:
        at = match.start(1) if match.group(1) else match.start(2)
        call = match.group(1) or match.group(2)
        line = code.count("\n", 0, at) + 1
        if any(s <= at < e for s, e in calls):
            findings.append((line, f"{call}() in a log line's text: Qt's text goes to the log through LogText "
                                   f"(foundation/log/LogText.h), in the log's GBK"))
            continue
        named = next((name for name, s, e in spans if s <= at < e), None)
        if named:
            findings.append((line, f"{call}() in {named}, a log line's text: Qt's text goes to the log through "
                                   f"LogText (foundation/log/LogText.h), in the log's GBK"))
            continue
        if at in error_calls:
            findings.append((line, f"a Qt error text made bytes by {call}(): it goes to the log through "
                                   f"LogText (foundation/log/LogText.h), to a box through FromUiText"))
    return findings


# The writers of the log files: what their arguments write goes into a GBK file.
LOG_WRITE = re.compile(r"\b(?:LOG_(?:LINE|DATA|ERROR)\w*|WriteErrorLog|WriteLogLine|WritePlainLogLine|"
                       r"WriteErrorReport|PostLog|ErrorLog|RegionalLog)\s*\(")
# A text of the language table, Big5 in the traditional edition: a lookup, a
# fill of one, a reason or an archive's text worded by one.
TABLE_TEXT = re.compile(r"\b(?:(?:Get|Find)?LngText|LngCoded|FillLng\w*|WordReason|ArchiveText)\s*\(")
LOG_TEXT_DOOR = re.compile(r"\bLogText\s*\(")


def table_log_text_findings(text):
    """(line, finding) for each text of the language table in what a log
    file's writer writes that does not go through LogText: a table lookup (or
    a fill or a worded reason) in the writer's arguments, or a name they take
    whose value the file makes of one (a variable of the same function, a
    constant, a function of the file)."""
    code = strip_comments_and_strings(text)
    if not TABLE_TEXT.search(code):
        return []
    spans = named_values(code)
    bodies = [(name, s, e) for name, s, e in spans if code[e - 1:e] == "}" and code[s:s + 1] == "{"]
    statements = [span for span in spans if span not in bodies]
    doors = [(m.start(), closing_end(code, m.end() - 1)) for m in LOG_TEXT_DOOR.finditer(code)]

    def through_door(at):
        return any(s <= at < e for s, e in doors)

    def table_valued(s, e):
        return any(not through_door(m.start()) for m in TABLE_TEXT.finditer(code, s, e))

    findings = []
    for call in LOG_WRITE.finditer(code):
        start, end = call.start(), closing_end(code, call.end() - 1)
        inner = [(s, e) for _, s, e in bodies if s <= start < e]
        scope = min(inner, key=lambda span: span[1] - span[0]) if inner else None
        valued = {name for name, s, e in bodies if table_valued(s, e)}
        valued.update(name for name, s, e in statements
                      if table_valued(s, e) and not (s <= start < e)
                      and (scope is None or scope[0] <= s < scope[1]
                           or not any(bs <= s < be for _, bs, be in bodies)))
        found = next((m.start() for m in TABLE_TEXT.finditer(code, start, end) if not through_door(m.start())),
                     None)
        if found is None:
            # A name, not a member of another value (`error.text`, `answer->text`).
            found = next((m.start() for m in re.finditer(r"(?<![\w.>:])\s*\b([A-Za-z_]\w*)\b", code[start:end])
                          if m.group(1) in valued and not through_door(start + m.start(1))), None)
            found = None if found is None else start + found
        if found is not None:
            findings.append((code.count("\n", 0, found) + 1,
                             "a text of the language table (Big5 in the traditional edition) in a log line: it "
                             "goes to the log through LogText (foundation/log/LogText.h), in the log's GBK"))
    return findings


# The header of a layer after the host link (session/ and on) that includes
# one of the link's own headers: a poster sizes what it posts from what the
# link promises it (hostlink/wire/LinkPromise.h), and the link's class headers
# stay in the link's sources, not in every file that includes a service's
# header. A source file may include them (the one sum of the driver's growth
# does), and so may tests and the folders that may use everything.
LINK_OWN_HEADER = re.compile(r'\s*#\s*include\s*"(hostlink/link/[^"]+)"')
LINK_LAYERS_BEFORE = ("platform", "foundation/", "hostlink/")


def link_header_findings(path, text):
    """(line, header) of each include of a hostlink/link/ header in a header of a later layer."""
    if not path.endswith(".h") or path.startswith(LINK_LAYERS_BEFORE) or "/tests/" in "/" + path:
        return []
    return [(number, match.group(1)) for number, line in enumerate(text.splitlines(), 1)
            if (match := LINK_OWN_HEADER.match(line))]


# A call queued to another thread goes through platform::PostQueued, which
# tells ThreadSanitizer of the hand-over Qt makes inside its own uninstrumented
# code; a queued call made directly would hide its receiver's races.
QUEUED_CONNECTION = re.compile(r"\bQt::(?:Blocking)?QueuedConnection\b")
QUEUED_CALL_HOME = "platform/QueuedCall.h"


def queued_call_findings(path, text):
    """Line numbers of each queued Qt call made outside platform/QueuedCall.h."""
    if path == QUEUED_CALL_HOME:
        return []
    code = strip_comments_and_strings(text)
    return [number for number, line in enumerate(code.splitlines(), 1) if QUEUED_CONNECTION.search(line)]


def env_change_findings(path, text):
    """(line, call) of each change of the environment in a test source."""
    if "/tests/" not in "/" + path:
        return []
    code = strip_comments_and_strings(text)
    return [(number, call.group(1)) for number, line in enumerate(code.splitlines(), 1)
            for call in ENV_CHANGE.finditer(line)]


def file_read_findings(text):
    """(line, form) for each read of a file in the source `text` (see check_file_reads)."""
    code = strip_comments_and_strings(text)
    raw = text.splitlines()
    uses_qfile = QT_FILE_CLASS.search(code) is not None
    found = []
    for number, line in enumerate(code.splitlines(), 1):
        if line.lstrip().startswith("#"):
            continue
        for match in FILE_STREAM_READ.finditer(line):
            found.append((number, match.group(0)))
        for match in FILE_OPEN_CALL.finditer(line):
            # Only a mode that writes (no "r", no "+") is left; one not written out is not known to.
            mode = FOPEN_MODE.search(raw[number - 1][match.start():])
            if not mode or "r" in mode.group(1) or "+" in mode.group(1):
                found.append((number, match.group(1) + "()"))
        for match in QT_PATH_READ.finditer(line):
            found.append((number, match.group(0).rstrip("( ")))
        if uses_qfile:
            for match in QT_READ_MODE.finditer(line):
                found.append((number, "a QFile opened " + match.group(1)))
            for match in QT_FILE_READ.finditer(line):
                found.append((number, "a QFile's " + match.group(1) + "()"))
    return found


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
