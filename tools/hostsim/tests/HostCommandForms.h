// The host's commands and data-request forms as hostsim's --send takes them:
// every command of the host's table and every data-request form, for markets
// that do not run, with truncated requests and an unknown type.
#pragma once

#include <QStringList>
#include <initializer_list>

namespace hostsim_test {

// The table's commands but 105 (clearing the downloaded data: it ends a driver
// that hostsim started) and 106 (the message window).
inline constexpr std::initializer_list<const char*> kTableCommands = {"107",
                                                                      "108",
                                                                      "2",
                                                                      "203",
                                                                      "4",
                                                                      "7",
                                                                      "11:SH",
                                                                      "22:SZ",
                                                                      "102:LIST",
                                                                      "103:/mine,/news",
                                                                      "109:key",
                                                                      "201:SH600000,5",
                                                                      "304:SH600000,1,2"};

// Each entry is one spec: a command code, then after a colon the arguments that code takes. For
// 202 the first argument is the request type, commas part the arguments and slashes part the
// values of a list, so "202:1:5/7/-1/9,SH600000" asks type 1 with the list 5, 7, -1, 9 and one
// label. A trailing "@n" keeps only the first n bytes of the built record: "@7" leaves 7 of the 24
// bytes of a type 10 record, and "@50" is less than the 56 bytes that a single value and label
// need in type 1. Keep a cut below the full length, or the entry stops being a truncated request.
inline constexpr std::initializer_list<const char*> kDataRequestForms = {"202:1:5/7/-1/9,SH600000",
                                                                         "202:3:SH600000,1",
                                                                         "202:4:SH600000,1",
                                                                         "202:10:SH600000,1",
                                                                         "202:27:SH600000,1",
                                                                         "202:28:SH600000,1",
                                                                         "202:29:SH600000,1",
                                                                         "202:30:SH600000,1",
                                                                         "202:31:SH600000,1",
                                                                         "202:33:3,11,SH600000",
                                                                         "202:57:3/4,11/22,SH600000/SZ000001",
                                                                         "202:34:SH600000,3,4,10",
                                                                         "202:35:SZ000001,1",
                                                                         "202:36:SZ000001,1",
                                                                         "202:37:SZ000001,1",
                                                                         "202:38:SZ000001,1",
                                                                         "202:41:SH600000,1",
                                                                         "202:42:SH600000,1",
                                                                         "202:43:SH600000,1",
                                                                         "202:44:SH600000,1",
                                                                         "202:45:SH600000,1",
                                                                         "202:51:SH600000,1",
                                                                         "202:59:SH600000,1",
                                                                         "202:60:SH600000,1",
                                                                         "202:62:TW2330,1",
                                                                         "202:64:SH600000,1700000000",
                                                                         "202:12",
                                                                         "202:13",
                                                                         "202:14",
                                                                         "202:15",
                                                                         "202:21",
                                                                         "202:22:42",
                                                                         "202:23:SH600000,1,2,3,4",
                                                                         "202:24:2,SZ000001,52/55,1/2",
                                                                         "202:25:930,1500",
                                                                         "202:26",
                                                                         "202:32:2,3,foreign",
                                                                         "202:40:SH600000/SZ000001",
                                                                         "202:56:600000",
                                                                         "202:61:77",
                                                                         "202:63",
                                                                         "202:65:SH600000",
                                                                         "202:39",
                                                                         "202:1002",
                                                                         "202:1003",
                                                                         "202:1004",
                                                                         "202:1005",
                                                                         "202:10:SH600000,1@7",
                                                                         "202:1:5/7,SH600000/SZ000001@50",
                                                                         "202:99999"};

// hostsim's arguments sending each of `groups` in turn.
inline QStringList SendEach(std::initializer_list<std::initializer_list<const char*>> groups)
{
    // The list is flat: a spec adds two neighbouring elements, the switch and then its text, so a
    // group of "107" and "108" becomes --send 107 --send 108. With the two lists above, 13
    // commands and 50 request forms make 126 elements. Since a spec is an element of its own, its
    // commas, slashes and "@" need no quoting when the list is handed to a process as its
    // arguments.
    QStringList args;
    // Groups are walked in the order given and forms in the order of their list, so the position
    // in a table decides when hostsim is told to send a form. Passing the commands before the data
    // requests therefore puts 107 first and the unknown type 99999 last. Repeated forms are kept,
    // as type 10 appears both whole and cut. The outer loop takes a reference, and nothing here
    // copies the tables; only the pointers in them are read. An entry must be a terminated string,
    // because its length is found from the terminator.
    for (const auto& group : groups)
        for (const char* form : group)
            args << "--send" << form;
    // The result owns its text, as appending a C string to a QStringList makes a QString of it, so
    // it may outlive the lists passed in. It holds nothing but the --send pairs: the caller joins
    // its own options around them, such as --product in front and --exit-after and --quit behind.
    // No groups, or only empty ones, give an empty list, which can be joined in the same way.
    return args;
}

} // namespace hostsim_test
