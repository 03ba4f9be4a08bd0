// The service catalogue: the merge of a list into the catalogue, both forms
// of "\service.xml" read, saved and read again, the lookups, and bad lists.
#include "CatalogueTestSupport.h"
#include "foundation/log/Log.h"
#include "settings/SettingsFile.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// A settings object in its own program folder with recording services.
struct Catalogue
{
    // No main window or runtime is set here, so the merges below must work without them; a test
    // that needs a window sets its own.
    Catalogue()
    {
        settings.SetSecretStore(&store);
        RegisterRecordingServices(settings.ServiceFactory(), events);
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        // A failed ASSERT ends this helper, not the calling test.
        ASSERT_TRUE(WriteSettingsFile(folder.File(name), bytes));
    }
    std::string Read(const std::string& name)
    {
        std::string bytes;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a failure the test goes on with what was read.
        EXPECT_TRUE(ReadSettingsFile(folder.File(name), bytes)) << name;
        return bytes;
    }
    // Goes to the map directly and not through the lookups, so the tests can compare a lookup's
    // result with it. A missing id makes at() throw, which fails the test.
    CServiceType& Type(int id) { return *settings.m_mapServiceType.at(id); }
    CBaseService& Service(int typeId, int id) { return *Type(typeId).m_mapService.at(id); }

    TempProgramFolder folder;
    CMemorySecretStore store;
    std::vector<std::string> events;
    // Declared last and so destroyed first: services that are deleted with it can still write to
    // events.
    CSettingsManager settings{"CHS"};
};

// The market code of a two-byte label, written out: first byte low.
constexpr int Market(char low, char high)
{
    // For "SH" this is 83 + 72 * 256 = 18515. The casts keep a byte above 127 from turning
    // negative and filling the upper bits.
    return static_cast<unsigned char>(low) | (static_cast<unsigned char>(high) << 8);
}
const std::string kSH = std::to_string(Market('S', 'H')); // 18515
const std::string kSZ = std::to_string(Market('S', 'Z')); // 23123
// 83 + 81 * 256 = 20819. SQ is the market that both the server list and the external library offer
// in the tests below.
const std::string kSQ = std::to_string(Market('S', 'Q'));

std::string Kelvanor()
{
    // Names two markets, SQ and SHF, but the type 8888 read from it holds a service for SQ alone,
    // as the expected pictures show.
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
           "<Kelvanor name=\"K\" autorun=\"1\">\r\n  <SQ name=\"sq\"/>\r\n  <SHF "
           "name=\"x\"/>\r\n</Kelvanor>\r\n";
}

} // namespace

TEST(ServiceCatalogue, MergeFollowsTheListAndTheUsersChoice)
{
    struct Case
    {
        const char* name;
        // Each of these must parse with result 1; they form the catalogue that the list under test
        // is merged into.
        std::vector<std::string> before; // lists parsed first
        // May be null. It runs after the earlier lists, so it can start their services, and before
        // the list under test.
        std::function<void(Catalogue&)> setup;
        std::string list;
        // 0 does not mean that the list was refused: in the last row the merge is done, version 2
        // is taken over and type 1 is deleted, and 0 reports that no type is left.
        int result;
        // One line per type: id, name, selection, then each service as id:label:market code:F:R:C
        // in square brackets and the server ids in braces. One line per server follows, then
        // version, net type and ports. Types, services and servers stand in ascending id, whatever
        // the order in the list.
        std::string expected; // DescribeCatalogue afterwards
        // Compared in order, so "stop 7" has to come before "delete 7": a running service is
        // stopped before it goes.
        std::vector<std::string> events;
    };
    // A smallest usable type: one service and no server. Rows that test something else use it so
    // that the list leaves at least one type.
    const std::string a1 = "<T ID=\"1\" N=\"a\"><S1 ID=\"1\" L=\"A1\"/></T>";
    // In the row on Selected, type 1 has neither attribute and gets 1. Type 2 has an empty
    // Selected and falls back to S, 0. Type 3 takes Selected 0 over S 1, and type 4 takes S as it
    // stands, 7. Type 5 was known with 0 and keeps it although the list says 1, while its name
    // does change to E2.
    const Case cases[] = {
        {"a new-form root without NT sets the net type 0",
         {},
         nullptr,
         "<Wren V=\"3\"><T ID=\"1\" N=\"A\"><S1 ID=\"513\" L=\"SH\" N=\"sh\"/></T></Wren>",
         1,
         "T1 'A' sel=1 [513:SH:" + kSH + ":F0:R0:C0] {}\nV=3 NT=0 ports=",
         {}},
        {"an old-form list without NetType keeps the net type",
         {"<Wren V=\"1\" NT=\"2\">" + a1 + "</Wren>"},
         nullptr,
         "<wrensettings><VERSION>4</VERSION><ServiceTypeList><ServiceType ID=\"1\" Name=\"a\"><ServiceList>"
         "<Service ID=\"1\" Label=\"A1\" F=\"2\" Real=\"5\" Chip=\"6\"/></ServiceList></ServiceType>"
         "</ServiceTypeList></wrensettings>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) + ":F2:R5:C6] {}\nV=4 NT=2 ports=",
         {}},
        {"Selected, else S, else 1; a known type keeps its Selected",
         {"<Wren V=\"1\" NT=\"1\"><T ID=\"5\" N=\"e\" Selected=\"0\"><S1 ID=\"5\" L=\"A5\"/></T></Wren>"},
         nullptr,
         "<Wren V=\"1\" NT=\"1\">" + a1 +
             "<T ID=\"2\" N=\"b\" Selected=\"\" S=\"0\"><S1 ID=\"2\" L=\"A2\"/></T>"
             "<T ID=\"3\" N=\"c\" Selected=\"0\" S=\"1\"><S1 ID=\"3\" L=\"A3\"/></T>"
             "<T ID=\"4\" N=\"d\" S=\"7\"><S1 ID=\"4\" L=\"A4\"/></T>"
             "<T ID=\"5\" N=\"E2\" Selected=\"1\"><S1 ID=\"5\" L=\"A5\"/></T></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) + ":F0:R0:C0] {}\n" +
             "T2 'b' sel=0 [2:A2:" + std::to_string(Market('A', '2')) + ":F0:R0:C0] {}\n" +
             "T3 'c' sel=0 [3:A3:" + std::to_string(Market('A', '3')) + ":F0:R0:C0] {}\n" +
             "T4 'd' sel=7 [4:A4:" + std::to_string(Market('A', '4')) + ":F0:R0:C0] {}\n" +
             "T5 'E2' sel=0 [5:A5:" + std::to_string(Market('A', '5')) + ":F0:R0:C0] {}\nV=1 NT=1 ports=",
         {}},
        {"a type 8888 of the list is ignored with its children",
         {},
         nullptr,
         "<Wren V=\"1\" NT=\"1\"><T ID=\"8888\" N=\"k\"><S1 ID=\"9\" L=\"K9\"/><S2 ID=\"3\"/></T>" + a1 +
             "</Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) + ":F0:R0:C0] {}\nV=1 NT=1 ports=",
         {}},
        {"a market of the external library is skipped and its old service removed",
         {"<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"7\" L=\"SQ\"/><S1 ID=\"8\" "
          "L=\"SH\"/></T></Wren>"},
         [](Catalogue& c) {
             // Service 7 must be running, or its removal would record "delete 7" without the stop
             // before it.
             c.Service(1, 7).Start();
             // With this file read, SQ belongs to type 8888. The list's own SQ, service 7 of type
             // 1, is then skipped and the old one removed, while SH stays. The library's service
             // gets the id 0x4000000 + 20819, far from the list's ids.
             c.Write("kelvanor.xml", Kelvanor());
             ASSERT_EQ(c.settings.ReadKelvanorSettings(), 1);
         },
         "<Wren V=\"2\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"7\" L=\"SQ\"/><S1 ID=\"8\" "
         "L=\"SH\"/></T></Wren>",
         1,
         "T1 'a' sel=1 [8:SH:" + kSH + ":F0:R0:C0] {}\nT8888 'K' sel=1 [" +
             std::to_string(0x4000000 + Market('S', 'Q')) + ":SQ:" + kSQ + ":F0:R0:C0] {}\nV=2 NT=1 ports=",
         {"stop 7", "delete 7"}},
        {"a type named without a usable service is removed",
         {"<Wren V=\"1\" NT=\"1\">" + a1 + "<T ID=\"2\" N=\"b\"><S1 ID=\"2\" L=\"A2\"/></T></Wren>"},
         nullptr,
         "<Wren V=\"1\" NT=\"1\">" + a1 + "<T ID=\"2\" N=\"b\"><S2 ID=\"3\"/></T></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) + ":F0:R0:C0] {}\nV=1 NT=1 ports=",
         {"delete 2"}},
        {"a service moved to another type is made anew there",
         {"<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SH\"/><S1 ID=\"514\" L=\"SZ\"/></T>"
          "</Wren>"},
         [](Catalogue& c) { c.Service(1, 513).Start(); },
         "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"514\" L=\"SZ\"/></T>"
         "<T ID=\"2\" N=\"b\"><S1 ID=\"513\" L=\"SH\"/></T></Wren>",
         1,
         "T1 'a' sel=1 [514:SZ:" + kSZ + ":F0:R0:C0] {}\nT2 'b' sel=1 [513:SH:" + kSH +
             ":F0:R0:C0] {}\nV=1 NT=1 ports=",
         {"stop 513", "delete 513"}},
        {"a kept service takes the new label's market code and values",
         {"<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SH\" F=\"1\"/></T></Wren>"},
         nullptr,
         "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SZ\" N=\"z\" F=\"3\" Real=\"2\" "
         "Chip=\"4\"/></T></Wren>",
         1,
         "T1 'a' sel=1 [513:SZ:" + kSZ + ":F3:R2:C4] {}\nV=1 NT=1 ports=",
         {}},
        {"with the chosen server 5, a type keeps only 5 and the servers 3 and 7 go",
         {},
         [](Catalogue& c) { c.settings.m_setChosenServers = {5}; },
         "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"1\" L=\"A1\"/><S2 ID=\"3\"/><S2 ID=\"5\"/>"
         "<S2 ID=\"7\"/></T><T ID=\"2\" N=\"b\"><S1 ID=\"2\" L=\"A2\"/><S2 ID=\"3\"/><S2 ID=\"7\"/></T>"
         "<S ID=\"3\" N=\"s3\" A=\"q3.example\" P=\"80\" T=\"1\"/><S ID=\"5\" N=\"s5\" A=\"q5.example\" "
         "P=\"80\" "
         "T=\"2\"/><S ID=\"7\" N=\"s7\" A=\"10.0.0.7\" P=\"80\" T=\"1\"/></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) +
             ":F0:R0:C0] {5}\nT2 'b' sel=1 [2:A2:" + std::to_string(Market('A', '2')) +
             ":F0:R0:C0] {3,7}\nS5 's5' q5.example:80 T2\nV=1 NT=1 ports=80",
         {}},
        {"with the chosen port 80, servers on other ports go from the catalogue and the candidates",
         {},
         [](Catalogue& c) { c.settings.m_setChosenPorts = {80}; },
         "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"1\" L=\"A1\"/><S2 ID=\"3\"/><S2 ID=\"4\"/></T>"
         "<S ID=\"3\" N=\"s3\" A=\"q3\" P=\"80\" T=\"1\"/><S ID=\"4\" N=\"s4\" A=\"q4\" P=\"81\" "
         "T=\"1\"/></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) +
             ":F0:R0:C0] {3}\nS3 's3' q3:80 T1\nV=1 NT=1 ports=80,81",
         {}},
        {"a server of the external library stays when a new-form list does not name it",
         {},
         [](Catalogue& c) {
             // Enters a server as the external library would, with nothing but its id set. The
             // expected line therefore shows an empty name and address and the port -1.
             auto server = std::make_unique<CServer>(c.settings.Session());
             server->m_nServerID = 888805;
             c.settings.m_mapServer[888805] = std::move(server);
         },
         "<Wren V=\"1\" NT=\"1\">" + a1 + "<S ID=\"3\" N=\"s3\" A=\"q3\" P=\"80\" T=\"1\"/></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) +
             ":F0:R0:C0] {}\nS3 's3' q3:80 T1\nS888805 '' :-1 T1\nV=1 NT=1 ports=80",
         {}},
        {"the old form removes it",
         {},
         [](Catalogue& c) {
             // The same server as in the row before, but now an old-form list follows. That form
             // removes the servers it does not name, those of the library included, so only server
             // 3 is left.
             auto server = std::make_unique<CServer>(c.settings.Session());
             server->m_nServerID = 888805;
             c.settings.m_mapServer[888805] = std::move(server);
         },
         "<WrenSettings><ServiceTypeList><ServiceType ID=\"1\" Name=\"a\"><ServiceList><Service ID=\"1\" "
         "Label=\"A1\"/></ServiceList><ServerList><Server ID=\"3\"/></ServerList></ServiceType>"
         "</ServiceTypeList><ServerList><Server ID=\"3\" Name=\"s3\" Address=\"q3\" Port=\"80\" "
         "NetType=\"2\"/>"
         "<HttpUrl Address=\"http://u\"/></ServerList></WrenSettings>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) +
             ":F0:R0:C0] {3}\nS3 's3' q3:80 T2\nV=0 NT=1 ports=80",
         {}},
        {"servers with a bad port or address are skipped",
         {},
         nullptr,
         "<Wren V=\"1\" NT=\"1\">" + a1 +
             "<S ID=\"3\" A=\"bad host\" P=\"80\"/><S ID=\"4\" A=\"q4\" P=\"0\"/><S ID=\"5\" A=\"q5\" "
             "P=\"65536\"/><S ID=\"6\" A=\"q6;reboot\" P=\"80\"/><S ID=\"7\" A=\"10.0.0.7\" "
             "P=\"65535\"/></Wren>",
         1,
         "T1 'a' sel=1 [1:A1:" + std::to_string(Market('A', '1')) +
             ":F0:R0:C0] {}\nS7 '' 10.0.0.7:65535 T0\nV=1 NT=1 ports=65535",
         {}},
        {"a list that leaves no type returns 0 after its merge",
         {"<Wren V=\"1\" NT=\"1\">" + a1 + "</Wren>"},
         nullptr,
         "<Wren V=\"2\" NT=\"1\"><T ID=\"1\" N=\"a\"/></Wren>",
         0,
         "V=2 NT=1 ports=",
         {"delete 1"}},
    };
    // Among the rows on servers, the ports 0 and 65536 are refused and 65535 is taken. An address
    // with a space or a semicolon is refused too, and a refused server leaves no port in the list
    // of ports.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and settings object for each row, so that no choice, file or service
        // carries over.
        Catalogue catalogue;
        for (const auto& before : c.before)
            ASSERT_EQ(catalogue.settings.ParseServiceXML(before), 1);
        // The user's choice is set here, before the merge reads it. With server 5 chosen, type 1
        // keeps {5} of 3, 5 and 7, while type 2, which does not name 5, keeps {3,7} although these
        // servers leave the catalogue. With port 80 chosen, server 4 on port 81 goes, yet 81 stays
        // in the list of ports.
        if (c.setup)
            c.setup(catalogue);
        // Drops what the earlier lists and the setup recorded, so that events holds the work of
        // the list under test alone.
        catalogue.events.clear();
        EXPECT_EQ(catalogue.settings.ParseServiceXML(c.list), c.result);
        // One string covers the whole catalogue, so a change that a row does not expect, in any
        // type or server, fails it as well.
        EXPECT_EQ(DescribeCatalogue(catalogue.settings), c.expected);
        // A service that moves to another type shows up as a stop and a delete, since the new type
        // gets a new object. A service that stays in its type is changed in place and records
        // nothing.
        EXPECT_EQ(catalogue.events, c.events);
    }
}

TEST(ServiceCatalogue, TheOldFormTakesTheUrlAndRemovesAnUnnamedType8888)
{
    Catalogue c;
    c.Write("kelvanor.xml", Kelvanor());
    // Type 8888 has to be there first, or its absence after the merge would prove nothing.
    ASSERT_EQ(c.settings.ReadKelvanorSettings(), 1);
    ASSERT_EQ(c.settings.ParseServiceXML(
                  "<WrenSettings><Log>0</Log><ServiceTypeList><ServiceType ID=\"1\" "
                  "Name=\"a\"><ServiceList><Service ID=\"1\" Label=\"SQ\"/></ServiceList>"
                  "</ServiceType></ServiceTypeList><ServerList><HttpUrl Address=\"http://u\"/>"
                  "</ServerList></WrenSettings>"),
              1);
    // The old form gives the address in HttpUrl among the servers, where the new form has the
    // element Url.
    EXPECT_EQ(c.settings.m_strUrl, "http://u");
    // The old-form list does not name type 8888, and that is enough to remove it; a new-form list
    // leaves it in place.
    EXPECT_EQ(c.settings.FindServiceType(8888), nullptr);
    EXPECT_EQ(c.settings.m_mapServiceType.at(1)->m_mapService.count(1), 1u)
        << "the old form does not skip the library's markets";
}

TEST(ServiceCatalogue, NewFormReadSaveReadKeepsTheCatalogue)
{
    Catalogue first;
    // Services and servers stand in descending order here, and type -1, an escaped ampersand and a
    // GBK name are included, so that the round trip meets each of these.
    first.Write(
        "service.xml",
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
        "<Wren V=\"12\" NT=\"2\" LOG=\"1\" MAN=\"1\">"
        "<T ID=\"-1\" N=\"sys\"><S1 ID=\"99\" L=\"XT\" N=\"c\"/></T>"
        "<T ID=\"1\" N=\"" +
            Gbk("沪深") +
            "\" Selected=\"0\"><S1 ID=\"514\" L=\"SZ\" N=\"z\" F=\"2\" Real=\"2049\"/>"
            "<S1 ID=\"513\" L=\"SH\" N=\"s &amp; h\" Chip=\"2050\"/><S2 ID=\"7\"/><S2 ID=\"3\"/></T>"
            "<S ID=\"7\" N=\"n7\" A=\"q7.example\" P=\"8001\" T=\"2\"/><S ID=\"3\" N=\"n3\" A=\"10.1.2.3\" "
            "P=\"8002\" T=\"1\"/><Url A=\"http://files.example/\"/></Wren>");
    ASSERT_EQ(first.settings.ReadServiceXML(), 1);
    auto picture = DescribeCatalogue(first.settings);
    // Service 513 comes before 514 and server 3 before 7, although the file has them the other way
    // round. Attributes that the file leaves out read as 0, and a missing Selected as 1.
    EXPECT_EQ(picture, "T-1 'sys' sel=1 [99:XT:" + std::to_string(Market('X', 'T')) + ":F0:R0:C0] {}\nT1 '" +
                           Gbk("沪深") + "' sel=0 [513:SH:" + kSH + ":F0:R0:C2050,514:SZ:" + kSZ +
                           ":F2:R2049:C0] {3,7}\nS3 'n3' 10.1.2.3:8002 T1\nS7 'n7' q7.example:8001 T2\n"
                           "V=12 NT=2 ports=8001,8002");
    EXPECT_EQ(first.settings.m_nLog, 1);
    EXPECT_EQ(first.settings.m_nMan, 1);
    // The log switch is not part of the settings object, and this list carries LOG="1". It is put
    // back to 0 so that later tests do not log because of it.
    SetLogEnabled(0);

    first.settings.SaveServiceXML();
    auto saved = first.Read("service.xml");
    // rfind with position 0 can match only at the very start, so this checks how the file begins
    // without searching the rest.
    EXPECT_EQ(
        saved.rfind(
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Wren V=\"12\" NT=\"2\" LOG=\"1\" MAN=\"1\"", 0),
        0u)
        << saved;
    EXPECT_EQ(saved.find("ID=\"-1\""), std::string::npos) << "type -1 is never written";
    // The ampersand is escaped again, and F and Real, both 0 here, are left out of the element.
    EXPECT_NE(saved.find("<S1 ID=\"513\" L=\"SH\" N=\"s &amp; h\" Chip=\"2050\" />"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("<S1 ID=\"514\" L=\"SZ\" N=\"z\" F=\"2\" Real=\"2049\" />"), std::string::npos)
        << saved;
    // A type the user switched off must be written so; without the attribute the next reading
    // would take it as 1.
    EXPECT_NE(saved.find("Selected=\"0\""), std::string::npos);
    EXPECT_NE(saved.find("<Url A=\"http://files.example/\" />"), std::string::npos);

    Catalogue second;
    second.Write("service.xml", saved);
    // Reads what SaveServiceXML wrote into a second object, so nothing can be left over from the
    // first.
    ASSERT_EQ(second.settings.ReadServiceXML(), 1);
    SetLogEnabled(0);
    // Everything but the type -1, which the file does not carry.
    EXPECT_EQ("T-1 'sys' sel=1 [99:XT:" + std::to_string(Market('X', 'T')) + ":F0:R0:C0] {}\n" +
                  DescribeCatalogue(second.settings),
              picture);
}

TEST(ServiceCatalogue, OldFormReadSaveReadKeepsTheCatalogue)
{
    const std::string old =
        "<?xml version=\"1.0\" "
        "encoding=\"gb2312\"?>\r\n<WrenSettings><Version>5</Version><NetType>2</NetType>"
        "<ServiceTypeList><ServiceType ID=\"3\" Name=\"t\" Selected=\"0\"><ServiceList>"
        "<Service ID=\"2048\" Label=\"IG\" Name=\"ig\" F=\"1\" Real=\"0\" Chip=\"-1\"/></ServiceList>"
        "<ServerList><Server ID=\"9\"/></ServerList></ServiceType></ServiceTypeList>"
        "<ServerList><Server ID=\"9\" Name=\"n9\" Address=\"q9\" Port=\"7709\" NetType=\"2\"/></ServerList>"
        "</WrenSettings>";
    Catalogue first;
    ASSERT_EQ(first.settings.ParseServiceXML(old), 1);
    auto picture = DescribeCatalogue(first.settings);
    // Chip is read as it stands, -1; the net type and the version come from elements here and not
    // from attributes of the root.
    EXPECT_EQ(picture, "T3 't' sel=0 [2048:IG:" + std::to_string(Market('I', 'G')) +
                           ":F1:R0:C-1] {9}\nS9 'n9' q9:7709 T2\nV=5 NT=2 ports=7709");
    first.settings.SaveServiceXML();
    auto saved = first.Read("service.xml");
    // The root ends right after NT: LOG and MAN, which the old list does not carry, are left out
    // and not written as 0.
    EXPECT_NE(saved.find("<Wren V=\"5\" NT=\"2\">"), std::string::npos) << "always written in the new form";
    EXPECT_EQ(saved.find("Chip"), std::string::npos) << "Chip only when above 0";

    Catalogue second;
    second.Write("service.xml", saved);
    ASSERT_EQ(second.settings.ReadServiceXML(), 1);
    // Written out and not compared with the first picture, because one value differs: Chip -1 was
    // not saved, so it comes back as 0.
    EXPECT_EQ(DescribeCatalogue(second.settings),
              "T3 't' sel=0 [2048:IG:" + std::to_string(Market('I', 'G')) +
                  ":F1:R0:C0] {9}\nS9 'n9' q9:7709 T2\nV=5 NT=2 ports=7709");
}

TEST(ServiceCatalogue, SavingAnEmptyCatalogueLeavesTheFile)
{
    Catalogue c;
    // The content is not even XML, so finding it unchanged shows that nothing was written. A start
    // without a usable list thus cannot wipe out the list saved before.
    c.Write("service.xml", "kept");
    c.settings.SaveServiceXML();
    EXPECT_EQ(c.Read("service.xml"), "kept");
}

TEST(ServiceCatalogue, TheOlderFileIsDeletedOnlyOnceItsUserSettingsAreInUserSet)
{
    Catalogue c; // no main window: the sign-in page would not save them
    c.Write(
        "tickpump.xml",
        "<WrenSettings><UserName>alice</UserName><AutoSignIn>1</AutoSignIn><Version>3</Version>"
        "<ServiceTypeList><ServiceType ID=\"1\" Name=\"a\"><ServiceList><Service ID=\"513\" Label=\"SH\"/>"
        "</ServiceList></ServiceType></ServiceTypeList></WrenSettings>");
    // Takes the user's name and the sign-in choice from the older file into memory. user.set is
    // not written yet, so the older file is still their only place on disk.
    ASSERT_EQ(c.settings.ReadUserSet(), 1);
    EXPECT_FALSE(SettingsFileExists(c.folder.File("user.set")));
    // Loads the list from the older file, writes user.set and deletes the older file. Without
    // user.set in place, the deletion would lose the user's settings.
    ASSERT_EQ(c.settings.ReadServiceXML(), 1);
    EXPECT_FALSE(SettingsFileExists(c.folder.File("tickpump.xml")));
    ASSERT_TRUE(SettingsFileExists(c.folder.File("user.set")));
    // The list in the older file was really used: its version 3 is now held.
    EXPECT_EQ(c.settings.m_nListVersion, 3);

    // A second settings object with the same folder and secret store stands for the next start of
    // the program. It can find the name only in user.set, as the older file is gone.
    CSettingsManager later("CHS");
    later.SetSecretStore(&c.store);
    ASSERT_EQ(later.ReadUserSet(), 1);
    EXPECT_EQ(later.m_user.userName, "alice");
    EXPECT_EQ(later.m_user.autoSignIn, 1);
}

TEST(ServiceCatalogue, AnOlderFileThatDoesNotParseIsDeletedAsWell)
{
    Catalogue c;
    c.Write("tickpump.xml", "<WrenSettings><broken");
    testing::internal::CaptureStderr();
    // The result is 1 even though no list could be read, so a caller cannot tell from it whether
    // there is a catalogue.
    EXPECT_EQ(c.settings.ReadServiceXML(), 1);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("xml.SetDoc return false"), std::string::npos);
    // There are no user settings to save from a file that does not parse, and leaving it would
    // bring the same failure at the next start.
    EXPECT_FALSE(SettingsFileExists(c.folder.File("tickpump.xml")));
    EXPECT_TRUE(c.settings.m_mapServiceType.empty());
}

// Mended: a list file cut short left an empty catalogue that the start gate
// blamed on the network alone. The settings object names the file, the line
// and column where it breaks and the parser's words, on the log page too; a
// file that parses but names no service says so; a good list clears it.
TEST(ServiceCatalogue, AListFileThatGivesNoCatalogueIsNamedWithWhereItBreaks)
{
    Catalogue c;
    CRecordingUi ui;
    c.settings.SetUi(&ui);
    const std::string path = c.folder.File("service.xml");
    // The text breaks off inside the label on its third line. That line has 34 characters with the
    // tab, and the S1 element starts at column 18.
    c.Write("service.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Wren V=\"3\">\r\n"
                           "\t<T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"S");
    // Keeps the expected parser message out of the test output; the text itself is not checked
    // here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.settings.ReadServiceXML(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.settings.m_mapServiceType.empty());
    // The sentence is taken apart below from front to back: line and column, the parser's words,
    // then the path.
    const std::string fault = c.settings.ServiceListFault();
    // Where it breaks first, the path last: a line cut at its end still says where.
    const std::string head = Gbk("服务列表文件有误（第 3 行，第 ");
    EXPECT_EQ(fault.substr(0, head.size()), head) << fault;
    const std::string colon = Gbk(" 列）：");
    // The search starts behind the head, so what stands between the two is the column number
    // alone.
    const auto at = fault.find(colon, head.size());
    ASSERT_NE(at, std::string::npos) << fault;
    // A column above 20 lies in the S1 element where the text ends, not at the start of the line.
    EXPECT_GT(std::stoi(fault.substr(head.size(), at - head.size())), 20) << "the column of the cut";
    const std::string tail = Gbk("；文件 ") + path;
    // Strictly greater, so at least one character of the parser's words must stand between the
    // colon and the path. It also keeps the subtraction in the next check from going below 0.
    ASSERT_GT(fault.size(), at + colon.size() + tail.size()) << "the parser's words follow: " << fault;
    EXPECT_EQ(fault.substr(fault.size() - tail.size()), tail) << fault;
    ASSERT_FALSE(ui.logLines.empty());
    EXPECT_EQ(ui.logLines.back(), fault);

    // Well-formed and with the right root, but without a type: there is no place to name, so the
    // sentence gives the file and says that it holds no usable service.
    c.Write("service.xml", "<Wren V=\"3\"><Other/></Wren>");
    EXPECT_EQ(c.settings.ReadServiceXML(), 1);
    EXPECT_EQ(c.settings.ServiceListFault(), Gbk("服务列表文件 ") + path + Gbk(" 中没有可用的服务。"));

    c.Write("service.xml", "<Wren V=\"3\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SH\"/></T></Wren>");
    EXPECT_EQ(c.settings.ReadServiceXML(), 1);
    EXPECT_FALSE(c.settings.m_mapServiceType.empty());
    // An old fault must not outlive a good reading, or the start gate would go on blaming a file
    // that has been put right.
    EXPECT_EQ(c.settings.ServiceListFault(), "");
}

TEST(ServiceCatalogue, BadListsAreLoggedAndChangeNothing)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* logged;
    };
    // Three rows fail in the parser. The second is complete XML with a usable type inside and is
    // refused for its root alone, so a web page in place of the list cannot reach the merge.
    const Case cases[] = {
        {"broken XML", "<Wren V=\"9\"><T ID=\"2\">", "xml.SetDoc return false"},
        {"another root", "<Html><T ID=\"2\" N=\"x\"><S1 ID=\"2\" L=\"A2\"/></T></Html>",
         "xml first item is error"},
        {"a short body", "<", "xml.SetDoc return false"},
        {"no text", "", "xml.SetDoc return false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue;
        const std::string list =
            "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"1\" L=\"A1\"/><S2 ID=\"3\"/>"
            "</T><S ID=\"3\" N=\"s3\" A=\"q3\" P=\"80\" T=\"1\"/></Wren>";
        ASSERT_EQ(catalogue.settings.ParseServiceXML(list), 1);
        // Puts the good list on disk, so that the file can be compared as well as the catalogue in
        // memory.
        catalogue.settings.SaveServiceXML();
        auto file = catalogue.Read("service.xml");
        auto before = DescribeCatalogue(catalogue.settings);
        testing::internal::CaptureStderr();
        // Here 0 means refused before the merge: unlike a list that leaves no type, this one must
        // not touch version, types or servers.
        EXPECT_EQ(catalogue.settings.ParseServiceXML(c.text), 0);
        auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(DescribeCatalogue(catalogue.settings), before);
        EXPECT_EQ(catalogue.Read("service.xml"), file);
        // No service was stopped or deleted on the way, not even for a moment.
        EXPECT_TRUE(catalogue.events.empty());
    }
}

TEST(ServiceCatalogue, ALongBadTextIsLoggedInPart)
{
    Catalogue c;
    // 6 bytes of the tag and 100000 more make the 100006 that the log must name.
    std::string text = "<Html>" + std::string(100000, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.settings.ParseServiceXML(text), 0);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(100006 bytes)"), std::string::npos);
    // The size is logged in full but the text is not: a bad answer of any length must not flood
    // the log.
    EXPECT_LT(log.size(), 5000u);
}

TEST(ServiceCatalogue, LabelLookupsTakeTheFirstTypeAndExactBytes)
{
    Catalogue c;
    ASSERT_EQ(
        c.settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"9\" N=\"b\"><S1 ID=\"20\" L=\"SH\"/></T>"
                                   "<T ID=\"5\" N=\"a\"><S1 ID=\"30\" L=\"SH\"/><S1 ID=\"31\" L=\"SZ\"/></T>"
                                   "</Wren>"),
        1);
    // Case counts, and so does a trailing space in the next check: the label is compared byte by
    // byte and not trimmed.
    EXPECT_EQ(c.settings.GetServiceByLabel("sh"), nullptr);
    EXPECT_EQ(c.settings.GetServiceByLabel("SH "), nullptr);
    // Both types have an SH. Type 5 wins over type 9 by its lower id, although the list names 9
    // first.
    EXPECT_EQ(c.settings.GetServiceByLabel("SH"), &c.Service(5, 30));
    EXPECT_EQ(c.settings.GetStartedServiceByLabel("SH"), nullptr);
    c.Service(9, 20).Start();
    // The search for a started service passes over service 30 in type 5, which is not running, and
    // goes on to type 9.
    EXPECT_EQ(c.settings.GetStartedServiceByLabel("SH"), &c.Service(9, 20));
    EXPECT_EQ(c.settings.GetServiceType(5), &c.Type(5));
    EXPECT_EQ(c.settings.GetServer(3), nullptr);
}

TEST(ServiceCatalogue, GetServiceFollowsEveryChangeOfTheCatalogue)
{
    Catalogue c;
    ASSERT_EQ(
        c.settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"9\" N=\"b\"><S1 ID=\"20\" L=\"A\"/></T>"
                                   "<T ID=\"5\" N=\"a\"><S1 ID=\"20\" L=\"B\"/><S1 ID=\"21\" L=\"C\"/></T>"
                                   "</Wren>"),
        1);
    // Service 20 is in both types, so the answer depends on the order in which the types are
    // searched.
    EXPECT_EQ(c.settings.GetService(20), &c.Service(5, 20)) << "the first type in ascending id";
    EXPECT_EQ(c.settings.GetService(21), &c.Service(5, 21));
    ASSERT_EQ(
        c.settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"9\" N=\"b\"><S1 ID=\"20\" L=\"A\"/></T>"
                                   "</Wren>"),
        1);
    // Type 5 has gone with its services. A lookup that kept the earlier result would now return a
    // pointer to a deleted object.
    EXPECT_EQ(c.settings.GetService(20), &c.Service(9, 20));
    EXPECT_EQ(c.settings.GetService(21), nullptr);

    // A service entered by hand is found as well.
    auto extra = std::make_unique<CBaseService>(c.settings.Session());
    extra->m_nServiceID = 77;
    // The type takes ownership of the service; the returned pointer is kept here just to compare
    // it with what the lookup finds.
    auto* raw = c.Type(9).AddService(std::move(extra));
    EXPECT_EQ(c.settings.GetService(77), raw);
    // StopAll empties the catalogue as well, so the lookup must forget service 20, which was found
    // a moment ago.
    c.settings.StopAll();
    EXPECT_EQ(c.settings.GetService(20), nullptr);
}
