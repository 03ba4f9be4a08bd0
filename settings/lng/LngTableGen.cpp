// Build-time tool: turns the UTF-8 master of the language texts into the two
// tables "TPDRVCHS.XML" (GBK) and "TPDRVCHT.XML" (Big5, converted to traditional
// characters), packs them into the language zip and writes that zip as a C++
// byte array that the settings library compiles in.
//
// Usage: tp_lnggen <texts.txt> <output folder>
// Writes <output folder>/TPDRVCHS.XML, TPDRVCHT.XML, TPDRVLNG.zip and LngResource.cpp.
// Any text that a code page cannot hold fails the build with the line named.
#include "foundation/core/TaiwanForms.h"
#include "settings/lng/Placeholders.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <vector>
#include <zip.h>

namespace {

enum class Tables
{
    Both,
    SimplifiedOnly,
    TraditionalOnly,
};

struct Entry
{
    std::string key;
    std::string text; // UTF-8
    Tables tables = Tables::Both;
    int line = 0;
};

struct Section
{
    std::string name;
    std::vector<Entry> entries;
};

bool Fail(const std::string& message)
{
    std::cerr << "tp_lnggen: " << message << '\n';
    return false;
}

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return !text.empty();
}

std::string Trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool ParseMaster(const std::string& path, std::vector<Section>& sections)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail("cannot open " + path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            Section section;
            section.name = trimmed.substr(1, trimmed.size() - 2);
            if (!IsAscii(section.name))
                return Fail(path + ":" + std::to_string(number) + ": section name must be ASCII");
            sections.push_back(std::move(section));
            continue;
        }
        if (sections.empty())
            return Fail(path + ":" + std::to_string(number) + ": entry before the first section");
        auto separator = line.find(" = ");
        if (separator == std::string::npos)
            return Fail(path + ":" + std::to_string(number) + ": expected 'Key = text'");
        Entry entry;
        entry.line = number;
        entry.key = Trim(line.substr(0, separator));
        entry.text = line.substr(separator + 3);
        if (entry.key.rfind("@chs ", 0) == 0) {
            entry.tables = Tables::SimplifiedOnly;
            entry.key = Trim(entry.key.substr(5));
        } else if (entry.key.rfind("@cht ", 0) == 0) {
            entry.tables = Tables::TraditionalOnly;
            entry.key = Trim(entry.key.substr(5));
        }
        if (!IsAscii(entry.key))
            return Fail(path + ":" + std::to_string(number) + ": key must be ASCII");
        sections.back().entries.push_back(std::move(entry));
    }
    return true;
}

// Attribute text: the five special characters escaped, except that an "&"
// which cannot be read as an entity reference stays bare, as the tables hold it.
std::string XmlAttribute(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&': {
            bool looksLikeEntity = false;
            for (const char* name : {"amp;", "lt;", "gt;", "quot;", "apos;", "#"})
                looksLikeEntity = looksLikeEntity || text.compare(i + 1, std::string(name).size(), name) == 0;
            out += looksLikeEntity ? "&amp;" : "&";
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

class CodePage
{
public:
    explicit CodePage(const char* name)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_conv = ucnv_open(name, &status);
        if (U_FAILURE(status))
            m_conv = nullptr;
        if (m_conv) {
            status = U_ZERO_ERROR;
            ucnv_setFromUCallBack(m_conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        }
    }
    ~CodePage()
    {
        if (m_conv)
            ucnv_close(m_conv);
    }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    bool Ok() const { return m_conv != nullptr; }

    // Encodes; false when a character has no code in this page.
    bool Encode(const icu::UnicodeString& text, std::string& out)
    {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(m_conv);
        std::vector<char> buffer(static_cast<std::size_t>(text.length()) * 4 + 16);
        int32_t n = ucnv_fromUChars(m_conv, buffer.data(), static_cast<int32_t>(buffer.size()),
                                    text.getBuffer(), text.length(), &status);
        if (U_FAILURE(status))
            return false;
        out.assign(buffer.data(), static_cast<std::size_t>(n));
        return true;
    }

private:
    UConverter* m_conv = nullptr;
};

struct Tableset
{
    std::string simplified;  // GBK XML
    std::string traditional; // Big5 XML
};

bool BuildTables(const std::vector<Section>& sections, Tableset& out)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> toTraditional(
        icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !toTraditional)
        return Fail("the Hans-Hant transliterator is missing from ICU");
    CodePage gbk("GBK");
    CodePage big5("Big5");
    if (!gbk.Ok() || !big5.Ok())
        return Fail("the GBK or Big5 converter is missing from ICU");

    std::string chs = "<L>\r\n";
    std::string cht = "<L>\r\n";
    for (const auto& section : sections) {
        std::string chsBody;
        std::string chtBody;
        for (const auto& entry : section.entries) {
            auto where = "line " + std::to_string(entry.line) + " (" + section.name + "/" + entry.key + ")";
            auto unicode = icu::UnicodeString::fromUTF8(entry.text);
            if (entry.tables != Tables::TraditionalOnly) {
                std::string bytes;
                if (!gbk.Encode(unicode, bytes))
                    return Fail(where + ": text has a character outside GBK");
                chsBody +=
                    "    <T ID=\"" + XmlAttribute(entry.key) + "\" C=\"" + XmlAttribute(bytes) + "\"/>\r\n";
            }
            if (entry.tables != Tables::SimplifiedOnly) {
                icu::UnicodeString traditional = unicode;
                if (entry.tables == Tables::Both) {
                    toTraditional->transliterate(traditional);
                    ApplyTaiwanForms(traditional);
                }
                std::string utf8;
                traditional.toUTF8String(utf8);
                if (Placeholders(utf8) != Placeholders(entry.text))
                    return Fail(where + ": conversion changed the placeholders");
                std::string bytes;
                if (!big5.Encode(traditional, bytes))
                    return Fail(where + ": text has a character outside Big5: " + utf8);
                chtBody +=
                    "    <T ID=\"" + XmlAttribute(entry.key) + "\" C=\"" + XmlAttribute(bytes) + "\"/>\r\n";
            }
        }
        chs += "  <" + section.name + ">\r\n" + chsBody + "  </" + section.name + ">\r\n";
        cht += "  <" + section.name + ">\r\n" + chtBody + "  </" + section.name + ">\r\n";
    }
    chs += "</L>\r\n";
    cht += "</L>\r\n";
    out.simplified = std::move(chs);
    out.traditional = std::move(cht);
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good() || Fail("cannot write " + path);
}

bool AddEntry(zipFile zip, const char* name, const std::string& bytes)
{
    zip_fileinfo info{};
    // A fixed time stamp keeps the build reproducible.
    info.tmz_date.tm_year = 2013;
    info.tmz_date.tm_mon = 11;
    info.tmz_date.tm_mday = 12;
    if (zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return Fail(std::string("cannot add ") + name);
    bool ok = zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
    return ok || Fail(std::string("cannot write ") + name);
}

bool WriteZip(const std::string& path, const Tableset& tables)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return Fail("cannot create " + path);
    bool ok =
        AddEntry(zip, "TPDRVCHT.XML", tables.traditional) && AddEntry(zip, "TPDRVCHS.XML", tables.simplified);
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    return ok;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    return true;
}

std::string ByteArraySource(const std::string& zip)
{
    std::string out = "// Generated by tp_lnggen from settings/lng/texts.txt; do not edit.\n"
                      "#include \"settings/LngResource.h\"\n\n"
                      "namespace {\n"
                      "const unsigned char kLngZip[] = {";
    char number[8];
    for (std::size_t i = 0; i < zip.size(); ++i) {
        if (i % 16 == 0)
            out += "\n    ";
        std::snprintf(number, sizeof number, "%u,",
                      static_cast<unsigned>(static_cast<unsigned char>(zip[i])));
        out += number;
    }
    out += "\n};\n}\n\n"
           "std::string_view LngResourceZip()\n"
           "{\n"
           "    return {reinterpret_cast<const char*>(kLngZip), sizeof kLngZip};\n"
           "}\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tp_lnggen <texts.txt> <output folder>\n";
        return 2;
    }
    std::string folder = argv[2];
    std::vector<Section> sections;
    Tableset tables;
    std::string zip;
    bool ok = ParseMaster(argv[1], sections) && BuildTables(sections, tables) &&
              WriteFile(folder + "/TPDRVCHS.XML", tables.simplified) &&
              WriteFile(folder + "/TPDRVCHT.XML", tables.traditional) &&
              WriteZip(folder + "/TPDRVLNG.zip", tables) && ReadFile(folder + "/TPDRVLNG.zip", zip) &&
              WriteFile(folder + "/LngResource.cpp.tmp", ByteArraySource(zip));
    if (!ok)
        return 1;
    // Replace the source only when it changed, so an unchanged table rebuilds nothing.
    std::string old;
    std::ifstream previous(folder + "/LngResource.cpp", std::ios::binary);
    if (previous) {
        std::ostringstream buffer;
        buffer << previous.rdbuf();
        old = buffer.str();
    }
    std::string fresh;
    ReadFile(folder + "/LngResource.cpp.tmp", fresh);
    if (old != fresh && !WriteFile(folder + "/LngResource.cpp", fresh))
        return 1;
    std::remove((folder + "/LngResource.cpp.tmp").c_str());
    return 0;
}
