// The user settings and their file "\user.set": a little-endian record of
// 248 bytes (version 1) or 252 bytes (version 2, which adds "FilterVarrant").
// Each user of a program folder keeps their own: the folder's owner
// "\user.set" (the file a folder of one user has always had), every other
// user (root among them) "\user.<user id>.set" beside it.
#pragma once

#include "foundation/net/ProxySettings.h"

#include <cstdint>
#include <string>
#include <string_view>

struct ScreenRect
{
    std::int32_t left = 0;
    std::int32_t top = 20;
    std::int32_t right = 172;
    std::int32_t bottom = 403;

    bool operator==(const ScreenRect&) const = default;
};

// What "\user.set" holds, with the defaults of a first start.
struct UserSettings
{
    ScreenRect igPos;                      // "IGPos": the message window's rectangle
    std::int32_t interfaceDlgAutoHide = 1; // "InterfaceDlgAutoHide"
    std::string userName;
    std::string password;           // plain in memory only
    std::int32_t saveUser = 1;      // "SaveUser"
    std::int32_t savePass = 1;      // "SavePass"
    std::int32_t autoSignIn = 0;    // "AutoSignIn"
    std::int32_t autoHide = 0;      // "AutoHide"
    std::int32_t filterVarrant = 1; // "FilterVarrant"
    ProxySettings proxy;
};

namespace UserSetFile {

constexpr std::size_t kVersion1Size = 248;
constexpr std::size_t kVersion2Size = 252;
// A text field is 40 bytes: at most 39 bytes of text and a zero byte.
constexpr std::size_t kTextField = 40;
constexpr std::size_t kMaxText = kTextField - 1;
// The longest file read: a longer one is no file of these settings.
constexpr std::size_t kMaxFileSize = 4096;

// The path of this process's user's file (see above).
std::string Path();

// The file's bytes. The two password fields carry the given texts (the
// stored form); the caller decides what they hold.
std::string Encode(const UserSettings& settings, int version, std::string_view passwordField,
                   std::string_view proxyPasswordField);

// What a decode found: the fields read and the raw password fields.
struct Decoded
{
    int version = 1;
    bool complete = false;     // false when the file ended inside a field
    std::string passwordField; // the stored password text (empty when none)
    std::string proxyPasswordField;
};

// Reads the bytes field by field into *settings. The version field alone
// decides the layout (2 with "FilterVarrant", any other value version 1).
// A file that ends early keeps the fields read so far; every field after the
// end keeps the value it had in *settings. Password members are not touched.
Decoded Decode(std::string_view bytes, UserSettings& settings);

} // namespace UserSetFile
