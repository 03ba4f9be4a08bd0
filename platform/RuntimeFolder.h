// The folder of the current user's run-time objects: the process link's shared
// sections and events, and the locks of one driver per host. Nobody but the
// user may enter or change it, so no other user can plant an object there; the
// objects check their owner all the same.
#pragma once

#include <string>

namespace platform {

// The first of these that is a folder of the user's own, closed to others
// (made with mode 0700 when missing; a link is never followed):
//   $XDG_RUNTIME_DIR/tickpump   (when $XDG_RUNTIME_DIR is such a folder)
//   ${TMPDIR:-/tmp}/tickpump-<uid>
//   $HOME/.tickpump-run-<host name>   (when $HOME is the user's and closed to
//                                      writers but the user)
// A folder that another user made or may change is never used: it is named
// with its owner in *notice and the next place is tried. Empty (with *error
// naming every place refused and why) when there is none. Host and driver
// find the same folder, since both run as the user in the same environment.
std::string RuntimeFolder(std::string* error = nullptr, std::string* notice = nullptr);

// "<what> <path> belongs to user <uid> (<name>)" or "<what> <path> is open to
// other users (mode 0NNN)": why a file or folder found in place is not
// trusted; empty when it is the user's own and closed to others (none of
// `closedBits` set in its mode: 077 for reading and writing, 022 for writing).
std::string ForeignOwnerText(const std::string& what, const std::string& path, unsigned uid, unsigned mode,
                             unsigned closedBits = 077);

// Closes the file descriptor it holds as it goes, however the scope that
// opened it is left (a text of the checks that fails to be made throws).
class ClosedAtEnd
{
public:
    explicit ClosedAtEnd(int fd) : m_fd(fd) {}
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
    ~ClosedAtEnd();

private:
    int m_fd;
};

} // namespace platform
