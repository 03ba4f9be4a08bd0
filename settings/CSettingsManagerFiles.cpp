// The settings files of the program folder and the saved passwords.
#include "foundation/codec/CBase64Coding.h"
#include "foundation/codec/DesCrypt.h"
#include "foundation/codec/MarkupReader.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "platform/File.h"
#include "platform/ProgramFolder.h"
#include "session/ProductIds.h"
#include "session/SessionTools.h"
#include "settings/CFuncs.h"
#include "settings/CIniFile.h"
#include "settings/CSettingsManager.h"
#include "settings/ISecretStore.h"
#include "settings/ISettingsPeers.h"
#include "settings/SettingsFile.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kMaxDesKey = 16;
constexpr std::int32_t kMaxPort = 65535;
// The partner's registration page when "\kpq.xml" names none.
constexpr const char* kDefaultKpqRegisterUrl = "https://www.kpq.com.cn/register.aspx";

// Fits a key of free length to the 8 or 16 bytes handed to DesCrypt: a 5-byte key gets three zero
// bytes, an 11-byte key gets five, and of a 20-byte key only the first 16 count. Encryption and
// decryption both come through here, so a change makes fields already written unreadable.
std::vector<std::uint8_t> DesKey(const std::string& key)
{
    std::vector<std::uint8_t> bytes(
        key.begin(), key.begin() + static_cast<std::ptrdiff_t>(std::min(key.size(), kMaxDesKey)));
    bytes.resize(bytes.size() <= kDesBlock ? kDesBlock : kMaxDesKey, 0);
    return bytes;
}

// Checks the characters only, not the length or where "=" stands. White space passes, because a
// field in a file may be wrapped; empty text passes too, and DecryptText sorts it out after
// decoding.
bool IsBase64Text(const std::string& text)
{
    for (unsigned char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!ok)
            return false;
    }
    return true;
}

// A secret's name in the store: ASCII, with every other byte as %XX.
std::string SecretName(std::string_view prefix, std::string_view part)
{
    static const char* hex = "0123456789ABCDEF";
    std::string name(prefix);
    // The byte has to be unsigned: a GBK byte such as 0xBD would be negative as a signed char, and
    // the shift below would index outside the hex table.
    for (unsigned char c : part) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            // "%" is itself not a plain character and becomes "%25", so two different names cannot
            // end up as the same secret name. "a b" gives "a%20b".
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return name;
}

// The name depends on the user name alone, so each user name has an entry of its own. Changing
// this form would orphan the passwords already stored.
std::string UserSecretName(const UserSettings& user)
{
    return SecretName("user/", user.userName);
}

std::string ProxySecretName(const ProxySettings& proxy)
{
    return SecretName("proxy/", proxy.user) + SecretName("@", proxy.host);
}

// The set is ordered, so ids come out ascending: 7 and 3 under "SERVER" give "SERVER=3;7;". An
// empty set gives just the name and "=", which ParseIdList reads back as no ids.
std::string IdListText(const char* name, const std::set<std::int32_t>& ids)
{
    std::string text = std::string(name) + "=";
    for (auto id : ids)
        text += std::to_string(id) + ";";
    return text;
}

MarkupRead ParseXml(pugi::xml_document& doc, const std::string& text, unsigned options = pugi::parse_default)
{
    // GBK text passes through as bytes: nothing is converted.
    return ReadMarkup(doc, text,
                      {.name = "settings file", .bound = {kXmlTextBytes, kXmlFileNodes}, .options = options});
}

// Searching backwards from position 0 can match only at the very start, so a scheme further inside
// the text does not count. The upper-case copy makes the test ignore case.
bool IsWebAddress(const std::string& url)
{
    auto upper = CFuncs::ToUpper(url);
    return upper.rfind("HTTP://", 0) == 0 || upper.rfind("HTTPS://", 0) == 0;
}

} // namespace

// --- saved passwords ------------------------------------------------------

std::string CSettingsManager::EncryptText(const std::string& text, const std::string& key)
{
    try {
        if (text.empty())
            return {};
        std::vector<std::uint8_t> block(text.begin(), text.end());
        // Rounds up to whole blocks with zero bytes: 5 bytes become 8, 8 stay 8, 9 become 16. The
        // true length is not stored; DecryptText finds the end again by the first zero byte.
        block.resize((block.size() + kDesBlock - 1) / kDesBlock * kDesBlock, 0);
        auto desKey = DesKey(key);
        // The block is both input and output. The last argument is false here and true in
        // DecryptText, and both calls must use the same DesKey.
        if (!DesCrypt(desKey, block, block, false))
            return {};
        return CBase64Coding::EncodeStandard(
            std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    } catch (const std::exception&) {
        return {};
    }
}

// Reverses EncryptText when given the same key. Text outside the Base64 alphabet, text that
// decodes to nothing, a failed DesCrypt and an exception all yield an empty string, so callers
// cannot tell a failure from an empty password.
std::string CSettingsManager::DecryptText(const std::string& text, const std::string& key)
{
    try {
        if (!IsBase64Text(text))
            return {};
        std::string bytes;
        CBase64Coding::DecodeBytes(text, bytes);
        if (bytes.empty())
            return {};
        std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
        // A field whose decoded length is no multiple of 8 is filled up with zeros, so that
        // DesCrypt still gets whole blocks.
        block.resize((block.size() + kDesBlock - 1) / kDesBlock * kDesBlock, 0);
        auto desKey = DesKey(key);
        if (!DesCrypt(desKey, block, block, true))
            return {};
        std::string plain(block.begin(), block.end());
        // Cuts the zero padding off. A text that filled its last block has no zero byte; find then
        // returns npos and substr keeps the whole string.
        return plain.substr(0, plain.find('\0'));
    } catch (const std::exception&) {
        return {};
    }
}

// Sets the flag that StoreSecret and LoadPasswords test before they ask the store, and logs the
// message a single time however many passwords are concerned.
void CSettingsManager::NoteSecretStoreMissing()
{
    if (m_secretStoreMissingNoted)
        return;
    m_secretStoreMissingNoted = true;
    LOG_ERROR("no secret store is available on this desktop: passwords are not remembered.");
}

// Brings the store to the wanted state for one name, where an empty secret means "no entry". True
// means the store holds that state, either from before or after this call.
bool CSettingsManager::StoreSecret(const std::string& name, const std::string& secret)
{
    // A store that answered "unavailable" is not asked again: each question
    // would wait for its time-out (the quit among them).
    if (m_secretStoreMissingNoted)
        return false;
    // What the store already holds is not written again (each save of the
    // settings would otherwise ask the store once more).
    auto known = m_storedSecrets.find(name);
    // An empty remembered value stands for "known to be absent", so removing an entry that is not
    // there costs no call either.
    if (known != m_storedSecrets.end() && known->second == secret)
        return true;
    auto& store = SecretStore();
    auto result = secret.empty() ? store.Remove(name) : store.Write(name, secret);
    if (result == SecretResult::Unavailable) {
        NoteSecretStoreMissing();
        return false;
    }
    // NotFound counts as success, since removing an absent entry leaves what was wanted.
    if (result != SecretResult::Ok && result != SecretResult::NotFound) {
        LOG_LINE("the secret store did not keep a password.");
        // What the store now holds is uncertain, so the remembered value goes; otherwise a later
        // save with the old password would be skipped as already done.
        m_storedSecrets.erase(name);
        return false;
    }
    m_storedSecrets[name] = secret;
    return true;
}

void CSettingsManager::StorePasswords()
{
    // The user's password needs both "save" flags, while the proxy's below needs savePass alone.
    // With a flag off, an empty secret is passed, which removes a password stored earlier under
    // that name. An empty name is skipped, as there is no entry to address.
    bool keepUser = m_user.saveUser && m_user.savePass && !m_user.userName.empty();
    if (!m_user.userName.empty())
        StoreSecret(UserSecretName(m_user), keepUser ? m_user.password : std::string());
    bool keepProxy = m_user.savePass && !m_user.proxy.user.empty();
    if (!m_user.proxy.user.empty())
        StoreSecret(ProxySecretName(m_user.proxy), keepProxy ? m_user.proxy.password : std::string());
}

// Fetches only passwords that are allowed to be saved and are still empty in memory, so one just
// imported or typed is not overwritten. The conditions mirror those of StorePasswords; change them
// together.
void CSettingsManager::LoadPasswords()
{
    auto load = [this](const std::string& name, std::string& target) {
        if (m_secretStoreMissingNoted)
            return;
        std::string secret;
        auto result = SecretStore().Read(name, secret);
        if (result == SecretResult::Ok) {
            target = secret;
            m_storedSecrets[name] = secret;
        } else if (result == SecretResult::NotFound) {
            // Remembers the absence, so that the next StoreSecret with an empty password returns
            // at once. Other failures leave both the target and the remembered value as they were.
            m_storedSecrets[name].clear();
        } else if (result == SecretResult::Unavailable) {
            NoteSecretStoreMissing();
        }
    };
    if (m_user.saveUser && m_user.savePass && !m_user.userName.empty() && m_user.password.empty())
        load(UserSecretName(m_user), m_user.password);
    if (m_user.savePass && !m_user.proxy.user.empty() && m_user.proxy.password.empty())
        load(ProxySecretName(m_user.proxy), m_user.proxy.password);
}

bool CSettingsManager::SetUserPassword(const std::string& userName, const std::string& password)
{
    // Checked before anything is assigned: a refused password leaves the old user name and
    // password together. An accepted pair changes memory only; writing it out is a separate step.
    if (!IsPasswordAccepted(password)) {
        LOG_LINE("a password longer than %zu bytes is refused.", kMaxPasswordBytes);
        return false;
    }
    m_user.userName = userName;
    m_user.password = password;
    return true;
}

bool CSettingsManager::SetProxySettings(const ProxySettings& proxy)
{
    // As in SetUserPassword, the check comes first, so a refusal leaves the whole previous proxy
    // in place, host and port included.
    if (!IsPasswordAccepted(proxy.password)) {
        LOG_LINE("a proxy password longer than %zu bytes is refused.", kMaxPasswordBytes);
        return false;
    }
    m_user.proxy = proxy;
    return true;
}

// Takes the proxy over in memory first, then writes the file, then the secret store. If the file
// cannot be written, the new proxy stays in use for this run, the password is not stored, and the
// result is false. The fault text is filled only for a failed write, not for a refused password or
// an exception.
bool CSettingsManager::SaveProxySettings(const ProxySettings& proxy, std::string* fault)
{
    try {
        if (!SetProxySettings(proxy))
            return false;
        // The sessions that wait for a server try it through the new proxy now.
        m_serviceCatalogue.TryServersAgain();
        std::string error;
        const SettingsWrite written = WriteUserSetFile(&error);
        if (!written) {
            // A folder known to be read-only is not logged on every save; the caller still learns
            // of it through the fault text.
            if (!written.FolderReadOnly())
                LOG_ERROR("%s could not be written: %s", UserSetFile::Path().c_str(), error.c_str());
            if (fault)
                *fault = SaveFaultText(UserSetFile::Path(), error);
            return false;
        }
        StorePasswords();
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return false;
    }
}

// --- "\user.set" ----------------------------------------------------------

SettingsWrite CSettingsManager::WriteUserSetFile(std::string* error)
{
    int version = GetProductID() == kProductRegional ? 2 : 1;
    // Passwords live in the secret store; their fields stay empty. The saved
    // sign-in is this user's alone.
    auto bytes = UserSetFile::Encode(m_user, version, {}, {});
    return WritePrivateSettingsFile(UserSetFile::Path(), bytes, error);
}

void CSettingsManager::SaveUserSet()
{
    try {
        SignInPageValues page;
        // With no user interface, or a page that cannot be read, nothing is saved and m_user stays
        // untouched.
        if (!m_ui || !m_ui->ReadSignInPage(page))
            return;
        m_user.userName = page.userName;
        m_user.saveUser = page.saveUser;
        m_user.savePass = page.savePass;
        m_user.autoSignIn = page.autoSignIn;
        m_user.autoHide = page.autoHide;
        m_user.filterVarrant = page.filterVarrant;
        if (IsPasswordAccepted(page.password))
            m_user.password = page.password;
        else
            LOG_LINE("a password longer than %zu bytes is refused; the one saved before stays.",
                     kMaxPasswordBytes);
        // A file that cannot be written loses this save; the settings stay in memory.
        WriteUserSetFile();
        // Runs even when the file write above failed. It must follow the assignments from the
        // page, because the user name and the two save flags decide which entry is written or
        // removed.
        StorePasswords();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

int CSettingsManager::ReadUserSet()
{
    try {
        auto path = UserSetFile::Path();
        if (!SettingsFileExists(path)) {
            if (!ParseOldUserSet())
                return 0;
            // Imported earlier, the passwords of the older file are in the store.
            LoadPasswords();
            SaveUserSet();
            return 1;
        }
        std::string bytes;
        if (!ReadPrivateSettingsFile(path, bytes, UserSetFile::kMaxFileSize))
            return 0;
        // The decoded fields go straight into m_user, while the two password fields come back
        // separately, still encrypted. The user names must be in m_user before the decryption
        // below, as they are the keys.
        auto found = UserSetFile::Decode(bytes, m_user);
        if (!found.complete)
            LOG_ERROR("%s holds %zu bytes, fewer than its layout; the fields missing keep their defaults.",
                      path.c_str(), bytes.size());
        // For this product the automatic sign-in is switched off after decoding, whatever the file
        // says.
        if (GetProductID() == kProductHostSignIn)
            m_user.autoSignIn = 0;

        // A file of the older form carries the passwords encrypted under the
        // user names: import them into the secret store and blank the fields.
        bool imported = false;
        if (!found.passwordField.empty()) {
            m_user.password = DecryptText(found.passwordField, m_user.userName);
            imported = true;
        }
        if (!found.proxyPasswordField.empty()) {
            m_user.proxy.password = DecryptText(found.proxyPasswordField, m_user.proxy.user);
            imported = true;
        }
        if (imported) {
            // The store receives the passwords before the file is rewritten with empty fields. On
            // the next start both fields are empty and this import is skipped.
            StorePasswords();
            WriteUserSetFile();
        }
        LoadPasswords();
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// Reads the older XML form into m_user, element by element; names it does not know are ignored,
// and elements that are absent leave their settings as they were. Returns 1 once the file was
// parsed, even if it held none of the known elements.
int CSettingsManager::ParseOldUserSet()
{
    try {
        auto path = ProgramPath("\\tickpump.xml");
        std::string text;
        // The older saved sign-in: one user's own, as "\user.set".
        if (!ReadPrivateSettingsFile(path, text, kSettingsFileBytes))
            return 0;
        pugi::xml_document doc;
        auto parsed = ParseXml(doc, text);
        if (!parsed) {
            // Reported by position only: the file holds the saved passwords.
            if (parsed.status == MarkupReadStatus::NotWellFormed)
                LOG_ERROR("tickpump.xml set doc faild. offset=%lld: %s.",
                          static_cast<long long>(parsed.faultAt), parsed.fault);
            return 0;
        }
        bool hadPasswords = false;
        for (auto child = doc.document_element().first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            std::string_view name = child.name();
            const char* value = child.child_value();
            if (SameName(name, "IGPos")) {
                for (auto part = child.first_child(); part; part = part.next_sibling()) {
                    auto number = ReadDecimal(part.child_value());
                    if (SameName(part.name(), "Left"))
                        m_user.igPos.left = number;
                    else if (SameName(part.name(), "Top"))
                        m_user.igPos.top = number;
                    else if (SameName(part.name(), "Right"))
                        m_user.igPos.right = number;
                    else if (SameName(part.name(), "Bottom"))
                        m_user.igPos.bottom = number;
                }
            } else if (SameName(name, "InterfaceDlgAutoHide")) {
                m_user.interfaceDlgAutoHide = ReadDecimal(value);
            } else if (SameName(name, "UserName")) {
                m_user.userName = value;
            } else if (SameName(name, "Password")) {
                // The key is the user name read so far, so UserName has to stand before Password
                // in the file. The same holds for the two elements inside Proxy.
                m_user.password = DecryptText(value, m_user.userName);
                // Any text in the element counts, even text that does not decrypt, so that it too
                // is blanked from the file afterwards.
                hadPasswords = hadPasswords || *value;
            } else if (SameName(name, "SaveUser")) {
                m_user.saveUser = ReadDecimal(value);
            } else if (SameName(name, "SavePass")) {
                m_user.savePass = ReadDecimal(value);
            } else if (SameName(name, "AutoSignIn")) {
                m_user.autoSignIn = ReadDecimal(value);
            } else if (SameName(name, "AutoHide")) {
                m_user.autoHide = ReadDecimal(value);
            } else if (SameName(name, "FilterVarrant")) {
                m_user.filterVarrant = ReadDecimal(value);
            } else if (SameName(name, "Proxy")) {
                for (auto part = child.first_child(); part; part = part.next_sibling()) {
                    const char* partValue = part.child_value();
                    if (SameName(part.name(), "Type"))
                        m_user.proxy.type = ReadDecimal(partValue);
                    else if (SameName(part.name(), "Address"))
                        m_user.proxy.host = partValue;
                    else if (SameName(part.name(), "Port"))
                        m_user.proxy.port = ReadDecimal(partValue);
                    else if (SameName(part.name(), "UserName"))
                        m_user.proxy.user = partValue;
                    else if (SameName(part.name(), "Password")) {
                        m_user.proxy.password = DecryptText(partValue, m_user.proxy.user);
                        hadPasswords = hadPasswords || *partValue;
                    }
                }
            }
        }
        // A file whose password elements are already empty skips this, so it is not rewritten on
        // each read.
        if (hadPasswords) {
            StorePasswords();
            BlankOldPasswords(path, text);
        }
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// Empties the password elements of "\tickpump.xml" and keeps everything else
// of the file (it also holds the older server list).
bool CSettingsManager::BlankOldPasswords(const std::string& path, const std::string& text)
{
    // Parses the text afresh with parse_full, which keeps comments, processing instructions, the
    // declaration and the doctype. The default options used for reading drop these, and saving
    // that tree would lose them.
    pugi::xml_document doc;
    if (!ParseXml(doc, text, pugi::parse_full))
        return false;
    auto blank = [](pugi::xml_node element) {
        // Takes the first child again each time instead of stepping to the next sibling, because a
        // removed node can no longer lead on. The element itself and its attributes remain.
        while (auto child = element.first_child())
            element.remove_child(child);
    };
    for (auto child = doc.document_element().first_child(); child; child = child.next_sibling()) {
        if (SameName(child.name(), "Password"))
            blank(child);
        if (SameName(child.name(), "Proxy"))
            for (auto part = child.first_child(); part; part = part.next_sibling())
                if (SameName(part.name(), "Password"))
                    blank(part);
    }
    std::ostringstream out;
    // The raw format adds no indentation or line breaks. A declaration present in the file is a
    // node of the tree and is written as such; the flag only keeps pugixml from adding one. UTF-8
    // is its own inner form, so bytes go out unconverted, GBK text included.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // The older saved sign-in: this user's alone.
    return static_cast<bool>(WritePrivateSettingsFile(path, out.str()));
}

// --- chosen servers and ports ---------------------------------------------

int CSettingsManager::ParseIdList(const std::string& text, std::set<std::int32_t>& ids)
{
    ids.clear();
    // The shortest text with an id is "PORT=1", six characters. Anything shorter, such as the bare
    // "PORT=" of an empty list, means no ids.
    if (text.size() < 6)
        return 0;
    std::vector<std::string> parts;
    SplitString(text, &parts, "=");
    if (parts.size() < 2)
        return 0;
    std::vector<std::string> values;
    // Only the part after the first "=" is read, and the name before it is not compared:
    // "SERVER=3;7;" and "PORT=3;7;" both give 3 and 7.
    SplitString(parts[1], &values, ";");
    for (const auto& value : values) {
        auto id = ReadDecimal(value.c_str());
        // Zero and negative numbers are dropped, and the set merges duplicates, so the returned
        // count can be lower than the number of entries in the text.
        if (id > 0)
            ids.insert(id);
    }
    return static_cast<int>(ids.size());
}

// Kind 0 is the server file, any other value the port file. The result tells whether the file was
// read or, for ports, newly created; a file without a single usable id still gives 1, so callers
// must look at the set itself.
int CSettingsManager::ReadIdListIni(int kind, std::set<std::int32_t>& ids)
{
    try {
        ids.clear();
        auto path = ProgramPath(kind == 0 ? "\\SettingServer.ini" : "\\SettingPort.ini");
        std::string text;
        if (!ReadSettingsFile(path, text, kProfileFileBytes)) {
            // The port file is opened with creation: a missing one is made empty.
            if (kind != 0 && !SettingsFileExists(path))
                return WriteSettingsFile(path, {}) ? 1 : 0;
            return 0;
        }
        ParseIdList(text, ids);
        if (kind != 0) {
            // A port is 16 bits: a larger number is no port and is dropped like text.
            const auto dropped = std::erase_if(ids, [](std::int32_t port) { return port > kMaxPort; });
            if (dropped > 0)
                LOG_LINE("SettingPort.ini: %zu port(s) above %d dropped", static_cast<std::size_t>(dropped),
                         kMaxPort);
        }
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

bool CSettingsManager::MayWriteProgramFolder()
{
    // A user who may only read the program folder writes nothing there; the
    // start-up has said so once.
    return CStartupFacts::Get().programFolderWritable;
}

std::string CSettingsManager::SaveFaultText(const std::string& path, const std::string& systemText) const
{
    // This user's want of the right is told in the table's words; any other
    // failure (a full disk) in the system's.
    CodedText why = GbkText(systemText);
    // The finding made at start-up goes first; only if it allowed writing is the folder asked
    // again, which catches a right lost since then. If both allow it, the system's own text stays
    // as the reason.
    if (!MayWriteProgramFolder())
        why = LngCoded("FolderAccess", "FolderReadOnly");
    else if (!platform::MayWriteFolder(platform::ProgramFolder()))
        why = LngCoded("FolderAccess", "NoWriteRight");
    return FillText(FindLngText("FolderAccess", "SaveFailed"), LngPage(), {GbkText(path), why});
}

void CSettingsManager::TellNothingKept(const std::string& folder)
{
    ShowLog(FillText(FindLngText("FolderAccess", "NotKept"), LngPage(), {GbkText(folder)}));
}

// The one writer behind both lists. On failure the fault, if asked for, gets the text for the
// user; the log is left out for a read-only folder.
bool CSettingsManager::SaveIdList(const std::string& path, const std::string& text, std::string* fault)
{
    std::string error;
    const SettingsWrite written = WriteSettingsFile(path, text, &error);
    if (written)
        return true;
    if (!written.FolderReadOnly())
        LOG_ERROR("open file failed.error info:%s", error.c_str());
    if (fault)
        *fault = SaveFaultText(path, error);
    return false;
}

bool CSettingsManager::SaveOnlyServer(std::string* fault)
{
    // An empty choice counts as success and leaves the file as it is, so the servers saved before
    // remain. SaveOnlyPort has no such test: an empty set is written as "PORT=" and clears the
    // saved ports.
    if (m_setChosenServers.empty())
        return true;
    return SaveIdList(ProgramPath("\\SettingServer.ini"), IdListText("SERVER", m_setChosenServers), fault);
}

bool CSettingsManager::SaveOnlyPort(std::string* fault)
{
    return SaveIdList(ProgramPath("\\SettingPort.ini"), IdListText("PORT", m_setChosenPorts), fault);
}

void CSettingsManager::SaveServerAndPort()
{
    // The results are not looked at, so the ports are saved even when the servers could not be.
    SaveOnlyServer();
    SaveOnlyPort();
}

// --- other files ----------------------------------------------------------

bool CSettingsManager::IsRestartEnabled() const
{
    CIniFile ini;
    ini.Load(ProgramPath("\\RestartSet.ini"));
    // Just the exact value "1" enables the restart; a missing key falls back to "0".
    return ini.GetString("RESTART", "ENABLE", "0", 32) == "1";
}

void CSettingsManager::ReadSpecialRule()
{
    try {
        std::string text;
        if (!ReadSettingsFile(ProgramPath("\\specialrule.xml"), text))
            return;
        pugi::xml_document doc;
        if (!ParseXml(doc, text))
            return;
        auto root = doc.document_element();
        // Each rule is looked for after the one found before it.
        pugi::xml_node from = root.first_child();
        // Moves the shared start forward only on a hit. The rules are therefore found only in the
        // order AutoDownHis, AutoDownSplit, TrackSpot: if TrackSpot stood first, finding
        // AutoDownHis after it would leave TrackSpot behind. A rule that is missing does not move
        // the start, so the next one can still be found.
        auto find = [&](const char* name) {
            for (auto node = from; node; node = node.next_sibling())
                if (node.type() == pugi::node_element && std::string_view(node.name()) == name) {
                    from = node.next_sibling();
                    return node;
                }
            return pugi::xml_node();
        };
        // A missing attribute reads as empty text in pugixml. The enable value is assigned in any
        // case, while the time keeps its present value unless the attribute has text.
        auto readTimed = [](pugi::xml_node node, std::int32_t& enable, std::int32_t& time) {
            enable = ReadDecimal(node.attribute("enable").value());
            const char* value = node.attribute("time").value();
            if (*value)
                time = ReadDecimal(value);
        };
        if (auto his = find("AutoDownHis"))
            readTimed(his, m_nAutoDownHisEnable, m_nAutoDownHisTime);
        if (auto split = find("AutoDownSplit"))
            readTimed(split, m_nAutoDownSplitEnable, m_nAutoDownSplitTime);
        if (auto spot = find("TrackSpot")) {
            m_nTrackSpotMarket = static_cast<std::uint16_t>(ReadDecimal(spot.attribute("market").value()));
            m_strTrackSpotStock = spot.attribute("stock").value();
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// A missing file, another root element, no register element or an address that is not a web
// address all lead to the default page. A file that does not parse, or an exception, gives an
// empty string instead, so the caller has to expect one.
std::string CSettingsManager::GetKPQRegisterURL() const
{
    try {
        std::string text;
        if (!ReadSettingsFile(ProgramPath("\\kpq.xml"), text))
            return kDefaultKpqRegisterUrl;
        pugi::xml_document doc;
        if (!ParseXml(doc, text)) {
            LOG_ERROR("kpq.xml setDoc return false");
            return {};
        }
        auto root = doc.document_element();
        if (!SameName(root.name(), "kpq"))
            return kDefaultKpqRegisterUrl;
        for (auto child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element || !SameName(child.name(), "register"))
                continue;
            std::string url = child.attribute("url").value();
            // The page is opened by the shell: only a web address is taken.
            if (!url.empty() && !IsWebAddress(url)) {
                LOG_ERROR("kpq.xml names no web address as register page; the default page is used.");
                return kDefaultKpqRegisterUrl;
            }
            // The first register element decides; later ones are not looked at. An empty or
            // missing url comes back as an empty string, not as the default page.
            return url;
        }
        return kDefaultKpqRegisterUrl;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return {};
    }
}
