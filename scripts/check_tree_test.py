#!/usr/bin/env python3
"""The tests of scripts/check_tree.py's rules that read code: each way of entering
a parser of outside text is found outside its bounded reader, and nothing else is;
each way of reading a file is found, and writes are not; each way a literal
outside ASCII reaches a log line is found, and GBK escapes are not; each way
Qt's own bytes reach a log line is found, and LogText is not (scripts/check
runs them before it checks the tree)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tree  # noqa: E402

PUGIXML_DOOR = "foundation/codec/MarkupReader.cpp"
LIBXML2_DOOR = "app/HtmlDocument.cpp"
RICH_TEXT_DOOR = "app/pageview/CPageRenderer.cpp"
# The pages' child decodes a peer's pictures too, in the same file.
PICTURE_DOOR = RICH_TEXT_DOOR
LABEL_DOOR = "app/controls/CPlainLabel.cpp"
TIP_DOOR = "app/controls/ShownText.cpp"
BOX_DOOR = "app/CQtPrompt.cpp"


def findings(code, path="session/Other.cpp", sees_pugixml=True):
    return check_tree.parser_entries(path, code, sees_pugixml)


class ParserEntries(unittest.TestCase):
    # Each form of an entry, the parser it enters and the line it is on.
    ENTRIES = [
        ("doc.load_buffer(text.data(), text.size());", "pugixml", 1),
        ("doc->load_string(text);", "pugixml", 1),
        ("doc.load_buffer_inplace(data, size);", "pugixml", 1),
        ("doc.load_buffer_inplace_own(data, size);", "pugixml", 1),
        ("doc.load_file(path);", "pugixml", 1),
        ("node.append_buffer(data, size);", "pugixml", 1),
        ("doc\n    .load_buffer\n    (data, size);", "pugixml", 2),
        ("auto load = &pugi::xml_document::load_string;\n(doc.*load)(text);", "pugixml", 1),
        ("auto load = &pugi::xml_document::load;", "pugixml", 1),
        ("std::istringstream in(text);\ndoc.load(in);", "pugixml", 2),
        ("document->load(\n    stream);", "pugixml", 1),
        ("pugi::set_memory_management_functions(a, d);", "pugixml", 1),
        ("htmlDocPtr d = htmlReadMemory(p, n, nullptr, \"UTF-8\", 0);", "libxml2", 1),
        ("xmlDocPtr d = xmlReadMemory(p, n, nullptr, nullptr, 0);", "libxml2", 1),
        ("htmlCtxtUseOptions(context, 0);", "libxml2", 1),
        ("auto d = htmlCtxtReadDoc(context, text, nullptr, nullptr, 0);", "libxml2", 1),
        ("xmlParseChunk(context, p, n, 0);", "libxml2", 1),
        ("htmlParseDocument(context);", "libxml2", 1),
        ("auto c = xmlCreatePushParserCtxt(nullptr, nullptr, p, n, nullptr);", "libxml2", 1),
        ("auto r = xmlReaderForMemory(p, n, nullptr, nullptr, 0);", "libxml2", 1),
        ("auto parse = &htmlReadMemory;", "libxml2", 1),
        ("#include <libxml/HTMLparser.h>", "libxml2", 1),
        ("QDomDocument dom;\ndom.setContent(bytes);", "DOM", 2),
        ("QXmlStreamReader reader(bytes);", "DOM", 1),
        ("#include <QXmlStreamReader>", "DOM", 1),
        ("#include <QtXml/QDomDocument>", "DOM", 1),
        ("m_browser->setHtml(page);", "rich text", 1),
        ("cursor.insertHtml(page);", "rich text", 1),
        ("auto f = QTextDocumentFragment::fromHtml(page);", "rich text", 1),
        ("auto& document = Document();\ndocument.setHtml(page);", "rich text", 2),
        ("label->setTextFormat(Qt::RichText);\nlabel->setText(page);", "rich text", 1),
        ("auto* label = Find();\nlabel->setTextFormat(Qt::AutoText);", "rich text", 2),
        ("QTextDocument document;", "rich text", 1),
        ("auto* edit = new QTextEdit(this);", "rich text", 1),
        ("QTextBrowser view{parent};", "rich text", 1),
        ("class CView : public QTextBrowser", "rich text", 1),
        ("QStaticText text(page);", "rich text", 1),
        ("add(1, new QLabel(this));", "in a label", 1),
        ("QLabel status(text);", "in a label", 1),
        ("class CStatus : public QLabel", "in a label", 1),
        ("m_icon->setToolTip(ToUiText(text));", "in a tip", 1),
        ("item->setToolTip(\n    text);", "in a tip", 1),
        ("QToolTip::showText(point, text);", "in a tip", 1),
        ("item->setData(Qt::ToolTipRole, text);", "in a tip", 1),
        ("button->setWhatsThis(text);", "in a tip", 1),
        ("QMessageBox box(QMessageBox::NoIcon, caption, text);", "message box", 1),
        ("auto* box = new QMessageBox(this);", "message box", 1),
        ("QMessageBox::information(this, caption, text);", "message box", 1),
        ("box->setInformativeText(text);", "message box", 1),
        ("auto name = QInputDialog::getText(this, caption, text);", "message box", 1),
        ("QProgressDialog progress(text, cancel, 0, 100);", "message box", 1),
        ("edit.appendHtml(page);", "rich text", 1),
        ("browser.setMarkdown(page);", "rich text", 1),
        ("auto view = std::make_unique<QTextBrowser>(parent);", "rich text", 1),
        ("m_text = std::make_shared< QTextDocument >();", "rich text", 1),
        ("auto label = std::make_unique<QLabel>(text, this);", "in a label", 1),
        ("QWhatsThis::showText(point, text, this);", "in a tip", 1),
        ("auto box = std::make_unique<QMessageBox>(this);", "message box", 1),
        ("QImageReader reader(&buffer);", "picture decoders", 1),
        ("image.loadFromData(bytes);", "picture decoders", 1),
        ("auto picture = QImage::fromData(bytes);", "picture decoders", 1),
        ("auto picture = QPixmap :: fromData(bytes);", "picture decoders", 1),
    ]

    def test_each_entry_is_found_outside_its_bounded_reader(self):
        for code, parser, line in self.ENTRIES:
            with self.subTest(code=code):
                found = findings(code)
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0][0], line)
                self.assertIn(parser, found[0][1])

    def test_each_bounded_reader_enters_its_own_parser_and_no_other(self):
        doors = {"pugixml": PUGIXML_DOOR, "libxml2": LIBXML2_DOOR, "rich text": RICH_TEXT_DOOR,
                 "in a label": LABEL_DOOR, "in a tip": TIP_DOOR, "message box": BOX_DOOR,
                 "picture decoders": PICTURE_DOOR}
        for code, parser, _ in self.ENTRIES:
            for name, door in doors.items():
                with self.subTest(code=code, door=door):
                    own = name == parser or door == doors.get(parser)
                    self.assertEqual(len(findings(code, door)), 0 if own else 1)
        # No file may enter Qt's DOM or stream reader.
        for door in doors.values():
            self.assertEqual(len(findings("dom.setContent(bytes);", door)), 1)

    def test_the_generic_load_is_an_entry_only_where_pugixml_is_seen(self):
        self.assertEqual(findings("doc.load(in);", sees_pugixml=False), [])
        self.assertEqual(len(findings("doc.load(in);", sees_pugixml=True)), 1)

    def test_lookalikes_are_no_entries(self):
        for code in ["int n = m_count.load();", "m_x.load(std::memory_order_relaxed);",
                     "m_x.load( std::memory_order_acquire );", "m_x.load(\n    memory_order_seq_cst);",
                     "xmlParserCtxtPtr context = nullptr;", "htmlParserOption option{};",
                     "// doc.load_buffer(text) in a comment", "Log(\"setHtml(page) in a string\");",
                     "QString s = text.toHtmlEscaped();", "m_loader.LoadFile(path);", "SetContent(x);",
                     "effect.setSource(url);", "auto* label = static_cast<QLabel*>(Control(id));",
                     "QLabel* Status() const;", "class QLabel;", "setToolTip(PlainTip(TipText(text)));",
                     "setToolTip(QString());", "if (box->clickedButton() == QMessageBox::Yes) {}",
                     "QTextDocument::ImageResource", "#include <QTextDocument>", "#include <QLabel>",
                     "std::unique_ptr<QLabel> m_label;", "auto label = std::make_unique<CPlainLabel>(this);",
                     "QWhatsThis::enterWhatsThisMode();"]:
            with self.subTest(code=code):
                self.assertEqual(findings(code), [])


class SeesPugixml(unittest.TestCase):
    FILES = {
        "a/Reader.h": '#include <pugixml.hpp>\n',
        "a/Named.h": 'namespace pugi { class xml_document; }\n',
        "b/Through.h": '#include "a/Reader.h"\n',
        "c/User.cpp": '#include "b/Through.h"\n',
        "c/Forward.cpp": '#include "a/Named.h"\n',
        "c/Plain.cpp": '#include "c/Plain.h"\n',
        "c/Plain.h": '#include "c/Plain.cpp"\n// pugi:: in a comment\n',
        "c/Local.cpp": '#include "Local.h"\n',
        "c/Local.h": '#include "b/Through.h"\n',
    }

    def sees(self, path):
        def read(name):
            if name not in self.FILES:
                raise OSError(name)
            return self.FILES[name]
        return check_tree.sees_pugixml(path, read, lambda name: name in self.FILES, {})

    def test_a_file_sees_pugixml_through_the_headers_it_includes_at_any_depth(self):
        self.assertTrue(self.sees("c/User.cpp"))
        self.assertTrue(self.sees("c/Forward.cpp"))
        self.assertTrue(self.sees("c/Local.cpp"))
        self.assertFalse(self.sees("c/Plain.cpp"))


class FileReads(unittest.TestCase):
    """A file is read only in platform/, through platform::ReadBoundedFile."""
    # Each form that reads whatever lies at a path.
    READS = [
        'std::ifstream in(path, std::ios::binary);',
        'std::fstream both(path);',
        'std::wifstream wide(path);',
        'auto* f = std::fopen(path.c_str(), "rb");',
        'FILE* f = fopen(path.c_str(), "r+");',
        'FILE* f = ::fopen(path.c_str(), mode);',
        'FILE* f = fopen(path.c_str(),\n "w");',
        'QFile file(p); file.open(QIODevice::ReadOnly);',
        'QFile file(p); file.open(QFile::ReadWrite | QFile::Text);',
        'QFile file(p); file.open(QIODeviceBase::ReadOnly);',
        'QFile file(p); auto data = file.readAll();',
        'QFile* file = Make(); auto line = file->readLine();',
        'QSettings profile(p, QSettings::IniFormat);',
        'QImage image(QString::fromStdString(fileName));',
        'QPixmap picture(QString(p));',
        'QImageReader reader(QString::fromStdString(p));',
    ]
    # Writes, other devices, comments and strings, and the bounded read itself.
    NOT_READS = [
        'std::ofstream out(path, std::ios::binary);',
        'FILE* f = std::fopen(path.c_str(), "wbx");',
        'FILE* f = fopen(p, "a");',
        'QByteArray body = reply->readAll();',
        'QBuffer buffer(&bytes); buffer.open(QIODevice::ReadOnly);',
        'QFile file(p); file.open(QIODevice::WriteOnly | QIODevice::Truncate);',
        'QString name = QFile::decodeName(p);',
        '// std::ifstream in a comment, "fopen(p, \"r\")" in a string',
        'QImage image(size, QImage::Format_RGB32);',
        'QImageReader reader(&buffer);',
        'platform::FileRead read = platform::ReadBoundedFile(path, kBound);',
    ]

    def test_each_form_that_reads_a_file_is_found(self):
        for code in self.READS:
            with self.subTest(code=code):
                self.assertTrue(check_tree.file_read_findings(code))

    def test_writes_and_other_devices_are_left(self):
        for code in self.NOT_READS:
            with self.subTest(code=code):
                self.assertEqual(check_tree.file_read_findings(code), [])


class FoundAndLeft:
    """A rule that reads code (`find`): each case of FOUND is found on its
    line and nowhere else, and no case of LEFT is found."""

    def test_each_case_found_is_found_on_its_line(self):
        for code, line in self.FOUND:
            with self.subTest(code=code):
                found = self.find(code)
                self.assertEqual([number for number, _ in found], [line], found)

    def test_each_case_left_is_left(self):
        for code in self.LEFT:
            with self.subTest(code=code):
                self.assertEqual(self.find(code), [])


class LogTexts(FoundAndLeft, unittest.TestCase):
    """Every text written to the log files is GBK: a log line's literal text holds only ASCII."""
    find = staticmethod(check_tree.log_text_findings)
    # Each way a literal outside ASCII reaches a log line, and the line it is on.
    FOUND = [
        ('LOG_LINE("请求数据\\r\\n");', 1),
        ('LOG_ERROR("the folder %s", "目录");', 1),
        ('RegionalLog(LOG_TYPE_LOG, where,\n            "收到数据: %s", label.c_str());', 2),
        ('WriteErrorLog(std::string("错误") + text, __FILE__, where);', 1),
        ('LOG_LINE_DEFERRED("记录数 = %d", n);', 1),
        ('LOG_LINE(R"(请求)");', 1),
        ('ShowLogInfo("连接");', 1),
        ('constexpr const char* kText = "为空";\nvoid F() { LOG_LINE("%s", kText); }', 1),
        ('const char* KindName(int kind)\n{\n    if (kind == 1)\n        return "日线";\n    return "";\n}\n'
         'void F(int kind) { LOG_LINE("%s", KindName(kind)); }', 4),
        ('void F(int kind)\n{\n    const char* text = kind ? "1分钟" : "";\n    LOG_LINE("%s", text);\n}', 3),
    ]
    # GBK escapes, ASCII, comments, texts of the user interface and literals no log line takes.
    LEFT = [
        'LOG_LINE("\\xC7\\xEB\\xC7\\xF3 %d", n);',
        '// LOG_LINE("请求") in a comment\nLOG_LINE("asked");',
        'LOG_LINE("%s", text.c_str()); // 请求',
        'label->setText(QString::fromUtf8("数据管理"));',
        'const std::vector<Choice> kinds = {{"日线数据", 1}};\nvoid F() { LOG_LINE("%d", n); }',
        'Prompt().ShowMessage(ToGbk(QStringLiteral("请登录")));',
        'm_portal.Login(Gbk("用户"), password);',
        'if (c == \'"\')\n    LOG_LINE("a quote");\nconst char* kTitle = "标题";',
    ]


class TableLogTexts(FoundAndLeft, unittest.TestCase):
    """A text of the language table reaches a log file through LogText alone:
    in the traditional edition it is Big5, the log GBK."""
    find = staticmethod(check_tree.table_log_text_findings)
    # Each way a table's text reaches a log file's writer, and the line it is on.
    FOUND = [
        ('LOG_LINE("%s", settings.FindLngText("Upgrade", "MsgDowned").c_str());', 1),
        ('LOG_ERROR("%s",\n          LngText("Server", "E_Proxy").c_str());', 2),
        ('WriteErrorLog(FillLngText(settings, "Server", "SignIned", {GbkText(name)}), __FILE__, where);', 1),
        ('void F()\n{\n    const std::string said = WordReason(settings, reason);\n'
         '    LOG_LINE("%s: %s", name.c_str(), LogHead(said).c_str());\n}', 4),
        ('void F()\n{\n    const CodedText text = m_owner->ArchiveText(key);\n    LOG_LINE("%s", text.bytes.c_str());\n}',
         4),
        ('std::string Notice() const\n{\n    return FillLng("Server", "NoAccess", {});\n}\n'
         'void F() { LOG_LINE("%s", Notice().c_str()); }', 5),
    ]
    # LogText, the log page (whose lines are the table's), other functions'
    # names and members of other values.
    LEFT = [
        'LOG_LINE("%s", LogHead(LogText(CodedText(said, settings.LngPage()))).c_str());',
        'LOG_LINE("%s", LogText(settings.LngCoded("Upgrade", "MsgDowned")).c_str());',
        'settings.ShowLog(FillLng("Server", "SignIned", {GbkText(name)}));',
        'void F()\n{\n    const std::string text = LngText("Common", "stopped");\n    ShowLogLine(text);\n}',
        'void F()\n{\n    auto text = FillLng("Server", "SignIned", {});\n    ShowLog(text);\n}\n'
        'void G()\n{\n    auto text = FormatString("start %d", id);\n    LOG_LINE("%s", text.c_str());\n}',
        'void F()\n{\n    const CodedText text = ArchiveText(key);\n'
        '    LOG_ERROR("delete failed: %s", error.text.c_str());\n    LOG_LINE("%s", answer->text.c_str());\n}',
        'LOG_LINE("the %s table has no text for %s", m_language.c_str(), name.c_str());',
    ]


class QtLogTexts(FoundAndLeft, unittest.TestCase):
    """A Qt text reaches a log line through LogText alone: Qt's own conversions
    (UTF-8, the locale's, Latin-1) are refused in a log line's text, and a Qt
    error text made bytes by them anywhere."""
    find = staticmethod(check_tree.qt_log_text_findings)
    # Each way Qt's own bytes reach a log line, and the line they are on.
    FOUND = [
        ('LOG_LINE("request failed: %s", reply->errorString().toLocal8Bit().constData());', 1),
        ('LOG_LINE("%s could not be loaded: %s", name.c_str(),\n         reply->errorString().toUtf8().constData());', 2),
        ('LOG_ERROR("no %s", qPrintable(path));', 1),
        ('LOG_LINE("no %s", qUtf8Printable(path));', 1),
        ('RegionalLog(LOG_TYPE_ERROR, where, "mask: %s",\n            expression->errorString().toStdString().c_str());', 2),
        ('ShowLog(text.toStdString());', 1),
        ('LOG_LINE("%s", url.toString().toLatin1().constData());', 1),
        ('void F(const QUrl& url)\n{\n    const std::string charset = url.toString().toStdString();\n'
         '    LOG_LINE("unknown charset %s", charset.c_str());\n}', 3),
        ('std::string ForLog(const QUrl& url)\n{\n    return url.toString().toStdString();\n}', 3),
        ('*error = std::to_string(code) + ": " + file.errorString().toStdString();', 1),
        ('why = reply->errorString()\n          .toUtf8()\n          .toStdString();', 2),
    ]
    # LogText, the user interface's doors, and conversions no log line takes.
    LEFT = [
        'LOG_LINE("request failed: %s", LogText(reply->errorString()).c_str());',
        'LOG_LINE("%s", ForLog(url).c_str());',
        'const QByteArray utf8 = html.toUtf8();\nShowPage(utf8);',
        'const std::string day = date.toString("yyyy").toStdString();\nSend(day);',
        'Prompt().ShowMessage(FromUiText(file.errorString(), big5));',
        '// LOG_LINE("%s", text.toUtf8().constData()); in a comment\nLOG_LINE("x");',
        'LOG_LINE("the text \\"toUtf8()\\" stands in a literal");',
    ]


class EnvironmentChanges(unittest.TestCase):
    def test_a_change_outside_a_programs_start_is_found(self):
        code = 'int a;\nqputenv("TZ", "UTC");\n::qunsetenv("HOME");\n'
        self.assertEqual(check_tree.env_change_findings("settings/tests/ATest.cpp", code),
                         [(2, "qputenv"), (3, "qunsetenv")])

    def test_program_starts_reads_and_texts_are_left(self):
        code = 'qputenv("QT_QPA_PLATFORM", "offscreen");\n'
        for path in ("testsupport/TestMain.cpp", "testsupport/ScopedVariable.cpp", "app/QpaPlatform.cpp"):
            self.assertEqual(check_tree.env_change_findings(path, code), [])
        other = 'auto v = qgetenv("TZ");\n// qputenv("TZ", "x");\nLog("qunsetenv(x)");\nmy_qputenv(1);\n'
        self.assertEqual(check_tree.env_change_findings("app/tests/Other.cpp", other), [])

class LinkHeaders(unittest.TestCase):
    def test_a_later_layers_header_that_includes_the_links_own_is_found(self):
        code = '#include "hostlink/wire/LinkPromise.h"\n#include "hostlink/link/CLinkBudget.h"\n'
        for path in ("session/FrameRoom.h", "services/content/CMCService.h", "app/CStatusDlg.h"):
            self.assertEqual(check_tree.link_header_findings(path, code), [(2, "hostlink/link/CLinkBudget.h")])

    def test_sources_tests_and_the_links_own_layers_are_left(self):
        code = '#include "hostlink/link/LinkBounds.h"\n'
        for path in ("session/PacketSplitter.cpp", "session/tests/Support.h", "hostlink/driver/CWrenComm.h",
                     "hostlink/link/CLinkSender.h"):
            self.assertEqual(check_tree.link_header_findings(path, code), [])
        self.assertEqual(check_tree.link_header_findings("session/A.h", '#include "hostlink/wire/X.h"\n'), [])

class QueuedCalls(unittest.TestCase):
    def test_a_queued_call_outside_its_home_is_found(self):
        code = ('// Qt::QueuedConnection in a comment\n'
                'QMetaObject::invokeMethod(o, [] {}, Qt::QueuedConnection);\n'
                'QMetaObject::invokeMethod(o, "f", Qt::BlockingQueuedConnection);\n'
                'Log("Qt::QueuedConnection");\n')
        for path in ("app/CIe.cpp", "foundation/thread/CDataWnd.cpp", "platform/MessageWindow.cpp",
                     "app/tests/CIeTest.cpp"):
            self.assertEqual(check_tree.queued_call_findings(path, code), [2, 3])

    def test_its_home_and_direct_calls_are_left(self):
        self.assertEqual(check_tree.queued_call_findings(
            "platform/QueuedCall.h", "invokeMethod(r, f, Qt::QueuedConnection);\n"), [])
        self.assertEqual(check_tree.queued_call_findings(
            "app/CIe.cpp", "invokeMethod(r, f, Qt::DirectConnection);\n"), [])


if __name__ == "__main__":
    unittest.main(verbosity=1)
