// The host commands hostsim sends, written as short specs on its command line
// or in a script file, and built with the layouts the host uses:
//   CODE                     a command without fields (3, 4, 7, 105-108, ...)
//   11:MARKET  22:MARKET     market name
//   101                      the host information of the options
//   102:TEXT                 market list (the text as the record)
//   103:INFODIR[,NEWSDIR]    the information folders
//   104:USER/PASSWORD  502:USER/PASSWORD
//   109:KEY
//   201:LABEL[,TIME]         304:LABEL[,FIRST,SECOND]
//   202:TYPE[:FIELDS][@CUT]  a data request; FIELDS by the type's form:
//       single stock (3 4 10 27-31 35-38 41-45 51 59 60 62 64)  LABEL,TIME
//       1   V1/../V8,L1/L2/..        33  PERIOD,S1/S2/..,L1/L2/..
//       57  P1/P2/..,S1/S2/..,L1/L2/..   34  LABEL,P1,P2,P3
//       24  COUNT,LABEL,K1/..,V1/..   40 65  L1/L2/..
//       23  LABEL,A,B,C,D   25 START,END   22 VALUE   32 KIND,VALUE,NAME
//       61  SEQUENCE        56  TEXT       others: no fields
//     @CUT sends only the first CUT bytes of the record (a truncated request).
//   raw:HEX                  the bytes as given
// A script file holds one form a line; blank lines and lines beginning with #
// are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostInfoSpec
{
    std::int32_t productId = 0;
    std::string buildText;
    std::string productName;
};

// The command's bytes; nothing (with *error) when the form is malformed.
std::optional<std::string> BuildCommandFromSpec(const std::string& form, const HostInfoSpec& hostInfo,
                                                std::string* error);

// The code of a form ("104:alice/pw" gives 104; "raw:..." gives -1), for
// printing without the arguments (which may hold a password).
std::int32_t SpecCode(const std::string& form);

// The specs of a script file; false (with *error) when it cannot be read.
bool ReadCommandScript(const std::string& path, std::vector<std::string>& specs, std::string* error);
