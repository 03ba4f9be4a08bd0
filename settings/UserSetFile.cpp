/*
 * Converts the user settings to and from a fixed-layout binary record and picks the file name for
 * the current user. Encode and Decode must walk the fields in the same order and widths, since
 * nothing in the record marks where a field begins. Both leave the password texts to the caller,
 * who passes them in or takes them raw from Decoded.
 */
#include "settings/UserSetFile.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/PathUtil.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

namespace UserSetFile {

std::string Path()
{
    if (platform::OwnsFolder(platform::ProgramFolder()))
        return ProgramPath("\\user.set");
    return ProgramPath("\\user." + std::to_string(platform::Process::CurrentUserId()) + ".set");
}

std::string Encode(const UserSettings& s, int version, std::string_view passwordField,
                   std::string_view proxyPasswordField)
{
    ByteWriter out(kVersion2Size);
    out.I32(version == 2 ? 2 : 1);
    out.I32(s.igPos.left).I32(s.igPos.top).I32(s.igPos.right).I32(s.igPos.bottom);
    out.I32(s.interfaceDlgAutoHide);
    // Without `saveUser` the name is blanked, but its 40 bytes are still written so that later
    // fields keep their offsets.
    out.FixedString(s.saveUser ? std::string_view(s.userName) : std::string_view(), kTextField);
    out.FixedString(passwordField, kTextField);
    out.I32(s.saveUser).I32(s.savePass).I32(s.autoSignIn).I32(s.autoHide);
    // The only difference in layout. The fields before it take 24 + 80 + 16 = 120 bytes and those
    // after it 128, which makes 248, or 252 with these four.
    if (version == 2)
        out.I32(s.filterVarrant);
    out.I32(s.proxy.type);
    out.FixedString(s.proxy.host, kTextField);
    out.I32(s.proxy.port);
    out.FixedString(s.proxy.user, kTextField);
    out.FixedString(proxyPasswordField, kTextField);
    return out.Take();
}

namespace {

// Reads one field when it is whole; a field cut by the end of the file is not taken.
template <typename T> bool Field(ByteReader& in, T& target)
{
    T value{};
    if (!in.Read(value))
        return false;
    target = value;
    return true;
}

bool TextField(ByteReader& in, std::string& target)
{
    // Tested first so that a cut field, say 39 bytes left of 40, leaves `target` as it was.
    if (in.Remaining() < kTextField || !in.Ok())
        return false;
    target = in.FixedString(kTextField);
    return true;
}

} // namespace

Decoded Decode(std::string_view bytes, UserSettings& s)
{
    Decoded found;
    ByteReader in(bytes);
    std::int32_t version = 1;
    if (!Field(in, version))
        return found;
    found.version = version == 2 ? 2 : 1;
    // The && chain stops at the first field that is cut. A version 1 file of 100 bytes yields the
    // user name (bytes 24 to 63), but not the password field, which would end at 104; everything
    // after it stays untouched.
    bool ok = Field(in, s.igPos.left) && Field(in, s.igPos.top) && Field(in, s.igPos.right) &&
              Field(in, s.igPos.bottom) && Field(in, s.interfaceDlgAutoHide) && TextField(in, s.userName) &&
              TextField(in, found.passwordField) && Field(in, s.saveUser) && Field(in, s.savePass) &&
              Field(in, s.autoSignIn) && Field(in, s.autoHide) &&
              (found.version != 2 || Field(in, s.filterVarrant)) && Field(in, s.proxy.type) &&
              TextField(in, s.proxy.host) && Field(in, s.proxy.port) && TextField(in, s.proxy.user) &&
              TextField(in, found.proxyPasswordField);
    found.complete = ok;
    return found;
}

} // namespace UserSetFile
